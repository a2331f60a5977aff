#include <gtest/gtest.h>
#include <pthread.h>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "fw/fake/fake_backend.hpp"
#include "util/panic.hpp"

namespace {

TEST(Run, RegistersEverythingInItsFixedOrder) {
  fw::Builder builder(std::make_unique<fw::fake::FakeBackend>());
  app::assemble(builder);
  EXPECT_EQ(builder.registrations(), (std::vector<std::string>{
                                         "component single-instance",
                                         "component store",
                                         "component global-shortcut",
                                         "component http",
                                         "component deep-link",
                                         "component process",
                                         "component updater",
                                         "component vexo-context-menu",
                                         "state AppState",
                                         "drag-drop listener",
                                         "invoke handler",
                                         "setup hook",
                                         "window-event listener",
                                     }));
}

TEST(Run, ASecondAppStateRegistrationStopsTheProgram) {
  EXPECT_EXIT(
      {
        fw::Builder builder(std::make_unique<fw::fake::FakeBackend>());
        app::assemble(builder);
        app::assemble(builder);
      },
      testing::ExitedWithCode(101), "AppState is already registered");
}

TEST(Run, TheContextIsEvaluatedOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  auto main_thread = pthread_self();
  auto context = app::evaluate_generated_context([&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    other_thread = !pthread_equal(pthread_self(), main_thread);
    return app::generated_context();
  });
  EXPECT_EQ(stack, 8'388'608u);
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(context.product_name, "Ruva DI");
  ASSERT_EQ(context.windows.size(), 1u);
  EXPECT_EQ(context.windows[0].label, "main");
  EXPECT_FALSE(context.windows[0].visible);
  EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"ruvadi"});
  EXPECT_EQ(context.content_security_policy.rfind("default-src 'self'; img-src 'self'", 0), 0u);
}

TEST(Run, APanickingContextEndsTheProcessWith101AndALineOnStderr) {
  EXPECT_EXIT(app::evaluate_generated_context([]() -> fw::Context { util::panic("bad literal"); }),
              testing::ExitedWithCode(101), "generated application context panicked during creation");
}

}  // namespace
