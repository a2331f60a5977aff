// Long answers in the real chat window (WebKitGTK, the real back-end, the embedded pages), from a
// loopback provider that streams chat-completion chunks: a 2 MiB answer in 8 KiB deltas at full
// speed, once as Markdown prose and once as one paragraph without a blank line, measured from the
// provider's last byte until the whole answer stands in the window; the web process's CPU time
// and the longest stall of the page's main thread meanwhile; and Stop during a long, slow stream,
// until the answer has ended in the window and until the provider's stream was closed. A fresh
// profile; without a display it runs itself again under xvfb-run.
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "app/window_opener.hpp"
#include "bench_support.hpp"
#include "loopback_provider.hpp"
#include "fw/gtk/embedded_pages.hpp"
#include "fw/gtk/gtk_backend.hpp"
#include "util/json.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace ruva::bench;
using namespace std::chrono_literals;

namespace {

struct Program {
  fw::App* app = nullptr;
  fw::gtk::GtkBackend* backend = nullptr;
  std::mutex mutex;
  // Per window label: its page loaded, its window shown.
  std::map<std::string, std::shared_ptr<std::promise<void>>> loaded, mapped;

  std::shared_future<void> moment(std::map<std::string, std::shared_ptr<std::promise<void>>>& moments, const std::string& label) {
    std::lock_guard g(mutex);
    auto& p = moments[label];
    if (!p) p = std::make_shared<std::promise<void>>();
    return p->get_future().share();
  }
  void mark(std::map<std::string, std::shared_ptr<std::promise<void>>>& moments, const std::string& label) {
    std::lock_guard g(mutex);
    auto& p = moments[label];
    if (!p) p = std::make_shared<std::promise<void>>();
    try {
      p->set_value();
    } catch (const std::future_error&) {  // a reload
    }
  }
  // Runs an async function body in the page; its value as JSON.
  util::Json js(const std::string& label, const std::string& body) {
    auto done = std::make_shared<std::promise<util::Result<std::string>>>();
    auto result = done->get_future();
    app->run_on_main_thread([this, done, label, body] {
      backend->run_script(label, body, [done](util::Result<std::string> r) { done->set_value(std::move(r)); });
    });
    if (result.wait_for(30s) != std::future_status::ready) return util::Json();
    auto text = result.get();
    if (!text) return util::Json();
    auto parsed = util::parse_json(*text);
    return parsed ? *parsed : util::Json();
  }
};

Program program;

// User and system CPU time of this program's web processes, in seconds.
double web_cpu_seconds() {
  double ticks = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    auto open = stat.find('(');
    auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1).find("WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    int ppid = 0;
    unsigned long utime = 0, stime = 0;
    rest >> field >> ppid;
    if (ppid != getpid()) continue;
    for (int i = 0; i < 9; ++i) rest >> field;
    rest >> utime >> stime;
    ticks += static_cast<double>(utime + stime);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}



void fast_answer(Provider& provider, const std::string& label, const std::string& name, const std::string& question) {
  provider.last_byte_ms = 0;
  double cpu_before = web_cpu_seconds();
  if (program.js(label, with(kAsk, {{"QUESTION", quoted(question)}})) != util::Json(true)) {
    std::printf("answer_2mib_%s_last_byte_to_whole_answer: the question could not be sent\n", name.c_str());
    return;
  }
  auto result = program.js(label, with(kWaitWhole, {{"END_MARK", quoted(kEndMark)}, {"WAIT_MS", std::to_string(kPageWaitMs)}}));
  double cpu = web_cpu_seconds() - cpu_before;
  auto last_byte = provider.last_byte_ms.load();
  if (result.is_object() && result["shown"].is_number() && last_byte > 0)
    std::printf("answer_2mib_%s_last_byte_to_whole_answer: %lld ms\n", name.c_str(), result["shown"].get<long long>() - last_byte);
  else {
    std::printf("answer_2mib_%s_last_byte_to_whole_answer: not shown within %d ms\n", name.c_str(), kPageWaitMs);
    if (result.is_object() && result["state"].is_string()) std::fprintf(stderr, "%s\n", result["state"].get<std::string>().c_str());
  }
  std::printf("answer_2mib_%s_web_process_cpu: %.2f s\n", name.c_str(), cpu);
  if (result.is_object() && result["stall"].is_number())
    std::printf("answer_2mib_%s_longest_main_thread_stall: %.0f ms\n", name.c_str(), result["stall"].get<double>());
}

const char* kStopWhenLong = R"(
  const live = () => document.querySelector('.message.assistant[data-live] .answer-content');
  const limit = performance.now() + WAIT_MS;
  while ((live()?.textContent.length ?? 0) < 200000 && performance.now() < limit) await new Promise((r) => setTimeout(r, 10));
  const stop = document.querySelector('button.send-button[data-stop]');
  if (!stop) return null;
  const clicked = Date.now();
  stop.click();
  while (document.querySelector('.message.assistant[data-live]') && performance.now() < limit) await new Promise((r) => setTimeout(r, 1));
  const answers = document.querySelectorAll('.message.assistant');
  return { clicked, ended: Date.now(), kept: answers[answers.length - 1]?.querySelector('.answer-content')?.textContent.length ?? 0 };
)";

void stop_slow_stream(Provider& provider, const std::string& label) {
  provider.closed_ms = 0;
  if (program.js(label, with(kAsk, {{"QUESTION", quoted("A slow answer")}})) != util::Json(true)) {
    std::printf("stop_to_answer_ended: the question could not be sent\n");
    return;
  }
  auto result = program.js(label, with(kStopWhenLong, {{"WAIT_MS", std::to_string(kPageWaitMs)}}));
  if (!result.is_object() || !result["kept"].is_number() || result["kept"].get<long long>() == 0) {
    std::printf("stop_to_answer_ended: no stop within %d ms\n", kPageWaitMs);
    return;
  }
  auto clicked = result["clicked"].get<long long>();
  std::printf("stop_to_answer_ended: %lld ms\n", result["ended"].get<long long>() - clicked);
  for (int i = 0; i < 500 && provider.closed_ms == 0 && provider.slow_running; ++i) std::this_thread::sleep_for(10ms);
  if (provider.closed_ms > 0)
    std::printf("stop_to_stream_closed: %lld ms\n", provider.closed_ms.load() - clicked);
  else
    std::printf("stop_to_stream_closed: not closed within 5000 ms\n");
}

int run_benchmarks(Provider& provider) {
  if (program.moment(program.loaded, "main").wait_for(30s) != std::future_status::ready) return 1;
  auto label = app::open_chat_window(*program.app);
  // The page shows its blank window itself once its settings are loaded and its start is done.
  if (label.empty() || program.moment(program.loaded, label).wait_for(30s) != std::future_status::ready ||
      program.moment(program.mapped, label).wait_for(30s) != std::future_status::ready)
    return 1;
  auto ready = program.js(label, R"(
    for (let i = 0; i < 600 && !document.querySelector('textarea.composer-input'); i += 1)
      await new Promise((r) => setTimeout(r, 10));
    return Boolean(document.querySelector('textarea.composer-input'));
  )");
  if (ready != util::Json(true)) {
    std::fprintf(stderr, "the chat window shows no composer\n");
    return 1;
  }
  stop_slow_stream(provider, label);
  fast_answer(provider, label, "one_paragraph", "A long answer in one paragraph");
  fast_answer(provider, label, "prose", "A long answer in prose");
  std::printf("load_average_1min: %s load\n", bench::load_average().c_str());
  return 0;
}

}  // namespace

int main(int, char** argv) {
  if (!std::getenv("DISPLAY")) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0], nullptr);
    std::perror("xvfb-run");
    return 1;
  }
  char home[] = "/tmp/ruva-bench-stream-XXXXXX";
  if (!mkdtemp(home)) return 1;
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(name, home, 1);
  auto runtime = std::filesystem::path(home) / "run";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  Provider provider;
  {
    std::lock_guard g(provider.mutex);
    provider.answers["A long answer in prose"] = deltas_of(prose_answer());
    provider.answers["A long answer in one paragraph"] = deltas_of(line_answer());
    provider.answers["A slow answer"] = deltas_of(prose_answer());
  }
  provider.start();

  static win32::sim::SimWin desktop;
  win32::install_api(&desktop);
  auto backend = fw::gtk::GtkBackend::create(fw::gtk::GtkOptions{
      .assets = fw::gtk::embedded_page,
      .exit_on_termination_signals = false,
      .on_page_loaded = [](const std::string& label) { program.mark(program.loaded, label); },
      .on_window_mapped = [](const std::string& label) { program.mark(program.mapped, label); },
  });
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  program.backend = backend->get();
  fw::Builder builder(std::move(*backend));
  builder.launch_args({"bench_chat_stream", "--hidden"});
  app::assemble(builder);
  auto context = app::evaluate_generated_context(app::generated_context);
  write_settings(std::filesystem::path(home) / context.identifier, provider.port);
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  program.app = app->get();
  int code = 1;
  std::thread bench;
  (*app)->run_return([&](fw::App& a, const fw::RunEvent& e) {
    if (e.kind != fw::RunEventKind::Ready) return;
    bench = std::thread([&] {
      code = run_benchmarks(provider);
      a.exit(0);
    });
  });
  bench.join();
  provider.server.stop();
  provider.thread.join();
  std::fflush(nullptr);
  std::filesystem::remove_all(home);
  std::_Exit(code);  // the web processes end with us
}
