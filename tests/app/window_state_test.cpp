/*
 * Checks that forgetting one window clears its entries from the shared AppState and leaves its
 * neighbours' alone. The fixture fills the same eight maps for two windows, a test calls
 * forget_window_state on the app that manages this state, and records_of then lists which maps
 * still name a label. Single-slot fields such as the last chat window are set by the test that
 * needs them. A poisoned lock shows up in the list as well, so skipped records can be told from
 * cleared ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/window_state.hpp"
#include "capture/system_screenshot.hpp"
#include "core/app_state.hpp"
#include "fw/fake_app.hpp"
#include "support/poison.hpp"

using namespace ruva;

namespace {

using testing_support::poison;

// Every per-window record for two windows, chat-1 and chat-2.
struct TwoWindows : testing::Test {
  testing_support::RunningApp running;
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();

  void SetUp() override {
    running.app().manage(state);
    for (const char* label : {"chat-1", "chat-2"}) {
      // session_owners runs the other way round, from session to label, so chat-1 is found there
      // under the key s-chat-1.
      std::string session = std::string("s-") + label;
      (**state->session_owners.lock())[session] = label;
      (**state->window_sessions.lock())[label] = session;
      (**state->window_claim_orders.lock())[label] = core::ClaimOrder{"page", 1};
      (**state->window_targets.lock())[label] = 0x100;
      (**state->pending_hotkey_events.lock())[label] = 7;
      (**state->pending_startups.lock())[label] = "text";
      (**state->text_actions.lock())[label] = core::TextAction{.kind = 1};
    }
    // This guard stays held to the end of SetUp, unlike the locks above, which are released with
    // each statement. Three sequences for chat-1 check that every outcome of a window goes, not
    // just one; chat-10 shares the prefix chat-1 and would vanish if labels were matched by
    // prefix.
    auto outcomes = state->capture_outcomes.lock();
    for (std::uint64_t seq : {1, 2, 3}) (**outcomes)[{"chat-1", seq}] = core::outcome::Reveal{};
    (**outcomes)[{"chat-2", 1}] = core::outcome::Reveal{};
    (**outcomes)[{"chat-10", 1}] = core::outcome::Reveal{};
  }

  // Which maps still hold an entry for `label` (a poisoned map cannot be read and says so).
  std::vector<std::string> records_of(const std::string& label) {
    std::vector<std::string> held;
    // Locks one field at a time and drops the guard on return. A failed lock is reported under the
    // name plus (poisoned) instead of being read.
    auto note = [&](auto& field, const char* name, auto has) {
      auto guard = field.lock();
      if (!guard) held.push_back(std::string(name) + " (poisoned)");
      else if (has(**guard)) held.push_back(name);
    };
    auto by_label = [&](const auto& map) { return map.contains(label); };
    note(state->session_owners, "session_owners", [&](const auto& m) { return m.contains("s-" + label); });
    note(state->window_sessions, "window_sessions", by_label);
    note(state->window_claim_orders, "window_claim_orders", by_label);
    note(state->window_targets, "window_targets", by_label);
    note(state->pending_hotkey_events, "pending_hotkey_events", by_label);
    note(state->pending_startups, "pending_startups", by_label);
    note(state->text_actions, "text_actions", by_label);
    // Outcomes are keyed by label and sequence together, so finding a label means looking through
    // the keys; one match is enough.
    note(state->capture_outcomes, "capture_outcomes",
         [&](const auto& m) { return std::ranges::any_of(m, [&](const auto& e) { return e.first.first == label; }); });
    return held;
  }
};

// Vectors compare in order, so this list must follow the order of the note calls in records_of.
const std::vector<std::string> kAllRecords = {"session_owners",        "window_sessions",  "window_claim_orders",
                                              "window_targets",        "pending_hotkey_events",
                                              "pending_startups",      "text_actions",     "capture_outcomes"};

TEST_F(TwoWindows, ForgettingOneWindowRemovesOnlyItsRecords) {
  **state->awaiting_focus_window.lock() = "chat-1";
  **state->last_chat_window.lock() = "chat-2";
  **state->pending_system_screenshot.lock() = core::PendingSystemScreenshot{4, "chat-2"};
  **state->finished_system_screenshot.lock() = core::FinishedSystemScreenshot{"chat-2", {0x89, 'P'}, 3};

  app::forget_window_state(running.app(), "chat-1");
  EXPECT_EQ(records_of("chat-1"), std::vector<std::string>{});
  EXPECT_EQ(records_of("chat-2"), kAllRecords);
  EXPECT_TRUE((**state->capture_outcomes.lock()).contains({"chat-10", 1}));  // labels compare whole
  EXPECT_EQ(**state->awaiting_focus_window.lock(), std::nullopt);
  EXPECT_EQ(**state->last_chat_window.lock(), "chat-2");
  // Another window's screenshot, pending and finished, stays.
  EXPECT_TRUE((**state->pending_system_screenshot.lock()).has_value());
  EXPECT_TRUE((**state->finished_system_screenshot.lock()).has_value());

  // Now the slots that name chat-2 are cleared too, which shows that the first call kept them
  // because of their label.
  app::forget_window_state(running.app(), "chat-2");
  EXPECT_EQ(**state->last_chat_window.lock(), std::nullopt);
  EXPECT_FALSE((**state->pending_system_screenshot.lock()).has_value());
  EXPECT_FALSE((**state->finished_system_screenshot.lock()).has_value());
}

TEST_F(TwoWindows, AScreenshotArrivingForAForgottenWindowIsDroppedWithoutAnEvent) {
  fw::WindowConfig chat;
  chat.label = "chat-2";
  ASSERT_TRUE(running.app().create_window(chat));
  running.listen("chat-2", "screenshot-region-selected");
  ASSERT_TRUE(capture::set_pending_system_screenshot(*state, 1, "chat-2"));  // its thread waits
  app::forget_window_state(running.app(), "chat-2");
  EXPECT_FALSE((**state->pending_system_screenshot.lock()).has_value());
  // The waiting thread's image comes late and finds no request.
  capture::finish_system_screenshot(running.app(), 1, "chat-2", std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
  EXPECT_FALSE((**state->finished_system_screenshot.lock()).has_value());
  EXPECT_TRUE(running.events_of("chat-2").empty());
  // A request still pending would have heard its end.
  ASSERT_TRUE(capture::set_pending_system_screenshot(*state, 2, "chat-2"));
  capture::finish_system_screenshot(running.app(), 2, "chat-2", std::nullopt);
  // Exactly one event: the dropped image of request 1 added none, and a missing image for the
  // pending request 2 is sent as null.
  ASSERT_EQ(running.events_of("chat-2").size(), 1u);
  EXPECT_EQ(running.events_of("chat-2")[0].payload_json, "null");
}

TEST_F(TwoWindows, APoisonedRecordIsSkippedAndTheOthersStillGo) {
  poison(state->window_targets);
  poison(state->window_claim_orders);  // the ownership maps then stay as they are, all three
  app::forget_window_state(running.app(), "chat-1");
  // What is absent matters: pending_hotkey_events, pending_startups, text_actions and
  // capture_outcomes were cleared although the two poisoned maps could not be. session_owners and
  // window_sessions remain because they change only together with window_claim_orders.
  EXPECT_EQ(records_of("chat-1"), (std::vector<std::string>{"session_owners", "window_sessions",
                                                            "window_claim_orders (poisoned)",
                                                            "window_targets (poisoned)"}));
}

}  // namespace
