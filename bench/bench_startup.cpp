// Start-up on real windows: process start -> hidden controller page loaded; a chat window opened
// through the window opener and the lifecycle worker, hidden until its page loaded and a Show
// request reached the worker (as the page asks once it is ready) -> the window visible; resident
// memory of the back-end and of all its processes. Without a display it runs itself again under
// xvfb-run.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "app/window_opener.hpp"
#include "core/window_actions.hpp"
#include "fw/gtk/embedded_pages.hpp"
#include "fw/gtk/gtk_backend.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

long rss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// This process and every process below it (the web and network processes).
std::vector<int> process_tree() {
  std::vector<int> all;
  if (DIR* d = opendir("/proc")) {
    while (auto* e = readdir(d))
      if (int pid = std::atoi(e->d_name); pid > 0) all.push_back(pid);
    closedir(d);
  }
  std::set<int> tree = {getpid()};
  for (bool grew = true; grew;) {
    grew = false;
    for (int pid : all)
      if (!tree.contains(pid) && tree.contains(parent_of(pid))) grew = tree.insert(pid).second;
  }
  return {tree.begin(), tree.end()};
}

double load_average_1min() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

double tree_rss_mib() {
  long kib = 0;
  for (int pid : process_tree()) kib += rss_kib(pid);
  return kib / 1024.0;
}

}  // namespace

int main(int, char** argv) {
  auto started = Clock::now();
  if (!std::getenv("DISPLAY")) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0], nullptr);
    std::perror("xvfb-run");
    return 1;
  }
  static win32::sim::SimWin desktop;
  win32::install_api(&desktop);

  fw::App* app = nullptr;
  std::string chat_label;
  Clock::time_point controller_loaded, open_requested, chat_visible;
  double rss_backend_controller = 0, rss_all_controller = 0;

  auto report = [&] {
    app->run_on_main_thread([&] {
      std::printf("startup_to_controller_loaded: %.1f ms\n", ms(started, controller_loaded));
      std::printf("chat_open_to_visible: %.1f ms\n", ms(open_requested, chat_visible));
      std::printf("rss_backend_hidden_controller: %.1f MiB\n", rss_backend_controller);
      std::printf("rss_all_processes_hidden_controller: %.1f MiB\n", rss_all_controller);
      std::printf("rss_all_processes_one_chat: %.1f MiB\n", tree_rss_mib());
      std::printf("processes_with_one_chat: %zu count\n", process_tree().size());
      std::printf("load_average_1min: %.2f load\n", load_average_1min());
      app->exit(0);
    });
  };

  auto backend = fw::gtk::GtkBackend::create(fw::gtk::GtkOptions{
      .assets = fw::gtk::embedded_page,
      .exit_on_termination_signals = false,
      .on_page_loaded =
          [&](const std::string& label) {
            if (label == "main" && controller_loaded == Clock::time_point{}) {
              controller_loaded = Clock::now();
              rss_backend_controller = rss_kib(getpid()) / 1024.0;
              rss_all_controller = tree_rss_mib();
              open_requested = Clock::now();
              chat_label = app::open_chat_window(*app);
              if (chat_label.empty()) {
                std::fprintf(stderr, "the chat window could not be opened\n");
                app->exit(1);
              }
            } else if (label == chat_label) {
              (void)core::queue_show_window(*app, label);
            }
          },
      .on_window_mapped =
          [&](const std::string& label) {
            if (label != chat_label || chat_visible != Clock::time_point{}) return;
            chat_visible = Clock::now();
            report();
          },
  });
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  fw::Builder builder(std::move(*backend));
  app::assemble(builder);
  auto built = builder.build(app::evaluate_generated_context(app::generated_context));
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  app = built->get();
  int code = app->run_return({});
  std::fflush(nullptr);
  std::_Exit(code);
}
