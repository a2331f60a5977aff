/*
 * Drives the region screenshot commands on a simulated desktop and checks the command's answer,
 * the requests that reached the worker channel and the events the pages received. Window requests
 * stay queued until `run_worker` carries them out, so a test must call it before it relies on
 * overlay windows. The prepared images and the requester live in the shared AppState, which some
 * tests set or poison directly. The last tests start the same selection through the fallback,
 * where a failure shows up as an event and a diagnostic record instead of an answer.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/recorded_diagnostics.hpp"
#include "capture/overlay_fallback.hpp"
#include "capture/overlays.hpp"
#include "capture/screen_desktop.hpp"
#include "core/window_actions.hpp"
#include "support/poison.hpp"
#include "util/channel.hpp"

using namespace ruva;
using testing_support::answer_text;
namespace action = core::window_action;

namespace {

constexpr const char* kEvent = "screenshot-region-selected";

// Two small monitors, 64 × 48 at (0, 0) at scale 1.0 and 96 × 72 at (-96, 0) at scale 1.5, and the
// application with the lifecycle worker's channel at the test's end. `run_worker` plays the worker
// on the scripted backend: it builds and destroys the requested windows, so they show in its log.
class Overlays : public ::testing::Test {
 protected:
  Overlays() {
    desktop.os.add_monitor({.width = 64, .height = 48, .dpi = 96});
    // 144 DPI against the base of 96 is scale 1.5, so the logical size is 96 / 1.5 = 64 by 72 /
    // 1.5 = 48. The position is not scaled: the window request still carries x = -96.
    desktop.os.add_monitor({.x = -96, .width = 96, .height = 72, .dpi = 144});
    for (const char* label : {"chat-1", "chat-2"}) {
      fw::WindowConfig chat;
      chat.label = label;
      EXPECT_TRUE(app().create_window(chat));
      // Both chat pages listen from the start, so an event that reaches the wrong one shows up,
      // and an empty list really means that nothing was sent.
      running().listen(label, kEvent);
    }
  }

  // Not part of the constructor, so that a test can leave the sender out and see the dispatch
  // fail.
  void connect_worker() {
    auto [tx, rx] = util::channel<core::WindowAction>();
    app().manage(std::make_shared<core::WindowActionSender>(core::WindowActionSender{tx, nullptr}));
    worker = std::move(rx);
  }

  // The requests the worker got since the last look, carried out.
  std::vector<std::string> run_worker() {
    std::vector<std::string> seen;
    // try_recv takes what is already queued and does not wait. Without connect_worker there is no
    // receiver and the result is simply empty.
    while (worker) {
      auto next = worker->try_recv();
      if (!next) break;
      if (auto* open = std::get_if<action::OpenOverlay>(&*next)) {
        seen.push_back(fmt::format("open {} {} at {},{} size {}x{}", open->label, open->overlay_id, open->x, open->y,
                                   open->width, open->height));
        fw::WindowConfig overlay;
        overlay.label = open->label;
        // The window has to exist afterwards: a later start requests only overlays whose window is
        // missing. Creating a label twice fails here.
        EXPECT_TRUE(app().create_window(overlay));
      } else if (auto* destroy = std::get_if<action::Destroy>(&*next)) {
        seen.push_back("destroy " + destroy->label);
        EXPECT_TRUE(app().destroy_window(destroy->label));
      } else {
        seen.push_back(core::window_action_name(*next));
      }
    }
    return seen;
  }

  // The payloads of the region events the page of `label` got so far.
  std::vector<std::string> region_events(const std::string& label) {
    // Reading does not drain the events, so expected lists grow over the course of a test.
    std::vector<std::string> payloads;
    for (const auto& e : running().events_of(label))
      if (e.event == kEvent) payloads.push_back(e.payload_json);
    return payloads;
  }

  // The first `*` takes the guard out of the lock result, the second reaches the value. The guard
  // is a temporary, so the lock is free again once the copy is made. A poisoned lock has no guard
  // to take.
  std::optional<core::Label> requester() { return **capture.state->overlay_requester.lock(); }
  fw::App& app() { return capture.app(); }
  testing_support::RunningApp& running() { return capture.running; }
  std::string call(const std::string& label, const std::string& command, const std::string& args = "{}") {
    return answer_text(capture.call(label, command, args));
  }
  // Empty bytes mean a raw answer without content. A rejection fails the test here, so tests that
  // expect one use `call`. The id is pasted into the JSON unescaped.
  std::vector<std::uint8_t> overlay_image(const std::string& as, const std::string& id) {
    auto reply = capture.call(as, "get_overlay_image", R"({"id":")" + id + R"("})");
    auto* raw = std::get_if<fw::RawPayload>(&reply);
    EXPECT_TRUE(raw) << answer_text(reply);
    return raw ? raw->bytes : std::vector<std::uint8_t>{};
  }

  // Declared first so that the simulated API is installed before the application is built and
  // outlives it.
  testing_support::ScreenDesktop desktop;
  testing_support::CaptureApp capture;
  std::optional<util::Receiver<core::WindowAction>> worker;
};

// Sizes here are physical pixels, unlike the logical ones in the window requests. The text is
// compared as a whole, so field order and the form `1.0` count too.
const std::string kGeometry = R"([{"id":"65537","x":0,"y":0,"width":64,"height":48,"scaleFactor":1.0},)"
                              R"({"id":"65539","x":-96,"y":0,"width":96,"height":72,"scaleFactor":1.5}])";

TEST_F(Overlays, OpenCapturesEveryMonitorAndRequestsItsWindowAtTheLogicalSize) {
  connect_worker();
  EXPECT_EQ(call("chat-1", "open_overlays"), kGeometry);
  EXPECT_EQ(run_worker(), (std::vector<std::string>{"open overlay-65537 65537 at 0,0 size 64x48",
                                                    "open overlay-65539 65539 at -96,0 size 64x48"}));
  EXPECT_EQ(requester(), "chat-1");
  EXPECT_TRUE(region_events("chat-1").empty());
  // Each overlay page gets its own monitor's frozen image.
  auto image = testing_support::decode_png(overlay_image("overlay-65539", "65539"));
  // The physical width of the second monitor: the image is not scaled down to 64, and it is not
  // the first monitor's.
  EXPECT_EQ(image.width, 96u);
  EXPECT_EQ(call("chat-1", "show_prepared_overlays"), kGeometry);
}

TEST_F(Overlays, ShowingWithoutACaptureFailsAndKeepsTheRequester) {
  connect_worker();
  **capture.state->overlay_requester.lock() = "chat-2";
  // The missing capture is noticed before the requester is exchanged, which is why chat-2 stays
  // registered and is not told null.
  EXPECT_EQ(call("chat-1", "show_prepared_overlays"), "rejected: No prepared screenshots are available.");
  EXPECT_EQ(requester(), "chat-2");
  EXPECT_TRUE(region_events("chat-2").empty());
  EXPECT_TRUE(run_worker().empty());
}

TEST_F(Overlays, ANewStartTellsThePreviousRequesterNullAndOpensOnlyMissingWindows) {
  connect_worker();
  // The red value differs between the captures, 0x11 now and 0x22 later, so that a stale image can
  // be told from a new one.
  desktop.os.fill_screen(0, 0, 64, 48, {.r = 0x11, .a = 0xff});
  ASSERT_EQ(call("chat-1", "open_overlays"), kGeometry);
  ASSERT_EQ(run_worker().size(), 2u);

  // The same window again: told null itself, then the requester again; nothing opens twice.
  ASSERT_EQ(call("chat-1", "open_overlays"), kGeometry);
  EXPECT_EQ(region_events("chat-1"), std::vector<std::string>{"null"});
  EXPECT_EQ(requester(), "chat-1");
  EXPECT_TRUE(run_worker().empty());

  // Another window while the first selection runs: the first is told null, the overlays stay,
  // and the images are the new captures.
  ASSERT_TRUE(app().destroy_window("overlay-65539"));  // one overlay closed meanwhile
  desktop.os.fill_screen(0, 0, 64, 48, {.r = 0x22, .a = 0xff});
  ASSERT_EQ(call("chat-2", "open_overlays"), kGeometry);
  // One null from its own restart and one from chat-2's start.
  EXPECT_EQ(region_events("chat-1"), (std::vector<std::string>{"null", "null"}));
  EXPECT_TRUE(region_events("chat-2").empty());
  EXPECT_EQ(requester(), "chat-2");
  EXPECT_EQ(run_worker(), std::vector<std::string>{"open overlay-65539 65539 at -96,0 size 64x48"});
  auto image = testing_support::decode_png(overlay_image("overlay-65537", "65537"));
  EXPECT_EQ(testing_support::rgba_at(image, 5, 5)[0], 0x22);
}

TEST_F(Overlays, AReportedRegionClosesTheOverlaysAndReachesTheRequesterOnce) {
  struct Row {
    const char* args;
    // The event's JSON text, so a string keeps its quotes. An explicit null and a missing argument
    // give the same payload.
    const char* payload;
  } rows[] = {{R"({"pngBase64":"iVBORw0KGgo="})", R"("iVBORw0KGgo=")"}, {R"({"pngBase64":null})", "null"}, {"{}", "null"}};
  connect_worker();
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    ASSERT_EQ(call("chat-1", "open_overlays"), kGeometry);
    // Creates the overlays again, which the previous round destroyed, and empties the queue so
    // that the later look sees just the destroy requests.
    run_worker();
    EXPECT_EQ(call("overlay-65537", "report_region", row.args), "null");
    expected.push_back(row.payload);
    EXPECT_EQ(region_events("chat-1"), expected) << row.args;
    // The report takes the requester out. If it stayed, the next round's start would add an extra
    // null to the events.
    EXPECT_EQ(requester(), std::nullopt);
    EXPECT_EQ(run_worker(), (std::vector<std::string>{"destroy overlay-65537", "destroy overlay-65539"}));
    EXPECT_TRUE(overlay_image("overlay-65537", "65537").empty());  // the images are gone

    // A second report has nobody to tell.
    EXPECT_EQ(call("overlay-65537", "report_region", row.args), "null");
    EXPECT_EQ(region_events("chat-1"), expected);
  }
  // The gate goes by the caller's label, and this command is open to overlay labels alone.
  EXPECT_EQ(call("chat-1", "report_region", "{}"),
            "rejected: Fenster-Gate: chat-1 darf diesen Command nicht aufrufen (OverlayOnly)");
}

TEST_F(Overlays, ARequesterClosedBeforeTheReportStillGetsItsEventAddressedToItsLabel) {
  connect_worker();
  ASSERT_EQ(call("chat-1", "open_overlays"), kGeometry);
  run_worker();
  ASSERT_TRUE(app().destroy_window("chat-1"));
  // chat-2 hears any window's region events, "main" only its own.
  ASSERT_EQ(answer_text(capture.call("chat-2", "plugin:event|listen",
                                     R"({"event":"screenshot-region-selected","target":{"kind":"Any"}})")),
            "null");
  running().listen("main", kEvent);
  EXPECT_EQ(call("overlay-65539", "report_region", R"({"pngBase64":"abc"})"), "null");
  EXPECT_EQ(region_events("chat-2"), std::vector<std::string>{R"("abc")"});
  // Silence here shows that the event kept the closed window's label as its target and did not go
  // out to other windows.
  EXPECT_TRUE(region_events("main").empty());
}

TEST_F(Overlays, CloseAndCancelKeepTheRequesterAndLeaveNoImage) {
  connect_worker();
  ASSERT_EQ(call("chat-1", "open_overlays"), kGeometry);
  run_worker();
  EXPECT_EQ(call("overlay-65537", "close_overlays"), "null");
  EXPECT_EQ(run_worker(), (std::vector<std::string>{"destroy overlay-65537", "destroy overlay-65539"}));
  // Unlike a report, closing neither clears the requester nor sends an event.
  EXPECT_EQ(requester(), "chat-1");
  EXPECT_TRUE(overlay_image("overlay-65537", "65537").empty());
  EXPECT_TRUE(region_events("chat-1").empty());

  // Only the next start tells the kept requester null.
  ASSERT_EQ(call("chat-2", "prepare_overlays"), kGeometry);
  EXPECT_EQ(overlay_image("overlay-65537", "4711").size(), 0u);  // an id that is not prepared
  EXPECT_GT(overlay_image("overlay-65537", "65537").size(), 0u);
  EXPECT_EQ(call("chat-2", "cancel_prepared_overlays"), "null");
  EXPECT_TRUE(overlay_image("overlay-65537", "65537").empty());
  EXPECT_EQ(requester(), "chat-1");
  ASSERT_EQ(call("chat-2", "open_overlays"), kGeometry);
  EXPECT_EQ(region_events("chat-1"), std::vector<std::string>{"null"});
  // The open requests above were not carried out, so both calls find no overlay window and still
  // succeed.
  EXPECT_EQ(call("main", "close_overlays"), "null");
  EXPECT_EQ(call("chat-2", "close_overlays"), "null");
}

TEST_F(Overlays, ADispatchFailureGivesTheWorkersTextAndTheNewRequesterStays) {
  **capture.state->overlay_requester.lock() = "chat-2";
  // Without connect_worker no sender is managed. The requester is exchanged and the old one told
  // before the first dispatch, and the failure rolls neither back.
  EXPECT_EQ(call("chat-1", "open_overlays"), std::string("rejected: ") + core::kLifecycleWorkerMissing);
  EXPECT_EQ(requester(), "chat-1");
  EXPECT_EQ(region_events("chat-2"), std::vector<std::string>{"null"});
  EXPECT_GT(overlay_image("overlay-65537", "65537").size(), 0u);  // the captures stay prepared
}

TEST_F(Overlays, BrokenStateGivesEachOperationsOwnText) {
  connect_worker();
  // Prepared while the locks still work, so that the show below gets past the check for captures
  // and reaches the requester lock.
  ASSERT_EQ(call("chat-1", "prepare_overlays"), kGeometry);
  // A broken requester lock: nobody is told null, and setting the new one fails.
  testing_support::poison(capture.state->overlay_requester);
  EXPECT_EQ(call("chat-1", "show_prepared_overlays"), std::string("rejected: ") + util::kPoisonedLock);
  // The requester is set before any window is requested, so its failure leaves the worker without
  // work.
  EXPECT_TRUE(run_worker().empty());
  EXPECT_EQ(call("overlay-65537", "report_region", "{}"), "null");  // nobody to tell
  testing_support::poison(capture.state->prepared_screens);
  // This command words a poisoned lock in its own way, while the others pass on the shared text.
  EXPECT_EQ(call("overlay-65537", "get_overlay_image", R"({"id":"65537"})"), "rejected: State lock is poisoned");
  EXPECT_EQ(call("chat-1", "cancel_prepared_overlays"), std::string("rejected: ") + util::kPoisonedLock);
  EXPECT_EQ(call("chat-1", "prepare_overlays"), std::string("rejected: ") + util::kPoisonedLock);
}

TEST(OverlaysWithoutState, AnswerTheirTexts) {
  testing_support::ScreenDesktop desktop;
  desktop.small_monitors(1);
  testing_support::CaptureApp capture(false);
  // The labels are chosen to pass the gate, so the missing state is what answers. The image
  // command again has a text of its own.
  EXPECT_EQ(answer_text(capture.call("overlay-1", "get_overlay_image", R"({"id":"1"})")),
            "rejected: No AppState is registered.");
  EXPECT_EQ(answer_text(capture.call("chat-1", "show_prepared_overlays")), "rejected: AppState fehlt");
  EXPECT_EQ(answer_text(capture.call("chat-1", "open_overlays")), "rejected: AppState fehlt");
  EXPECT_EQ(answer_text(capture.call("overlay-1", "report_region", "{}")), "rejected: AppState fehlt");
}

// ---- the fallback for a capture window ----

TEST_F(Overlays, TheFallbackMakesTheCaptureWindowTheRequesterQuietly) {
  connect_worker();
  testing_support::RecordedDiagnostics log;
  **capture.state->overlay_requester.lock() = "chat-2";  // another window waits for a region
  capture::start_region_capture(app(), "chat-1");
  // The work goes on after start_region_capture returns, so the checks have to wait for the
  // runtime.
  app().runtime().wait_idle();
  EXPECT_EQ(requester(), "chat-1");
  EXPECT_EQ(region_events("chat-2"), std::vector<std::string>{"null"});
  EXPECT_TRUE(region_events("chat-1").empty());
  EXPECT_EQ(run_worker().size(), 2u);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(Overlays, AFailedFallbackRecordsOnceAndTellsTheWindowNull) {
  connect_worker();
  // Win32 error 5 comes back as an HRESULT in the record below: 0x80070000 | 5 = 0x80070005.
  desktop.os.faults().fail(win32::sim::Op::EnumDisplayMonitors, {.code = 5});
  testing_support::RecordedDiagnostics log;
  capture::start_region_capture(app(), "chat-1");
  app().runtime().wait_idle();
  EXPECT_EQ(region_events("chat-1"), std::vector<std::string>{"null"});
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["category"], "command");
  EXPECT_EQ(records[0]["level"], "error");
  EXPECT_EQ(records[0]["module"], "context");
  EXPECT_EQ(records[0]["message"], "region screenshot failed, overlay fallback failed");
  EXPECT_EQ(util::to_json_text(records[0]["fields"]),
            R"j({"durationMs":0,"name":"start_region_capture","status":{"error":"Access is denied. (0x80070005)"}})j");
  // The capture fails before a requester is set, so the null above went straight to the given
  // label.
  EXPECT_EQ(requester(), std::nullopt);
  EXPECT_TRUE(run_worker().empty());
}

TEST(OverlayFallback, WithoutAnyMonitorTheWindowIsToldNull) {
  testing_support::ScreenDesktop desktop;  // no monitor at all
  testing_support::CaptureApp capture;
  fw::WindowConfig chat;
  chat.label = "chat-1";
  ASSERT_TRUE(capture.app().create_window(chat));
  capture.running.listen("chat-1", kEvent);
  testing_support::RecordedDiagnostics log;
  // The direct call just returns the error. The single event and single record counted below both
  // come from start_region_capture.
  EXPECT_EQ(capture::overlay_fallback(capture.app(), "chat-1").error(), "No display was found.");
  capture::start_region_capture(capture.app(), "chat-1");
  capture.app().runtime().wait_idle();
  auto events = capture.running.events_of("chat-1");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, "null");
  auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["fields"]["status"]["error"], "No display was found.");
}

}  // namespace
