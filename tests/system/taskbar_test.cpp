/*
 * Drives the taskbar pin commands through a running app while a simulator plays the Windows
 * taskbar manager. Calls go through the command table, so the window gate and the conversion of
 * replies are tested together with the pinning code. Besides the answers, the tests count pin
 * requests and live runtime objects to show how far a call got and that it released what it
 * obtained. The timing tests hold either the simulated request or the event loop to fix the order
 * of events.
 */
#include "system/taskbar/taskbar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <regex>

#include "fw/fake_app.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace {

using namespace ruva::system::taskbar;
using win32::sim::Op;

// Brings the kinds of reply down to one text for comparison. The last return covers a reply that
// is neither a rejection nor JSON, so it shows up as a mismatch instead of an exception.
std::string taskbar_answer(const fw::InvokeReply& reply) {
  if (auto* text = std::get_if<fw::Rejection>(&reply)) return "rejected: " + text->text;
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  return "<raw>";
}

// Builds the expected text with the same to_json as the command, so these tests compare field
// values and do not pin down the JSON layout.
std::string status_json(bool supported, bool pinned, const std::optional<std::string>& reason) {
  return util::to_json_text(to_json(TaskbarPinStatus{supported, pinned, reason}));
}

// A free function rather than part of the fixture, because the last test needs the app without a
// simulator.
std::unique_ptr<testing_support::RunningApp> start_app() {
  auto table = core::CommandTable::from_contract();
  register_taskbar_commands(*table);
  return std::make_unique<testing_support::RunningApp>([table](fw::Builder& builder) {
    builder.invoke_handler([table](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
  });
}

class Taskbar : public testing::Test {
 protected:
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  // Has to follow use_os: members are built in order, so the app starts with the simulator active
  // and is gone before it is removed.
  std::unique_ptr<testing_support::RunningApp> running = start_app();

  void SetUp() override {
    // The gate admits both windows; they differ only in visibility, which matters to the pin
    // request.
    for (auto [label, visible] : {std::pair{"chat-1", true}, std::pair{"chat-2", false}}) {
      fw::WindowConfig config;
      config.label = label;
      config.url = "index.html";
      config.visible = visible;
      ASSERT_TRUE(running->app().create_window(config));
    }
  }

  std::string call(const std::string& command, const std::string& label = "chat-1") {
    return taskbar_answer(running->call(label, command, "{}"));
  }
};

TEST_F(Taskbar, StatusReportsEachAnswerOfWindowsAndReleasesWhatItObtained) {
  // Each scenario changes a fresh simulator whose default is "allowed, not pinned". A failing
  // IsPinningAllowed is reported just like a plain refusal here, while the request command passes
  // on the Windows error text.
  struct Case {
    const char* name;
    std::function<void(win32::sim::SimWin&)> scenario;
    std::string status;
  } cases[] = {
      {"allowed, not pinned", [](auto&) {}, status_json(true, false, std::nullopt)},
      {"pinned", [](auto& os) { os.set_taskbar_pinned(true); }, status_json(true, true, std::nullopt)},
      {"no taskbar manager",
       [](auto& os) { os.faults().fail(Op::RoGetActivationFactory, {.code = win32::kREGDB_E_CLASSNOTREG}); },
       status_json(false, false, kPinningUnavailable)},
      {"no default manager",
       [](auto& os) { os.faults().fail(Op::ITaskbarManagerStatics_GetDefault, {.code = win32::kE_ACCESSDENIED}); },
       status_json(false, false, kPinningUnavailable)},
      {"pinning not allowed", [](auto& os) { os.set_taskbar_pinning_allowed(false); },
       status_json(false, false, kPinningNotAllowed)},
      {"IsPinningAllowed fails",
       [](auto& os) { os.faults().fail(Op::ITaskbarManager_get_IsPinningAllowed, {.code = win32::kE_ACCESSDENIED}); },
       status_json(false, false, kPinningNotAllowed)},
      {"IsCurrentAppPinnedAsync fails",
       [](auto& os) { os.faults().fail(Op::ITaskbarManager_IsCurrentAppPinnedAsync, {.code = win32::kE_FAIL}); },
       status_json(false, false, "Windows taskbar pin status could not be read: Unspecified error (0x80004005)")},
      {"the pinned state cannot be read",
       [](auto& os) { os.faults().fail(Op::IAsyncOperation_GetResults, {.code = win32::kE_ACCESSDENIED}); },
       status_json(false, false, "Windows taskbar pin status could not be read: Access is denied. (0x80070005)")},
  };
  for (const auto& c : cases) {
    win32::sim::SimWin fresh;
    // Takes the place of the fixture's simulator for this round only; being declared after fresh,
    // it is destroyed first.
    win32::ScopedApi use(fresh);
    c.scenario(fresh);
    EXPECT_EQ(call("taskbar_pin_status"), c.status) << c.name;
    // Must hold on the failing paths as well, where a call stops halfway with some objects already
    // obtained.
    EXPECT_EQ(fresh.live_runtime_objects(), 0u) << c.name;
  }
}

TEST_F(Taskbar, AThreadInNoApartmentJoinsTheMultithreadedOneOnce) {
  EXPECT_EQ(call("taskbar_pin_status"), status_json(true, false, std::nullopt));
  EXPECT_EQ(call("taskbar_pin_status", "main"), status_json(true, false, std::nullopt));
  // Two calls from different windows leave the count at 1, so joining is not repeated for each
  // call.
  EXPECT_EQ(os.mta_usage(), 1u);
}

TEST_F(Taskbar, RequestAnswersWhetherTheProgramIsPinnedOrWhyItCouldNotAsk) {
  struct Case {
    const char* name;
    std::function<void(win32::sim::SimWin&)> scenario;
    std::string answer;
    // The number of requests that reached Windows. It separates failures with similar texts: a
    // request that cannot start counts 0, one that starts and ends in an error counts 1. A program
    // that is already pinned is still asked about once.
    unsigned asked;
  } cases[] = {
      {"the user pins it", [](auto&) {}, "true", 1},
      {"the user declines", [](auto& os) { os.set_user_accepts_taskbar_pin(false); }, "false", 1},
      {"already pinned", [](auto& os) { os.set_taskbar_pinned(true); }, "true", 1},
      {"no taskbar manager",
       [](auto& os) { os.faults().fail(Op::RoGetActivationFactory, {.code = win32::kREGDB_E_CLASSNOTREG}); },
       "rejected: Class not registered (0x80040154)", 0},
      {"pinning not allowed", [](auto& os) { os.set_taskbar_pinning_allowed(false); },
       std::string("rejected: ") + kPinningNotAllowed, 0},
      {"IsPinningAllowed fails",
       [](auto& os) { os.faults().fail(Op::ITaskbarManager_get_IsPinningAllowed, {.code = win32::kE_ACCESSDENIED}); },
       "rejected: Access is denied. (0x80070005)", 0},
      {"the request cannot start",
       [](auto& os) { os.faults().fail(Op::ITaskbarManager_RequestPinCurrentAppAsync, {.code = win32::kE_FAIL}); },
       "rejected: Unspecified error (0x80004005)", 0},
      {"the request ends in an error",
       [](auto& os) { os.faults().fail(Op::IAsyncOperation_GetResults, {.code = win32::kE_ACCESSDENIED}); },
       "rejected: Access is denied. (0x80070005)", 1},
  };
  for (const auto& c : cases) {
    win32::sim::SimWin fresh;
    win32::ScopedApi use(fresh);
    c.scenario(fresh);
    EXPECT_EQ(call("request_taskbar_pin"), c.answer) << c.name;
    EXPECT_EQ(fresh.taskbar_pin_requests(), c.asked) << c.name;
    running->settle();  // the worker's closure is done with its objects
    EXPECT_EQ(fresh.live_runtime_objects(), 0u) << c.name;
  }
}

TEST_F(Taskbar, CallersOutsideTheGateOrHiddenAreAnsweredBeforeWindowsIsAsked) {
  // Outside the gate the status command gives a normal answer with a reason, while the request is
  // rejected.
  EXPECT_EQ(call("taskbar_pin_status", "overlay-1"), status_json(false, false, kStatusOutsideGate));
  EXPECT_EQ(call("request_taskbar_pin", "overlay-1"),
            "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");
  EXPECT_EQ(call("request_taskbar_pin", "chat-2"), std::string("rejected: ") + kMustBeVisible);
  // chat-9 passes the gate by its label and fails only when the window itself is looked up.
  EXPECT_EQ(call("request_taskbar_pin", "chat-9"), "rejected: window not found: chat-9");
  EXPECT_EQ(os.mta_usage(), 0u) << "no activation was attempted";
  EXPECT_EQ(os.taskbar_pin_requests(), 0u);
}

TEST_F(Taskbar, ARequestWaitsForTheUserWithoutATimeLimit) {
  // Keeps the simulated request open, like a prompt that the user has not answered yet.
  auto held = os.faults().hold(Op::ITaskbarManager_RequestPinCurrentAppAsync);
  auto reply = running->app().invoke_as("chat-1", "request_taskbar_pin", std::string("{}"));
  // The request must have reached Windows before the check below; otherwise a pending reply could
  // just mean that the call had not got that far.
  os.wait_for_taskbar_pin_requests(1);
  // A wait of zero seconds only polls the future and does not delay the test.
  EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  held.release();
  EXPECT_EQ(taskbar_answer(reply.get()), "true");
  EXPECT_TRUE(os.taskbar_pinned());
}

TEST_F(Taskbar, AnEventLoopThatDoesNotStartTheRequestWithinFiveSecondsGetsTheStartText) {
  // Time moves only through advance, so the five-second limit is tested exactly and without real
  // waiting.
  util::VirtualClock clock;
  util::ScopedClock use_clock(clock);
  // The loop queue becomes [hold, the call, hold]: the call's closure then queues behind the
  // second hold, while the call itself has been dispatched.
  std::promise<void> first_free, second_free;
  // Without this first hold the call could be dispatched and queue its closure before the second
  // hold is in place, and the request would then start in time.
  running->app().run_on_main_thread([free = first_free.get_future().share()] { free.wait(); });
  auto reply = running->app().invoke_as("chat-1", "request_taskbar_pin", std::string("{}"));
  running->app().run_on_main_thread([free = second_free.get_future().share()] { free.wait(); });
  first_free.set_value();
  // The clock may move only once the command is waiting; an earlier advance would not count
  // towards its limit.
  clock.wait_for_waiters(1);  // the command waits for the closure's reply
  // 4999 ms leaves the reply pending, and the single millisecond that follows completes the 5000
  // and triggers the rejection.
  clock.advance(std::chrono::milliseconds(4999));
  EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(taskbar_answer(reply.get()), std::string("rejected: ") + kPinRequestNotStarted);

  // The late closure still asks Windows; its answer is dropped with the channel.
  second_free.set_value();
  // Lets the late closure finish before counting. The second hold must be released first, since it
  // blocks the loop that runs the closure.
  running->settle();
  EXPECT_EQ(os.taskbar_pin_requests(), 1u);
  EXPECT_EQ(os.live_runtime_objects(), 0u);
}

// Uses TEST and not the fixture, because the fixture would install a simulator.
TEST(TaskbarStatus, AStatusTaskThatFailsReportsItsTextAsTheReason) {
  // No operating-system interface: the blocking task panics on its first call.
  auto running = start_app();
  auto status = util::parse_json(taskbar_answer(running->call("chat-1", "taskbar_pin_status", "{}")));
  ASSERT_TRUE(status);
  // The failure arrives as a normal status reply and not as a rejection, so the caller can read
  // the reason like any other.
  EXPECT_EQ((*status)["supported"], false);
  EXPECT_EQ((*status)["pinned"], false);
  // The task number depends on what has run before, so only its form is checked.
  EXPECT_TRUE(std::regex_match((*status)["reason"].get<std::string>(), std::regex("task [0-9]+ panicked")))
      << *status;
}

}  // namespace
