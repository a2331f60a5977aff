// Start-up on real windows: process start -> hidden controller page loaded; open request -> chat
// window visible in the warm process; resident memory of the back-end and of all its processes.
// Without a display it runs itself again under xvfb-run.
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
  Clock::time_point controller_loaded, open_requested, chat_loaded, chat_mapped;
  bool chat_load_done = false, chat_map_done = false;
  double rss_backend_controller = 0, rss_all_controller = 0;

  auto maybe_done = [&] {
    if (!chat_load_done || !chat_map_done) return;
    auto visible = std::max(chat_loaded, chat_mapped);
    app->run_on_main_thread([&, visible] {
      std::printf("startup_to_controller_loaded: %.1f ms\n", ms(started, controller_loaded));
      std::printf("chat_open_to_visible: %.1f ms\n", ms(open_requested, visible));
      std::printf("rss_backend_hidden_controller: %.1f MiB\n", rss_backend_controller);
      std::printf("rss_all_processes_hidden_controller: %.1f MiB\n", rss_all_controller);
      std::printf("rss_all_processes_one_chat: %.1f MiB\n", tree_rss_mib());
      std::printf("processes_with_one_chat: %zu count\n", process_tree().size());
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
              fw::WindowConfig chat;
              chat.label = "chat-1";
              chat.url = "index.html";
              chat.width = 420;
              chat.height = 640;
              chat.decorations = false;
              open_requested = Clock::now();
              (void)app->create_window(chat);
            } else if (label == "chat-1" && !chat_load_done) {
              chat_loaded = Clock::now();
              chat_load_done = true;
              maybe_done();
            }
          },
      .on_window_mapped =
          [&](const std::string& label) {
            if (label != "chat-1" || chat_map_done) return;
            chat_mapped = Clock::now();
            chat_map_done = true;
            maybe_done();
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
