// Long answers in the real chat window (WebKitGTK, the real back-end, the embedded pages), from a
// loopback provider that streams chat-completion chunks: a 2 MiB answer in 8 KiB deltas at full
// speed, once as Markdown prose and once as one paragraph without a blank line, and a 200 KB code
// block, measured from the provider's last byte until the whole answer stands in the window; the
// web process's CPU time and the longest stall of the page's main thread meanwhile; the web
// process's PSS once the 2 MiB prose answer is whole; the 95th percentile of the time from a real
// X wheel step over a 400 KB answer of hard shapes until the next frame is painted, over 100 steps;
// and Stop during a long, slow stream, until the answer has ended in the window and until the
// provider's stream was closed. A fresh profile; without a display it runs itself again under
// xvfb-run.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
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
#include <vector>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "app/window_opener.hpp"
#include "bench_support.hpp"
#include "loopback_provider.hpp"
#include "fw/gtk/embedded_pages.hpp"
#include "fw/gtk/gtk_backend.hpp"
#include "util/json.hpp"
#include "win32/sim/simwin.hpp"

// Last: their macros (Success, None, Status...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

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
  util::Json js(const std::string& label, const std::string& body, std::chrono::milliseconds limit = 30s) {
    auto done = std::make_shared<std::promise<util::Result<std::string>>>();
    auto result = done->get_future();
    app->run_on_main_thread([this, done, label, body] {
      backend->run_script(label, body, [done](util::Result<std::string> r) { done->set_value(std::move(r)); });
    });
    if (result.wait_for(limit) != std::future_status::ready) return util::Json();
    auto text = result.get();
    if (!text) return util::Json();
    auto parsed = util::parse_json(*text);
    return parsed ? *parsed : util::Json();
  }
};

Program program;

// The web processes started by this program.
std::vector<int> web_processes() {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm_file(entry.path() / "comm");
    std::string comm;
    std::getline(comm_file, comm);
    if (comm.rfind("WebKitWebProces", 0) == 0 && parent_of(std::stoi(name)) == getpid()) pids.push_back(std::stoi(name));
  }
  return pids;
}

// User and system CPU time of this program's web processes, in seconds.
double web_cpu_seconds() {
  double ticks = 0;
  for (int pid : web_processes()) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    for (int i = 0; i < 11; ++i) rest >> field;
    unsigned long utime = 0, stime = 0;
    rest >> utime >> stime;
    ticks += static_cast<double>(utime + stime);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until the finished answer shows its last words (see kWaitWhole).
util::Json wait_whole(const std::string& label) {
  return program.js(label, with(kWaitWhole, {{"END_MARK", quoted(kEndMark)}, {"WAIT_MS", std::to_string(kLongAnswerWaitMs)}}),
                    std::chrono::milliseconds(kLongAnswerWaitMs) + 10s);
}

// `metric` names the answer's figures; true once the whole answer stands in the window.
bool fast_answer(Provider& provider, const std::string& label, const std::string& metric, const std::string& question) {
  provider.last_byte_ms = 0;
  double cpu_before = web_cpu_seconds();
  if (program.js(label, with(kAsk, {{"QUESTION", quoted(question)}})) != util::Json(true)) {
    std::printf("%s_last_byte_to_whole_answer: the question could not be sent\n", metric.c_str());
    return false;
  }
  auto result = wait_whole(label);
  double cpu = web_cpu_seconds() - cpu_before;
  auto last_byte = provider.last_byte_ms.load();
  bool shown = result.is_object() && result["shown"].is_number() && last_byte > 0;
  if (shown)
    std::printf("%s_last_byte_to_whole_answer: %lld ms\n", metric.c_str(), result["shown"].get<long long>() - last_byte);
  else {
    std::printf("%s_last_byte_to_whole_answer: not shown within %d ms\n", metric.c_str(), kLongAnswerWaitMs);
    if (result.is_object() && result["state"].is_string()) std::fprintf(stderr, "%s\n", result["state"].get<std::string>().c_str());
  }
  std::printf("%s_web_process_cpu: %.2f s\n", metric.c_str(), cpu);
  if (result.is_object() && result["prof"].is_string()) std::fprintf(stderr, "prof %s\n", result["prof"].get<std::string>().c_str());
  if (result.is_object() && result["stall"].is_number())
    std::printf("%s_longest_main_thread_stall: %.0f ms\n", metric.c_str(), result["stall"].get<double>());
  return shown;
}

// PSS of the web process that holds the long answer: the largest of ours (the others hold small
// pages), once the web processes have gone quiet (at most 15 s). An answer that never became whole
// in the wait still shows what it cost so far, marked as such.
void print_web_process_pss(const char* metric, bool whole) {
  for (int i = 0; i < 30; ++i) {
    double before = web_cpu_seconds();
    std::this_thread::sleep_for(500ms);
    if ((web_cpu_seconds() - before) < 0.01) break;
  }
  long largest = 0;
  for (int pid : web_processes()) largest = std::max(largest, memory_of(pid).pss_kib);
  if (largest == 0) std::printf("%s: no web process found\n", metric);
  else std::printf("%s: %.1f MiB%s\n", metric, largest / 1024.0, whole ? "" : " (the answer was not whole yet)");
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

// Scrolling the long answer of every shape, one wheel step at a time. After each step the page
// notes when the frame that shows it is done: a task queued from the next animation frame runs once
// that frame's rendering update has finished. The first wheel or scroll event after the step counts,
// so a step that reaches the page only as a scroll is measured too.
constexpr int kScrollSteps = 100;
constexpr int kScrollFrameWaitMs = 5'000;

const char* kScrollSetup = R"(
  const answers = document.querySelectorAll('.message.assistant');
  const answer = answers[answers.length - 1];
  let scroller = answer.parentElement;
  while (scroller && !(scroller.scrollHeight > scroller.clientHeight && /auto|scroll/.test(getComputedStyle(scroller).overflowY)))
    scroller = scroller.parentElement;
  scroller = scroller ?? document.scrollingElement;
  answer.scrollIntoView({ block: 'start' });
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));
  window.__benchArmed = false;
  const step = () => {
    if (!window.__benchArmed) return;
    window.__benchArmed = false;
    // A frame that comes after its step was given up must not count for the next step.
    const armed = window.__benchStep;
    requestAnimationFrame(() => setTimeout(() => {
      if (armed !== window.__benchStep) return;
      window.__benchFrame = Date.now();
      window.__benchWake?.();
    }, 0));
  };
  addEventListener('wheel', step, { capture: true, passive: true });
  addEventListener('scroll', step, { capture: true, passive: true });
  window.__benchScroller = scroller;
  window.__benchScrollStart = scroller.scrollTop;
  const r = answer.getBoundingClientRect();
  const top = Math.max(r.top, 0), bottom = Math.min(r.bottom, innerHeight);
  return { x: Math.round(r.left + r.width / 2), y: Math.round((top + bottom) / 2) };
)";

const char* kScrollArm = R"(
  window.__benchStep = (window.__benchStep ?? 0) + 1;
  window.__benchFrame = null;
  window.__benchArmed = true;
  return true;
)";

// Waits for the frame after the step; its time (ms since the epoch), or null.
const char* kScrollFrame = R"(
  if (window.__benchFrame === null)
    await new Promise((resolve) => {
      window.__benchWake = resolve;
      setTimeout(resolve, WAIT_MS);
    });
  window.__benchArmed = false;
  return window.__benchFrame;
)";

// The X window of ours that is shown (the chat window; the controller's stays hidden).
std::string shown_window() {
  std::string id;
  if (FILE* out = popen(("xdotool search --onlyvisible --pid " + std::to_string(getpid()) + " 2>/dev/null").c_str(), "r")) {
    char line[64];
    if (std::fgets(line, sizeof line, out)) id = std::string(line).substr(0, std::string(line).find('\n'));
    pclose(out);
  }
  return id;
}

void scroll_long_answer(const std::string& label) {
  const char* metric = "scroll_long_answer_frame_p95";
  auto asked = program.js(label, with(kAsk, {{"QUESTION", quoted("A long answer of every shape")}}));
  auto whole = asked == util::Json(true) ? wait_whole(label) : util::Json();
  if (!whole.is_object() || !whole["shown"].is_number()) {
    std::printf("%s: the answer was not shown\n", metric);
    return;
  }
  auto point = program.js(label, kScrollSetup);
  auto window = shown_window();
  Display* display = XOpenDisplay(nullptr);
  if (!point.is_object() || window.empty() || !display ||
      std::system(("xdotool mousemove --sync --window " + window + " " + std::to_string(point["x"].get<int>()) + " " +
                   std::to_string(point["y"].get<int>()))
                      .c_str()) != 0) {
    std::printf("%s: no pointer over the answer\n", metric);
    if (display) XCloseDisplay(display);
    return;
  }
  std::vector<double> samples;
  int unpainted = 0;
  for (int step = 0; step < kScrollSteps; ++step) {
    if (program.js(label, kScrollArm) != util::Json(true)) break;
    auto sent = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    XTestFakeButtonEvent(display, 5, True, CurrentTime);  // button 5: one wheel step down
    XTestFakeButtonEvent(display, 5, False, CurrentTime);
    XFlush(display);
    auto frame = program.js(label, with(kScrollFrame, {{"WAIT_MS", std::to_string(kScrollFrameWaitMs)}}));
    if (frame.is_number()) samples.push_back(frame.get<double>() - sent);
    else ++unpainted;
    std::this_thread::sleep_for(250ms);  // lets a smooth scroll's animation end before the next step
  }
  XCloseDisplay(display);
  auto scrolled = program.js(label, "return window.__benchScroller.scrollTop - window.__benchScrollStart;");
  std::sort(samples.begin(), samples.end());
  std::fprintf(stderr, "scroll: %zu steps painted, %d not within %d ms, %s px scrolled, median %.1f ms, slowest %.1f ms\n",
               samples.size(), unpainted, kScrollFrameWaitMs, util::to_json_text(scrolled).c_str(),
               samples.empty() ? 0.0 : samples[samples.size() / 2], samples.empty() ? 0.0 : samples.back());
  // Unpainted steps are the slowest; the 95th of 100 is still known while at most 5 of them are.
  const auto p95_rank = static_cast<std::size_t>(kScrollSteps) * 95 / 100;
  if (samples.size() < p95_rank || !scrolled.is_number() || scrolled.get<double>() <= 0) {
    std::printf("%s: not measured (%zu of %d wheel steps painted within %d ms)\n", metric, samples.size(), kScrollSteps,
                kScrollFrameWaitMs);
    return;
  }
  std::printf("%s: %.1f ms\n", metric, samples[p95_rank - 1]);
}

// The cases named on the command line (stop, paragraph, prose, code, scroll); all without any.
std::vector<std::string> chosen_cases;
bool wanted(const std::string& name) {
  return chosen_cases.empty() || std::find(chosen_cases.begin(), chosen_cases.end(), name) != chosen_cases.end();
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
  if (wanted("stop")) stop_slow_stream(provider, label);
  if (wanted("paragraph")) fast_answer(provider, label, "answer_2mib_one_paragraph", "A long answer in one paragraph");
  if (wanted("prose")) {
    bool whole = fast_answer(provider, label, "answer_2mib_prose", "A long answer in prose");
    print_web_process_pss("answer_2mib_prose_web_process_pss", whole);
  }
  if (wanted("code")) fast_answer(provider, label, "answer_200kb_code", "A long answer in code");
  if (wanted("scroll")) scroll_long_answer(label);
  std::printf("load_average_1min: %s load\n", bench::load_average().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    std::vector<char*> again{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                             const_cast<char*>("-screen 0 1920x1080x24")};
    again.insert(again.end(), argv, argv + argc);
    again.push_back(nullptr);
    execvp("xvfb-run", again.data());
    std::perror("xvfb-run");
    return 1;
  }
  chosen_cases.assign(argv + 1, argv + argc);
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
    provider.answers["A long answer in code"] = deltas_of(code_answer());
    provider.answers["A long answer of every shape"] = deltas_of(shapes_answer());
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
