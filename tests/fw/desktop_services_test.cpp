// Desktop services through the App: notifications in the product's name, the tray, and the
// dialog component.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fw/desktop/dialogs.hpp"
#include "fw/fake_app.hpp"

using namespace ruva;

using testing_support::RunningApp;

namespace {

TEST(Notifications, AreSentInTheNameOfTheProductFromTheContext) {
  auto context = testing_support::context_with_main_window();
  context.product_name = "Vexo Desk";
  // The name has to be in the context before this line, since the app is built from it in the
  // constructor.
  RunningApp running({}, {}, context);
  ASSERT_TRUE(running.app().show_notification("Transcript ready", "3 pages"));
  auto shown = running.fake().notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app_name, "Vexo Desk");
  EXPECT_EQ(shown[0].title, "Transcript ready");
  EXPECT_EQ(shown[0].body, "3 pages");
}

TEST(Tray, ItsMenuItemsReachTheHandlerOnTheLoopThread) {
  // Written on the loop thread during Ready. The RunningApp constructor returns only after that
  // callback ran, so the test can read it afterwards without a lock.
  std::thread::id loop_thread;
  RunningApp running({}, [&](fw::App&, const fw::RunEvent& e) {
    if (e.kind == fw::RunEventKind::Ready) loop_thread = std::this_thread::get_id();
  });
  // A promise takes one value only, so the handler may run just once here; the unknown item below
  // must not reach it.
  std::promise<std::pair<std::string, std::thread::id>> clicked;
  fw::TrayConfig tray{"ruva", "ruva-di", "Ruva DI", {{"show", "Show"}, {"quit", "Quit"}}};
  ASSERT_TRUE(running.app().create_tray(tray, [&](const std::string& id) {
    clicked.set_value({id, std::this_thread::get_id()});
  }));
  EXPECT_EQ(running.fake().operations().back(), R"(tray ruva ruva-di "Ruva DI" show=Show quit=Quit)");

  // An id that is not in the menu is refused.
  EXPECT_FALSE(running.fake().activate_tray_item("settings"));
  ASSERT_TRUE(running.fake().activate_tray_item("quit"));
  // Blocks until the handler has run, so the id and thread are complete when they are compared.
  auto [id, thread] = clicked.get_future().get();
  EXPECT_EQ(id, "quit");
  EXPECT_EQ(thread, loop_thread);
}

TEST(Tray, WithoutATrayHostCreationFailsSoft) {
  RunningApp running;
  running.fake().set_tray_host(false);
  auto made = running.app().create_tray(fw::TrayConfig{"ruva", "ruva-di", "Ruva DI", {{"quit", "Quit"}}}, {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "no tray host");
  // The failed creation must leave no tray behind that could still take a click.
  EXPECT_FALSE(running.fake().activate_tray_item("quit"));
  EXPECT_TRUE(running.app().window("main"));  // the program goes on
}

class DialogService : public ::testing::Test {
 protected:
  // Declared before `dialogs` because members are initialized in order: the component must be
  // registered and the app built before its state can be looked up.
  RunningApp running{[](fw::Builder& b) { b.component(fw::dialog_component()); }};
  std::shared_ptr<fw::Dialogs> dialogs = running.app().state<fw::Dialogs>();
};

TEST_F(DialogService, AnswersThePickedPathsOrNothingWhenCancelled) {
  ASSERT_TRUE(dialogs);
  running.fake().set_pick_answer(fw::PickedPaths{{"/home/u/a.pdf", "/home/u/b.png"}});
  auto picked = dialogs->pick(fw::PickOptions{"Attach", false, true});
  // Two levels are checked: the outer result says whether the dialog worked, the inner one whether
  // something was picked.
  ASSERT_TRUE(picked && *picked);
  EXPECT_EQ(**picked, (std::vector<std::string>{"/home/u/a.pdf", "/home/u/b.png"}));

  // An empty list of paths stands for a cancelled dialog, which is a success without a value, not
  // an error.
  running.fake().set_pick_answer(fw::PickedPaths{});
  auto cancelled = dialogs->pick(fw::PickOptions{"Folder", true, false});
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(*cancelled);

  running.fake().set_pick_answer(util::fail("no file dialog available"));
  auto failed = dialogs->pick(fw::PickOptions{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no file dialog available");
  // The last three log entries show how the options were read: `false, true` gave "files", `true,
  // false` gave "folder", and the defaults gave a single "file" without a title.
  auto ops = running.fake().operations();
  EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
            (std::vector<std::string>{R"(pick files titled "Attach")", R"(pick folder titled "Folder")", "pick file"}));
}

TEST_F(DialogService, RefusesASecondDialogWhileOneIsOpen) {
  running.fake().set_pick_answer(fw::PickedPaths{{"/a"}});
  // The outer optional stays empty if the nested call never ran, which keeps that case apart from
  // a refusal.
  std::optional<util::Result<fw::PickedPaths>> nested;
  // The second pick has to start inside the first one; two picks in a row would never overlap.
  running.fake().while_picking([&] { nested = dialogs->pick(fw::PickOptions{}); });
  auto first = dialogs->pick(fw::PickOptions{});
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(nested);
  ASSERT_FALSE(*nested);
  EXPECT_EQ(nested->error(), "a file dialog is already open");
  // Once it closed, the next one opens.
  EXPECT_TRUE(dialogs->pick(fw::PickOptions{}));
}

}  // namespace
