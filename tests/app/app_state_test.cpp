#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "fw/fake_app.hpp"

using namespace ruva;

namespace {

template <class T>
bool empty_field(util::Guarded<T>& field) {
  auto guard = field.lock();
  if (!guard) return false;
  if constexpr (requires { (*guard)->empty(); })
    return (*guard)->empty();
  else
    return !(*guard)->has_value();
}

TEST(AppState, EveryFieldStartsInItsInitialState) {
  core::AppState s;
  EXPECT_TRUE(empty_field(s.shortcut_recording_owner));
  EXPECT_TRUE(empty_field(s.window_targets));
  EXPECT_TRUE(empty_field(s.prepared_screens));
  EXPECT_TRUE(empty_field(s.pending_system_screenshot));
  EXPECT_TRUE(empty_field(s.finished_system_screenshot));
  EXPECT_TRUE(empty_field(s.overlay_requester));
  EXPECT_TRUE(empty_field(s.last_chat_window));
  EXPECT_TRUE(empty_field(s.awaiting_focus_window));
  EXPECT_TRUE(empty_field(s.pending_hotkey_events));
  EXPECT_TRUE(empty_field(s.pending_startups));
  EXPECT_TRUE(empty_field(s.capture_outcomes));
  EXPECT_TRUE(empty_field(s.credential_cache));
  EXPECT_TRUE(empty_field(s.pending_logins));
  EXPECT_TRUE(empty_field(s.pending_account_switch));
  EXPECT_TRUE(empty_field(s.reported_main_shortcuts));
  EXPECT_TRUE(empty_field(s.main_shortcut_accelerators));
  EXPECT_TRUE(empty_field(s.hotkey_last_trigger));
  EXPECT_TRUE(empty_field(s.pending_deep_links));
  EXPECT_TRUE(empty_field(s.session_owners));
  EXPECT_TRUE(empty_field(s.window_sessions));
  EXPECT_TRUE(empty_field(s.window_claim_orders));
  EXPECT_TRUE(empty_field(s.read_tickets));
  EXPECT_TRUE(empty_field(s.text_actions));
  EXPECT_TRUE(empty_field(s.registered_chip_accelerators));
  EXPECT_TRUE(empty_field(s.capture_options));
  EXPECT_EQ(**s.shortcut_registration_state.lock(), 255);
  EXPECT_EQ(s.next_screenshot_request_id.load(), 0u);
  EXPECT_FALSE(s.quit_on_last_chat_close.load());
  EXPECT_FALSE(s.chat_always_on_top.load());
  // Counters hand out the incremented value: the first chat window is "chat-1", the first event 1.
  EXPECT_EQ(++s.chat_window_counter, 1u);
  EXPECT_EQ(++s.hotkey_event_sequence, 1u);
}

TEST(AppState, LookupAnswersNothingOrStopsWhenMissing) {
  testing_support::RunningApp running;
  EXPECT_EQ(core::app_state_get(running.app()), nullptr);
  EXPECT_STREQ(core::kAppStateMissing, "AppState fehlt");
  EXPECT_EXIT(core::app_state_expect(running.app()), testing::ExitedWithCode(101), "AppState fehlt");

  auto state = std::make_shared<core::AppState>();
  ASSERT_TRUE(running.app().manage(state));
  EXPECT_EQ(core::app_state_get(running.app()), state);
  EXPECT_EQ(core::app_state_expect(running.app()), state);
}

}  // namespace
