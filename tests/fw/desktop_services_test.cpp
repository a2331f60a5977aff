// Desktop services through the App: notifications in the product's name, and the tray.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fw/fake_app.hpp"

using namespace ruva;

using testing_support::RunningApp;

namespace {

TEST(Notifications, AreSentInTheNameOfTheProductFromTheContext) {
  auto context = testing_support::context_with_main_window();
  context.product_name = "Vexo Desk";
  RunningApp running({}, {}, context);
  ASSERT_TRUE(running.app().show_notification("Transcript ready", "3 pages"));
  auto shown = running.fake().notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].app_name, "Vexo Desk");
  EXPECT_EQ(shown[0].title, "Transcript ready");
  EXPECT_EQ(shown[0].body, "3 pages");
}

TEST(Tray, ItsMenuItemsReachTheHandlerOnTheLoopThread) {
  std::thread::id loop_thread;
  RunningApp running({}, [&](fw::App&, const fw::RunEvent& e) {
    if (e.kind == fw::RunEventKind::Ready) loop_thread = std::this_thread::get_id();
  });
  std::promise<std::pair<std::string, std::thread::id>> clicked;
  fw::TrayConfig tray{"ruva", "ruva-di", "Ruva DI", {{"show", "Show"}, {"quit", "Quit"}}};
  ASSERT_TRUE(running.app().create_tray(tray, [&](const std::string& id) {
    clicked.set_value({id, std::this_thread::get_id()});
  }));
  EXPECT_EQ(running.fake().operations().back(), R"(tray ruva ruva-di "Ruva DI" show quit)");

  EXPECT_FALSE(running.fake().activate_tray_item("settings"));
  ASSERT_TRUE(running.fake().activate_tray_item("quit"));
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
  EXPECT_FALSE(running.fake().activate_tray_item("quit"));
  EXPECT_TRUE(running.app().window("main"));  // the program goes on
}

}  // namespace
