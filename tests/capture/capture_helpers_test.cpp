/*
 * Checks three capture helpers: which capture options apply, which chat labels count as the
 * others, and how a request to destroy a window is queued. The option and destroy tests share a
 * pattern: they call the helper on a running app that manages nothing yet, then give the app the
 * state or sender that the helper looks for and call again. The order of calls inside each test
 * therefore matters.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "capture/capture_settings.hpp"
#include "capture/window_helpers.hpp"
#include "core/app_state.hpp"
#include "core/window_actions.hpp"
#include "fw/fake_app.hpp"
#include "support/poison.hpp"

using namespace ruva;

namespace {

// A field added to CaptureOptions has to be compared here too, or the option test no longer
// notices a wrong value in it.
bool same(const core::CaptureOptions& a, const core::CaptureOptions& b) {
  return a.capture_screenshot == b.capture_screenshot && a.file_selection_clipboard == b.file_selection_clipboard &&
         a.use_selected_text == b.use_selected_text && a.use_explorer_files == b.use_explorer_files &&
         a.screenshot_method == b.screenshot_method;
}

TEST(CaptureOptions, TheStoredOnesElseTheDefaultsAlsoWithoutStateOrWithABrokenLock) {
  const core::CaptureOptions defaults{true, false, true, true, core::ScreenshotMethod::System};
  testing_support::RunningApp running;
  EXPECT_TRUE(same(capture::current_capture_options(running.app()), defaults));  // no AppState
  auto state = std::make_shared<core::AppState>();
  running.app().manage(state);
  EXPECT_TRUE(same(capture::current_capture_options(running.app()), defaults));  // none stored

  // Each field differs from its default, so a helper that mixed a default into the stored options
  // fails the comparison.
  const core::CaptureOptions stored{false, true, false, false, core::ScreenshotMethod::Overlay};
  **state->capture_options.lock() = stored;
  EXPECT_TRUE(same(capture::current_capture_options(running.app()), stored));
  // The stored options were read back just before, so the defaults expected next can come from
  // nothing but the poisoned lock.
  testing_support::poison(state->capture_options);
  EXPECT_TRUE(same(capture::current_capture_options(running.app()), defaults));
}

TEST(CaptureWindows, OtherChatLabelsSkipTheExcludedShortAndForeignLabels) {
  // The prefix match minds case, so "Chat-3" drops out, while the bare prefix "chat-" stays in.
  // The order of the input is kept.
  std::vector<std::string> labels = {"main", "chat-", "chat-1", "overlay-1", "chat-2", "Chat-3", "chat-10"};
  std::vector<std::string> others;
  for (const auto& label : capture::other_chat_labels(labels, "chat-2")) others.push_back(label);
  EXPECT_EQ(others, (std::vector<std::string>{"chat-", "chat-1", "chat-10"}));
}

TEST(CaptureWindows, ADestroyGoesToTheWorkerOrAnswersWhyNot) {
  testing_support::RunningApp running;
  EXPECT_EQ(capture::queue_destroy_window(running.app(), "overlay-1").error(), core::kLifecycleWorkerMissing);
  // The test keeps the receiving end itself, so the queued action is still there for try_recv
  // right after the call.
  auto [tx, rx] = util::channel<core::WindowAction>();
  running.app().manage(std::make_shared<core::WindowActionSender>(core::WindowActionSender{tx, nullptr}));
  ASSERT_TRUE(capture::queue_destroy_window(running.app(), "overlay-1"));
  auto sent = rx.try_recv();
  ASSERT_TRUE(sent && std::holds_alternative<core::window_action::Destroy>(*sent));
  EXPECT_EQ(std::get<core::window_action::Destroy>(*sent).label, "overlay-1");
}

}  // namespace
