// The tray icon: its menu and tooltip, the menu's actions, and the debounced left click that
// starts a capture.
#include <gtest/gtest.h>

#include "app/recorded_diagnostics.hpp"
#include "app/tray.hpp"
#include "app/windows_harness.hpp"
#include "app/worker_inbox.hpp"
#include "util/clock.hpp"
#include "win32/system_settings.hpp"

using namespace ruva;
using namespace std::chrono_literals;

namespace {

// Fixture whose member order counts: the virtual clock is in force before the harness is built.
// The test holds the worker's receiving end, so requested window actions pile up as messages to
// inspect instead of being carried out.
struct Tray : testing::Test {
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  testing_support::RecordedDiagnostics diagnostics;
  testing_support::WindowsHarness h;
  util::Receiver<core::WindowAction> worker = h.connect_worker();

  // Takes the messages out, so each call returns just what arrived since the previous one.
  std::vector<std::string> sent() { return testing_support::drain_sent(worker); }
  // A default event is a completed left click, the one kind that starts a capture.
  void click(fw::TrayIconEvent event = {}) { app::on_tray_icon_event(h.app(), event); }
  // Drains the inbox as sent() does, so other messages that arrived with the captures are gone
  // afterwards.
  std::size_t captures() {
    std::size_t n = 0;
    for (const auto& s : sent()) n += s.find("capture=1") != std::string::npos;
    return n;
  }
};

TEST_F(Tray, TheIconHasItsTooltipAndThreeItemsWithTheMenuOnTheRightButtonOnly) {
  app::create_tray_icon(h.app());
  EXPECT_EQ(h.fake().operations().back(),
            R"(tray app.ruvadi.test (image) "Vexo" open=Open settings=Settings quit=Quit (menu on right click))");
  EXPECT_TRUE(diagnostics.records().empty());

  // The framework hands the menu's and the icon's events to the two handlers.
  ASSERT_TRUE(h.fake().activate_tray_item("quit"));
  ASSERT_TRUE(h.fake().send_tray_icon_event({}));
  // Lets the events that went through the backend be handled before the inbox is read.
  h.running.settle();
  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "exit");
  EXPECT_NE(requests[1].find("capture=1"), std::string::npos) << requests[1];
}

TEST_F(Tray, ACreationFailureIsOneWarningAndNothingElse) {
  // Without a tray host the icon cannot be made. The function returns nothing, so the failure
  // shows in the record and in the event that finds no icon below.
  h.fake().set_tray_host(false);
  app::create_tray_icon(h.app());
  auto records = diagnostics.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["category"], "startup");
  EXPECT_EQ(records[0]["level"], "warn");
  EXPECT_EQ(records[0]["module"], "tray");
  EXPECT_EQ(records[0]["message"], "tray icon could not be created");
  EXPECT_EQ(records[0]["fields"]["name"], "tray_icon");
  EXPECT_EQ(records[0]["fields"]["durationMs"], 0);
  EXPECT_NE(util::to_json_text(records[0]["fields"]).find("no tray host"), std::string::npos);
  EXPECT_FALSE(h.fake().send_tray_icon_event({}));
}

TEST_F(Tray, MenuItemsRunTheirActionsQuitEvenWithChatWindowsOpen) {
  fw::WindowConfig chat;
  chat.label = "chat-1";
  chat.visible = true;
  ASSERT_TRUE(h.app().create_window(chat));
  app::on_tray_menu_event(h.app(), "quit");
  EXPECT_EQ(sent(), std::vector<std::string>{"exit"});
  app::on_tray_menu_event(h.app(), "settings");
  auto settings = sent();
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_NE(settings[0].find("mode=settings"), std::string::npos) << settings[0];
  **h.state->last_chat_window.lock() = "chat-1";
  // The label stored above names the chat window used last, so "open" asks to show that one.
  app::on_tray_menu_event(h.app(), "open");
  EXPECT_EQ(sent(), std::vector<std::string>{"show chat-1"});
  // Item ids must match exactly: a capital letter, a trailing space, an empty id or the name of
  // the resulting action does nothing.
  for (auto other : {"Quit", "open ", "", "exit"}) app::on_tray_menu_event(h.app(), other);
  EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(Tray, OnlyALeftButtonReleaseStartsACapture) {
  using fw::MouseButton, fw::MouseButtonState, fw::TrayIconEventKind;
  fw::TrayIconEvent ignored[] = {
      {MouseButton::Right, MouseButtonState::Up, TrayIconEventKind::Click},
      {MouseButton::Middle, MouseButtonState::Up, TrayIconEventKind::Click},
      {MouseButton::Left, MouseButtonState::Down, TrayIconEventKind::Click},
      {MouseButton::Left, MouseButtonState::Up, TrayIconEventKind::DoubleClick},
      {MouseButton::Left, MouseButtonState::Up, TrayIconEventKind::Enter},
      {MouseButton::Left, MouseButtonState::Up, TrayIconEventKind::Move},
      {MouseButton::Left, MouseButtonState::Up, TrayIconEventKind::Leave},
  };
  for (const auto& e : ignored) click(e);
  EXPECT_EQ(sent(), std::vector<std::string>{});
  // The clock has not moved since the ignored events, yet this click counts, so those events do
  // not start the debounce interval either.
  click();
  EXPECT_EQ(captures(), 1u);
}

TEST_F(Tray, ClicksWithinTheLargerOfTheDoubleClickTimeAnd300MsStartOneCapture) {
  // `interval` is the larger of the double-click time and 300 ms: 200 gives 300, and 500 stays
  // 500. `apart` lies below it, so the second click falls into the first one's interval.
  struct Case {
    unsigned double_click_ms;
    std::chrono::milliseconds apart, interval;
  } cases[] = {{200, 250ms, 300ms}, {500, 400ms, 500ms}};
  EXPECT_EQ(win32::system_settings().GetDoubleClickTime(), 500u);  // the simulated desktop's default
  for (const auto& c : cases) {
    h.os.set_double_click_time(c.double_click_ms);
    clock.advance(1h);  // the previous case's clicks are long past
    click();
    clock.advance(c.apart);
    click();
    // Both clicks are counted together here, so 1 means that the second was dropped.
    EXPECT_EQ(captures(), 1u) << c.double_click_ms;
    // Every click restarts the interval, so one just short of it after the second is ignored too.
    clock.advance(c.interval - 1ms);
    // In the first case the clicks fall at 0, 250 and 549 ms. The third is far from the first but
    // just 299 ms after the second, so it is dropped too.
    click();
    EXPECT_EQ(captures(), 0u) << c.double_click_ms;
    // A click exactly one interval after the previous one counts again: in the first case 549 +
    // 300 = 849 ms.
    clock.advance(c.interval);
    click();
    EXPECT_EQ(captures(), 1u) << c.double_click_ms;
  }
}

}  // namespace
