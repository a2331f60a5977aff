// The capture flow on SimWin and the headless backend with the real clock, from the flow's start to
// its "capture-outcome-ready": selected text in an editor, three Explorer files read through the
// shell's COM objects (each an overhead beyond the stretches of the run spent in waits that ended
// by their deadline, which are the prescribed pauses and polls), and the overlays over two
// 1920 × 1080 monitors (method overlay, nothing selected). Medians of 15 runs after one warm-up;
// a run that ends with another outcome measured another path and fails the benchmark.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>
#include <thread>

#include "capture/capture_flow.hpp"
#include "capture/shell_selection.hpp"
#include "capture/system_screenshot.hpp"
#include "core/app_state.hpp"
#include "core/window_actions.hpp"
#include "fw/core/app.hpp"
#include "fw/headless/headless_backend.hpp"
#include "util/channel.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"

#include "bench_support.hpp"

using namespace ruva;

namespace {

using Steady = std::chrono::steady_clock;

// The real clock, keeping each wait that ran to its deadline (the sleeps and poll intervals) as
// an interval of time. A wait cut short by what it waited for is work and is not kept.
class DeadlineWaitClock final : public util::Clock {
 public:
  Instant now() const override { return real_.now(); }
  WallTime wall_now() const override { return real_.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& pred) override {
    const auto start = Steady::now();
    const bool done = real_.wait_until(lock, cv, deadline, pred);
    if (!done) {
      const auto end = Steady::now();
      std::lock_guard g(mutex_);
      waits_.emplace_back(start, end);
    }
    return done;
  }
  // How much of [from, to] the kept waits that began and ended inside it covered, a stretch that
  // several threads waited through counted once: never more than to − from. A wait that began
  // before `from` belongs to an earlier run, one that ended after `to` did not hold up the
  // result. Forgets every kept wait.
  double take_waited_ms(Steady::time_point from, Steady::time_point to) {
    std::vector<std::pair<Steady::time_point, Steady::time_point>> waits;
    {
      std::lock_guard g(mutex_);
      waits.swap(waits_);
    }
    std::erase_if(waits, [&](const auto& w) { return w.first < from || w.second > to; });
    std::sort(waits.begin(), waits.end());
    Steady::duration covered{0};
    auto reached = from;
    for (auto [start, end] : waits) {
      start = std::max(start, reached);
      if (end <= start) continue;
      covered += end - start;
      reached = end;
    }
    return std::chrono::duration<double, std::milli>(covered).count();
  }

 private:
  util::RealClock real_;
  std::mutex mutex_;
  std::vector<std::pair<Steady::time_point, Steady::time_point>> waits_;
};

struct FlowBench {
  DeadlineWaitClock clock;
  util::ScopedClock use_clock{clock};
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::unique_ptr<fw::App> app;
  std::thread loop;
  util::Receiver<core::WindowAction> actions;  // the overlays' open requests pile up here unbuilt
  std::mutex mutex;
  std::promise<Steady::time_point> announced;

  FlowBench() {
    fw::Builder builder(std::make_unique<fw::headless::HeadlessBackend>());
    builder.manage(state, "AppState");
    fw::Context context;
    context.product_name = "Ruva DI";
    context.identifier = "app.ruvadi.bench";
    app = std::move(*builder.build(std::move(context)));
    std::promise<void> ready;
    auto started = ready.get_future();
    loop = std::thread([&] {
      app->run_return([&](fw::App&, const fw::RunEvent& e) {
        if (e.kind == fw::RunEventKind::Ready) ready.set_value();
      });
    });
    started.wait();
    auto [tx, rx] = util::channel<core::WindowAction>();
    actions = std::move(rx);
    app->manage(std::make_shared<core::WindowActionSender>(core::WindowActionSender{std::move(tx), nullptr}));
    fw::WindowConfig chat;
    chat.label = "chat-1";
    (void)app->create_window(chat);
    app->listen(capture::kCaptureOutcomeReadyEvent, [this](const std::string&) {
      const auto at = Steady::now();
      std::lock_guard g(mutex);
      announced.set_value(at);
    });
  }
  ~FlowBench() {
    app->runtime().wait_idle();
    // A screenshot's waiting thread uses the operating-system interface until its wait ends: the
    // interface must outlive it. No run here starts one; this only keeps that true.
    while (capture::running_system_screenshot_threads() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    app->exit(0);
    loop.join();
  }

  // One run for `target` (none: nothing to read): the time beyond the waits that held it up, or
  // nothing when the run ended with another outcome than `Expected` (it measured another path).
  template <class Expected>
  std::optional<double> run(std::optional<win32::HWND> target, core::CaptureOptions options, std::uint64_t sequence) {
    {
      auto targets = state->window_targets.lock();
      if (target) (**targets)["chat-1"] = *target;
      else (**targets).erase("chat-1");
    }
    std::future<Steady::time_point> done;
    {
      std::lock_guard g(mutex);
      announced = {};
      done = announced.get_future();
    }
    const auto start = Steady::now();
    (void)clock.take_waited_ms(start, start);  // forgets the waits of earlier runs
    capture::native_capture_flow(*app, "chat-1", sequence, options, core::kNoTextAction);
    const auto end = done.get();
    app->runtime().wait_idle();
    // The shell worker answers before it lets go of its in-flight claim: the next run would find
    // the shell busy and no files.
    while (capture::shell_selection_in_flight() || capture::powershell_query_in_flight()) std::this_thread::yield();
    bool expected = false;
    {
      auto outcomes = state->capture_outcomes.lock();
      auto stored = (**outcomes).find({"chat-1", sequence});
      expected = stored != (**outcomes).end() && std::holds_alternative<Expected>(stored->second);
      (**outcomes).clear();
    }
    const double elapsed = std::chrono::duration<double, std::milli>(end - start).count();
    const double waited = clock.take_waited_ms(start, end);
    if (!expected) return std::nullopt;
    return elapsed - waited;
  }

  // The median of 15 runs after one warm-up; nothing when a run took another path.
  template <class Expected>
  std::optional<double> median_of(std::optional<win32::HWND> target, core::CaptureOptions options) {
    std::vector<double> runs;
    for (std::uint64_t i = 0; i <= 15; ++i) {
      auto ms = run<Expected>(target, options, ++sequence_);
      if (!ms) return std::nullopt;
      if (i > 0) runs.push_back(*ms);
    }
    return bench::median(runs);
  }

 private:
  std::uint64_t sequence_ = 0;
};

bool print_median(const char* metric, const char* format, std::optional<double> ms) {
  if (!ms) {
    fmt::print(stderr, "{}: a run ended with another outcome than the one measured\n", metric);
    return false;
  }
  fmt::print(fmt::runtime(format), metric, *ms);
  return true;
}

}  // namespace

int capture_flow_benchmarks() {
  FlowBench b;
  // Screenshots off: a probe that found nothing would start the system tool's wait otherwise.
  const core::CaptureOptions probe_only{.capture_screenshot = false};
  auto editor = b.os.add_text_editor({.text = u"hello", .selection_start = 0, .selection_end = 5})->window();
  if (!print_median("capture_flow_text_overhead_ms", "{}: {:.2f} ms\n",
                    b.median_of<core::outcome::Text>(editor, probe_only)))
    return 1;

  auto explorer =
      b.os.add_file_manager({.selected = {u"C:\\work\\a.txt", u"C:\\work\\b.txt", u"C:\\work\\c.txt"}})->window();
  if (!print_median("capture_flow_files_com_overhead_ms", "{}: {:.2f} ms\n",
                    b.median_of<core::outcome::Files>(explorer, probe_only)))
    return 1;

  b.os.add_monitor({.x = 0, .y = 0, .width = 1920, .height = 1080});
  b.os.add_monitor({.x = 1920, .y = 0, .width = 1920, .height = 1080});
  b.os.set_foreground(0);
  if (!print_median("capture_flow_overlay_start_ms", "{}: {:.1f} ms\n",
                    b.median_of<core::outcome::OverlayStarted>(std::nullopt,
                                                               {.screenshot_method = core::ScreenshotMethod::Overlay})))
    return 1;
  return 0;
}
