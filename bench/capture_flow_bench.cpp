// The capture flow on SimWin and the fake backend with the real clock, from the flow's start to
// its "capture-outcome-ready": selected text in an editor, three Explorer files read through the
// shell's COM objects (each an overhead beyond the waits that ended by their deadline, which are
// the prescribed pauses and polls), and the overlays over two 1920 × 1080 monitors (method
// overlay, nothing selected). Medians of 15 runs after one warm-up.
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "capture/capture_flow.hpp"
#include "core/app_state.hpp"
#include "core/window_actions.hpp"
#include "fw/app.hpp"
#include "fw/fake/fake_backend.hpp"
#include "util/channel.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"

#include "bench_support.hpp"

using namespace ruva;

namespace {

using Steady = std::chrono::steady_clock;

// The real clock, summing across threads the waits that ran to their deadline: the sleeps and
// poll intervals. A wait cut short by what it waited for is work and is not counted.
class DeadlineWaitClock final : public util::Clock {
 public:
  Instant now() const override { return real_.now(); }
  WallTime wall_now() const override { return real_.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& pred) override {
    const auto start = Steady::now();
    const bool done = real_.wait_until(lock, cv, deadline, pred);
    if (!done) waited_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start).count();
    return done;
  }
  double take_waited_ms() { return static_cast<double>(waited_ns_.exchange(0)) / 1e6; }

 private:
  util::RealClock real_;
  std::atomic<std::int64_t> waited_ns_{0};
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
    fw::Builder builder(std::make_unique<fw::fake::FakeBackend>());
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
    os.set_machine_registry_string(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"CurrentBuildNumber",
                                   u"19045");
  }
  ~FlowBench() {
    app->runtime().wait_idle();
    app->exit(0);
    loop.join();
  }

  // One run for `target` (none: nothing to read); answers the time beyond the counted waits.
  double run(std::optional<win32::HWND> target, core::CaptureOptions options, std::uint64_t sequence) {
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
    (void)clock.take_waited_ms();
    const auto start = Steady::now();
    capture::native_capture_flow(*app, "chat-1", sequence, options, core::kNoTextAction);
    const auto end = done.get();
    const double elapsed = std::chrono::duration<double, std::milli>(end - start).count();
    app->runtime().wait_idle();
    (**state->capture_outcomes.lock()).clear();
    return elapsed - clock.take_waited_ms();
  }

  double median_of(std::optional<win32::HWND> target, core::CaptureOptions options) {
    std::vector<double> runs;
    for (std::uint64_t i = 0; i <= 15; ++i) {
      const double ms = run(target, options, i + 1);
      if (i > 0) runs.push_back(ms);
    }
    return bench::median(runs);
  }
};

}  // namespace

int capture_flow_benchmarks() {
  FlowBench b;
  auto editor = b.os.add_text_editor({.text = u"hello", .selection_start = 0, .selection_end = 5})->window();
  fmt::print("capture_flow_text_overhead_ms: {:.2f} ms\n", b.median_of(editor, {}));

  auto explorer =
      b.os.add_file_manager({.selected = {u"C:\\work\\a.txt", u"C:\\work\\b.txt", u"C:\\work\\c.txt"}})->window();
  fmt::print("capture_flow_files_com_overhead_ms: {:.2f} ms\n", b.median_of(explorer, {}));

  b.os.add_monitor({.x = 0, .y = 0, .width = 1920, .height = 1080});
  b.os.add_monitor({.x = 1920, .y = 0, .width = 1920, .height = 1080});
  b.os.set_foreground(0);
  fmt::print("capture_flow_overlay_start_ms: {:.1f} ms\n",
             b.median_of(std::nullopt, {.screenshot_method = core::ScreenshotMethod::Overlay}));
  return 0;
}
