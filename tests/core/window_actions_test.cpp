/*
 * Checks the name and label each window action is recorded under, and the path an action takes
 * from a queue function through the managed sender to the channel's receiver. The second test
 * walks that path through three states in a fixed order: no sender managed, a live receiver, and a
 * receiver already destroyed.
 */
#include <gtest/gtest.h>

#include "core/window_actions.hpp"
#include "fw/fake_app.hpp"

using namespace ruva;

namespace {

using namespace core::window_action;

TEST(WindowActions, NamesAndLabelsAsRecordsShowThem) {
  struct Case {
    core::WindowAction action;
    const char* name;
    const char* label;
  } cases[] = {
      {Hide{"chat-1", true}, "hide", "chat-1"},       {Show{"chat-2"}, "show", "chat-2"},
      {Minimize{"chat-3"}, "minimize", "chat-3"},     {Destroy{"overlay-1"}, "destroy", "overlay-1"},
      {Open{7, "chat-4", "index.html", false}, "open", "chat-4"},
      {OpenOverlay{"overlay-2", "2", 0, 0, 10, 10}, "open-overlay", "overlay-2"},
      {Exit{}, "exit", "app"},
  };
  // EXPECT_STREQ compares the characters of the two names; EXPECT_EQ on two char pointers would
  // compare their addresses.
  for (const auto& c : cases) {
    EXPECT_STREQ(core::window_action_name(c.action), c.name);
    EXPECT_EQ(core::window_action_label(c.action), c.label);
  }
}

TEST(WindowActions, SendersReachTheWorkerOrSayWhyNot) {
  testing_support::RunningApp running;
  auto& app = running.app();
  EXPECT_EQ(core::queue_show_window(app, "chat-1").error(), core::kLifecycleWorkerMissing);

  auto [tx, rx] = util::channel<core::WindowAction>();
  std::vector<std::string> lost;
  // Until this sender is managed, the queue functions answer that the worker is missing.
  app.manage(std::make_shared<core::WindowActionSender>(core::WindowActionSender{
      tx, [&](const core::WindowAction& a) { lost.push_back(core::window_action_name(a)); }}));
  ASSERT_TRUE(core::queue_hide_window(app, "chat-1", true));
  ASSERT_TRUE(core::queue_show_window(app, "chat-2"));
  // try_recv does not wait, so both actions must already be in the channel, in the order they were
  // queued.
  auto first = rx.try_recv();
  ASSERT_TRUE(first && std::holds_alternative<Hide>(*first));
  EXPECT_TRUE(std::get<Hide>(*first).keep_for_resume);
  auto second = rx.try_recv();
  ASSERT_TRUE(second && std::holds_alternative<Show>(*second));
  EXPECT_EQ(std::get<Show>(*second).label, "chat-2");

  { auto gone = std::move(rx); }  // the worker ended
  EXPECT_EQ(core::dispatch_window_action(app, Destroy{"chat-3"}).error(), core::kLifecycleWorkerGone);
  // The failed send reports twice, to the caller and to the callback. The single entry also shows
  // that the two delivered actions did not reach the callback.
  EXPECT_EQ(lost, std::vector<std::string>{"destroy"});
}

}  // namespace
