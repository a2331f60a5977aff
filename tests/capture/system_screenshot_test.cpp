// System screenshot requests through their commands, on SimWin (its screenshot tool started by the
// key chord) and the scripted backend, with the waiting threads on a virtual clock.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "capture/screen_desktop.hpp"
#include "capture/screenshot_fixtures.hpp"
#include "capture/system_screenshot.hpp"
#include "support/poison.hpp"
#include "util/clock.hpp"

using namespace ruva;
using namespace std::chrono_literals;
using testing_support::answer_text;
namespace shots = testing_support::screenshots;
namespace sim = win32::sim;

namespace {

constexpr const char* kRegionEvent = "screenshot-region-selected";
const std::string kExpired = "rejected: Screenshot request has expired.";
const std::string kNotReady = "rejected: Screenshot image is not ready.";
const std::string kPoisoned = "rejected: State lock is poisoned";

struct ScreenshotApp {
  explicit ScreenshotApp(bool manage_state = true) {
    running.emplace([&](fw::Builder& b) {
      if (manage_state) b.manage(state, "AppState");
      auto table = core::CommandTable::from_contract();
      capture::register_system_screenshot_commands(*table);
      b.invoke_handler([table](fw::App& a, fw::Invocation& call) { return table->handle(a, call); });
    });
    for (const char* label : {"chat-1", "chat-2"}) {
      fw::WindowConfig chat;
      chat.label = label;
      EXPECT_TRUE(app().create_window(chat));
      running->listen(label, kRegionEvent);
    }
  }
  ~ScreenshotApp() {
    // Every waiting thread ends before the clock and the desktop it uses go away.
    clock.advance(61s);
    run_waits_to_end();
  }
  // Moves the clock on by 5 ms whenever every waiting thread sleeps on it (between polls, or
  // between tries at a clipboard another one has open), until they have all ended.
  void run_waits_to_end() {
    while (std::size_t running = capture::running_system_screenshot_threads()) {
      if (clock.waiters() >= running)
        clock.advance(5ms);
      else
        std::this_thread::yield();
    }
  }

  fw::App& app() { return running->app(); }
  std::string call(const std::string& label, const std::string& command, const std::string& args = "{}") {
    return answer_text(running->call(label, command, args));
  }
  std::string start(const std::string& label) { return call(label, "start_system_screenshot"); }
  std::string peek(const std::string& label) { return call(label, "peek_system_screenshot"); }
  std::string take(const std::string& label, std::uint64_t id) {
    return call(label, "take_system_screenshot", fmt::format(R"({{"requestId":{}}})", id));
  }
  fw::InvokeReply take_reply(const std::string& label, std::uint64_t id) {
    return running->call(label, "take_system_screenshot", fmt::format(R"({{"requestId":{}}})", id));
  }
  std::vector<std::string> events(const std::string& label) {
    std::vector<std::string> payloads;
    for (const auto& e : running->events_of(label))
      if (e.event == kRegionEvent) payloads.push_back(e.payload_json);
    return payloads;
  }
  // The next start of the tool copies `picture` as PNG after `after`.
  void tool_copies(const shots::image::Image& picture, util::Clock::Duration after = 3s) {
    os.script_screenshot_tool({.copies = {{after, {{os.RegisterClipboardFormatW(u"PNG"), shots::png_of(picture)}}}},
                               .closes_after = after});
  }
  // Lets `waiting` threads, all asleep between polls, poll once more `by` later.
  void advance(std::size_t waiting, util::Clock::Duration by) {
    clock.wait_for_waiters(waiting);
    os.wait_input_idle();  // the shell took the keys sent so far before time moves
    clock.advance(by);
  }
  std::optional<core::PendingSystemScreenshot> pending() { return **state->pending_system_screenshot.lock(); }
  bool image_stored() { return (**state->finished_system_screenshot.lock()).has_value(); }

  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  sim::SimWin os;
  win32::ScopedApi use_os{os};
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  std::optional<testing_support::RunningApp> running;
};

TEST(SystemScreenshotRequests, StartEventTakeAndASecondTakeEndToEnd) {
  ScreenshotApp s;
  const auto picture = shots::picture(7, 5);
  s.tool_copies(picture);
  EXPECT_EQ(s.start("chat-1"), "null");
  s.os.wait_input_idle();
  EXPECT_EQ(s.os.screenshot_tool_starts().size(), 1u);  // the chord reached the shell
  EXPECT_EQ(s.peek("chat-1"), "null");                  // waiting
  s.advance(1, 3s);
  s.run_waits_to_end();

  EXPECT_EQ(s.events("chat-1"), std::vector<std::string>{R"({"requestId":1})"});
  EXPECT_EQ(s.peek("chat-2"), "null");
  EXPECT_EQ(s.peek("chat-1"), "1");
  EXPECT_EQ(s.take("chat-2", 1), kExpired);  // the right id from another window
  auto reply = s.take_reply("chat-1", 1);
  auto* png = std::get_if<fw::RawPayload>(&reply);
  ASSERT_TRUE(png) << answer_text(reply);
  auto image = testing_support::decode_png(png->bytes);
  ASSERT_EQ(image.size(), picture.size());
  EXPECT_TRUE(std::equal(image.pixels.bytes().begin(), image.pixels.bytes().end(), picture.pixels.bytes().begin()));
  EXPECT_EQ(s.take("chat-1", 1), kExpired);
  EXPECT_EQ(s.peek("chat-1"), "null");
  EXPECT_FALSE(s.pending());
  EXPECT_FALSE(s.image_stored());
}

TEST(SystemScreenshotRequests, ANewRequestReplacesTheOldOneAndItsWindowHearsNullFirst) {
  ScreenshotApp s;
  s.tool_copies(shots::picture(2, 2), 1s);
  s.tool_copies(shots::picture(3, 3), 2s);
  ASSERT_EQ(s.start("chat-1"), "null");
  ASSERT_EQ(s.start("chat-1"), "null");
  EXPECT_EQ(s.events("chat-1"), std::vector<std::string>{"null"});  // request 1 is over, for the same window too
  EXPECT_EQ(s.take("chat-1", 1), kExpired);
  EXPECT_EQ(s.take("chat-1", 2), kNotReady);  // and request 2 stays pending
  s.advance(2, 2s);
  s.run_waits_to_end();
  // Request 1's thread found an image too and dropped it.
  EXPECT_EQ(s.events("chat-1"), (std::vector<std::string>{"null", R"({"requestId":2})"}));
  EXPECT_EQ(testing_support::decode_png(std::get<fw::RawPayload>(s.take_reply("chat-1", 2)).bytes).width, 3u);

  // Window A replaced by window B: A hears null, B its id; A's image is dropped.
  s.tool_copies(shots::picture(2, 2), 1s);
  s.tool_copies(shots::picture(4, 4), 1s);
  ASSERT_EQ(s.start("chat-1"), "null");
  ASSERT_EQ(s.start("chat-2"), "null");
  s.advance(2, 1s);
  s.run_waits_to_end();
  EXPECT_EQ(s.events("chat-1"), (std::vector<std::string>{"null", R"({"requestId":2})", "null"}));
  EXPECT_EQ(s.events("chat-2"), std::vector<std::string>{R"({"requestId":4})"});
  EXPECT_EQ(s.peek("chat-1"), "null");
  EXPECT_EQ(s.peek("chat-2"), "4");
}

TEST(SystemScreenshotRequests, NoImageOrAFailedChordEndsTheRequest) {
  ScreenshotApp s;
  // Cancelled: after the 60 s the window hears null and the request is over.
  s.os.script_screenshot_tool({.closes_after = 2s});
  ASSERT_EQ(s.start("chat-1"), "null");
  s.advance(1, 61s);
  s.run_waits_to_end();
  EXPECT_EQ(s.events("chat-1"), std::vector<std::string>{"null"});
  EXPECT_EQ(s.take("chat-1", 1), kExpired);

  // The chord cannot be sent: rejected with its text, nothing pending, no thread.
  s.os.faults().fail(sim::Op::SendInput, {.code = 5});
  EXPECT_EQ(s.start("chat-2"),
            "rejected: Shift key-down failed: SendInput sent 0 of 6 input events: OSError(5): Access is denied.");
  EXPECT_FALSE(s.pending());
  EXPECT_EQ(s.take("chat-2", 2), kExpired);
  EXPECT_TRUE(s.events("chat-2").empty());
}

TEST(SystemScreenshotRequests, AnEndForAnotherRequestIsDroppedAndNoImageEndsWithNull) {
  ScreenshotApp s;
  ASSERT_TRUE(capture::set_pending_system_screenshot(*s.state, 5, "chat-1"));
  capture::finish_system_screenshot(s.app(), 6, "chat-1", shots::png_of(shots::picture(1, 1)));
  EXPECT_TRUE(s.events("chat-1").empty());
  EXPECT_EQ(s.pending()->request_id, 5u);
  capture::finish_system_screenshot(s.app(), 5, "chat-2", std::nullopt);
  EXPECT_TRUE(s.events("chat-2").empty());
  capture::finish_system_screenshot(s.app(), 5, "chat-1", std::nullopt);
  EXPECT_EQ(s.events("chat-1"), std::vector<std::string>{"null"});
  EXPECT_FALSE(s.pending());
}

TEST(SystemScreenshotRequests, AReadyEventThatCannotBeSentDropsImageAndRequest) {
  ScreenshotApp s;
  ASSERT_TRUE(capture::set_pending_system_screenshot(*s.state, 1, "chat-1"));
  s.running->fake().fail("emit", "the page is gone");
  capture::finish_system_screenshot(s.app(), 1, "chat-1", shots::png_of(shots::picture(1, 1)));
  EXPECT_FALSE(s.pending());
  EXPECT_FALSE(s.image_stored());
  EXPECT_TRUE(s.events("chat-1").empty());
  EXPECT_EQ(s.take("chat-1", 1), kExpired);
}

TEST(SystemScreenshotRequests, TheCaptureThreadLeavesOtherMethodsToTheOverlaysSilently) {
  ScreenshotApp s;
  ASSERT_TRUE(capture::set_pending_system_screenshot(*s.state, 3, "chat-1"));
  capture::system_screenshot_capture_thread(s.app().handle(), "chat-1", 3, core::ScreenshotMethod::Cosmic);
  EXPECT_TRUE(s.os.input_log().empty());  // no key chord
  EXPECT_FALSE(s.pending());
  s.app().runtime().wait_idle();  // the overlay task ran (and failed: no monitors here)
  // No event of its own for the request; the failed overlays' null is the only one.
  EXPECT_EQ(s.events("chat-1"), std::vector<std::string>{"null"});

  // Auto: the keys and the wait in this thread; the image finishes the request.
  ASSERT_TRUE(capture::set_pending_system_screenshot(*s.state, 4, "chat-2"));
  s.tool_copies(shots::picture(2, 2), 1s);
  auto done = std::async(std::launch::async, [&] {
    capture::system_screenshot_capture_thread(s.app().handle(), "chat-2", 4, core::ScreenshotMethod::Auto);
  });
  s.advance(1, 1s);
  done.wait();
  EXPECT_EQ(s.events("chat-2"), std::vector<std::string>{R"({"requestId":4})"});
  EXPECT_EQ(s.peek("chat-2"), "4");
}

TEST(SystemScreenshotRequests, AThreadThatOutlivesTheApplicationTouchesNothing) {
  ScreenshotApp s;
  s.tool_copies(shots::picture(2, 2), 1s);
  ASSERT_EQ(s.start("chat-1"), "null");
  auto handle = s.app().handle();
  s.running.reset();  // the application ends while the thread waits
  EXPECT_FALSE(handle.with([](fw::App&) {}));
  s.advance(1, 1s);
  s.run_waits_to_end();
  // The image came, and nothing was stored or cleared: the thread dropped it.
  EXPECT_EQ(s.pending()->request_id, 1u);
  EXPECT_FALSE(s.image_stored());
}

TEST(SystemScreenshotRequests, PoisonedLocksAndAMissingStateAnswerTheirTexts) {
  struct Case {
    const char* name;
    bool pending;  // poison pending_system_screenshot, else finished_system_screenshot
    std::string start, peek, take;
  };
  const Case cases[] = {
      {"the request lock", true, kPoisoned, kPoisoned, kPoisoned},
      // take compares the request first: another request's take expires before the image lock.
      {"the image lock", false, kPoisoned, kPoisoned, kExpired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenshotApp s;
    if (c.pending)
      testing_support::poison(s.state->pending_system_screenshot);
    else
      testing_support::poison(s.state->finished_system_screenshot);
    EXPECT_EQ(s.start("chat-1"), c.start);
    EXPECT_TRUE(s.os.input_log().empty());  // no chord for a request that could not be recorded
    EXPECT_EQ(s.peek("chat-1"), c.peek);
    EXPECT_EQ(s.take("chat-1", 1), c.take);
    // The threads skip a poisoned lock: nothing is sent.
    capture::finish_system_screenshot(s.app(), 1, "chat-1", shots::png_of(shots::picture(1, 1)));
    EXPECT_TRUE(s.events("chat-1").empty());
  }
  // The image lock poisoned with a request pending: take reports it, a finish clears the request.
  ScreenshotApp s;
  ASSERT_TRUE(capture::set_pending_system_screenshot(*s.state, 9, "chat-1"));
  testing_support::poison(s.state->finished_system_screenshot);
  EXPECT_EQ(s.take("chat-1", 9), kPoisoned);
  capture::finish_system_screenshot(s.app(), 9, "chat-1", shots::png_of(shots::picture(1, 1)));
  EXPECT_FALSE(s.pending());
  EXPECT_TRUE(s.events("chat-1").empty());

  ScreenshotApp missing(false);
  for (const auto& command : {"start_system_screenshot", "peek_system_screenshot"})
    EXPECT_EQ(missing.call("chat-1", command), "rejected: AppState fehlt");
  EXPECT_EQ(missing.take("chat-1", 1), "rejected: AppState fehlt");
}

}  // namespace
