/*
 * Checks how the whole program is put together and which failures at start-up end it. Registration
 * order and the generated context are inspected in the test process itself. Whatever ends the
 * process runs as a death test in a child, where the exit code and the text on stderr are the
 * result: 101 for a panic or a failed setup, 0 for a clean run. Those children that start the
 * program use a simulated desktop whose folders lie under a root named after the process id, so
 * that parallel runs do not meet.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "fw/headless/headless_backend.hpp"
#include "fw/fake_app.hpp"
#include "sessions/session_db.hpp"
#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/logger.hpp"
#include "support/program_desktop.hpp"
#include "win32/sim/simwin.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

using namespace ruva;
namespace diagnostics = ruva::system::diagnostics;

namespace {

TEST(Run, RegistersEverythingInItsFixedOrder) {
  fw::Builder builder(std::make_unique<fw::headless::HeadlessBackend>());
  app::assemble(builder);
  // The whole list is compared, so an added, missing or moved registration fails here. A
  // deliberate change in assemble() needs the same change in this list.
  EXPECT_EQ(builder.registrations(), (std::vector<std::string>{
                                         "component single-instance",
                                         "component store",
                                         "component global-shortcut",
                                         "component http",
                                         "component deep-link",
                                         "component process",
                                         "component updater",
                                         "component vexo-context-menu",
                                         "component dialog",
                                         "state AppState",
                                         "state WindowOpener",
                                         "state ServiceAccess",
                                         "state LaterWrites",
                                         "drag-drop listener",
                                         "invoke handler",
                                         "setup hook",
                                         "window-event listener",
                                     }));
}

TEST(Run, ASecondAppStateRegistrationStopsTheProgram) {
  // The second assemble() repeats the components first, yet the message expected is about the
  // state: that is the registration that must not happen twice.
  EXPECT_EXIT(
      {
        fw::Builder builder(std::make_unique<fw::headless::HeadlessBackend>());
        app::assemble(builder);
        app::assemble(builder);
      },
      testing::ExitedWithCode(101), "AppState is already registered");
}

TEST(Run, TheContextIsEvaluatedOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  const auto main_thread = std::this_thread::get_id();
  // The callback writes to this test's locals from another thread. That works because the call
  // returns the context the callback made, so the callback is done before the locals are read.
  auto context = app::evaluate_generated_context([&] {
    stack = util::current_thread_stack_size();
    other_thread = std::this_thread::get_id() != main_thread;
    return app::generated_context();
  });
  // 8 * 1024 * 1024 = 8,388,608 bytes.
  EXPECT_EQ(stack, 8'388'608u);
  EXPECT_TRUE(other_thread);
  EXPECT_EQ(context.product_name, "Ruva DI");
  ASSERT_EQ(context.windows.size(), 1u);
  EXPECT_EQ(context.windows[0].label, "main");
  // The main window is configured hidden; the full run below checks that it also starts that way.
  EXPECT_FALSE(context.windows[0].visible);
  EXPECT_EQ(context.deep_link_schemes, std::vector<std::string>{"ruvadi"});
  // Only the beginning of the policy is fixed here: rfind from position 0 gives 0 exactly when the
  // text starts with these words.
  EXPECT_EQ(context.content_security_policy.rfind("default-src 'self'; img-src 'self'", 0), 0u);
}

TEST(Run, APanickingContextEndsTheProcessWith101AndALineOnStderr) {
  // The return type is spelled out because the body never returns a value; it would otherwise be
  // deduced as void and not fit a callback that makes a context. The panic must end the whole
  // process, not just the evaluating thread.
  EXPECT_EXIT(app::evaluate_generated_context([]() -> fw::Context { util::panic("bad literal"); }),
              testing::ExitedWithCode(101), "generated application context panicked during creation");
}

}  // namespace

namespace {

// The whole assembled program on the headless backend, in a child process so that its process-wide
// pieces (logger, panic hook, watcher threads) stay out of the other tests.
TEST(Run, TheAssembledProgramRunsItsSetupServesCommandsAndExitsCleanly) {
  auto root = std::filesystem::temp_directory_path() / ("ruva-spine-" + std::to_string(::getpid()));
  EXPECT_EXIT(
      {
        win32::sim::SimWin os;
        testing_support::prepare_program_desktop(os, root);
        win32::ScopedApi use(os);
        int exit_code;
        std::string failures;
        auto check = [&](bool ok, const char* what) {
          // Failures are collected as text because a failed EXPECT in the child would not be
          // reported by the parent. They go to stderr at the end and turn the exit code into 1,
          // which fails the outer expectation.
          if (!ok) failures += std::string(what) + "\n";
        };
        {
          testing_support::RunningApp running([](fw::Builder& b) { app::assemble(b); }, {}, app::generated_context());
          auto main = running.app().window("main");
          check(main && !main->visible, "the hidden main window exists");
          auto logger = diagnostics::diagnostics_state_get(running.app());
          check(logger != nullptr, "the diagnostics logger was created");
          check(logger && logger->log->path.string().starts_with((root / "local").string()), "the log is in local data");
          auto store = running.app().state<sessions::SessionStore>();
          check(store && store->data_dir == root / "roaming" / "app.ruvadi.desktop", "the session database is open");
          os.wait_for_registry_waiters(2);  // both colour watchers wait for changes
          auto reply = running.call("chat-1", "take_pending_startup", "{}");
          check(std::get_if<std::string>(&reply) && std::get<std::string>(reply) == "null", "a command answers");
          auto colors = running.call("main", "get_system_colors", "{}");
          check(std::get_if<std::string>(&colors) && std::get<std::string>(colors).find("#0078D7") != std::string::npos,
                "the colour scheme is read");
          exit_code = running.stop(0);
        }
        std::filesystem::remove_all(root);
        std::fputs(failures.c_str(), stderr);
        std::_Exit(failures.empty() ? exit_code : 1);
      },
      testing::ExitedWithCode(0), "");
}

// The thread start is made to fail just before assembly, so the first thread started through that
// helper is the one hit. The expected message ties it to the upload thread and carries the
// injected reason unchanged.
TEST(Run, AnUploadThreadThatCannotStartStopsTheProgram) {
  auto root = std::filesystem::temp_directory_path() / ("ruva-no-upload-" + std::to_string(::getpid()));
  EXPECT_EXIT(
      {
        win32::sim::SimWin os;
        testing_support::prepare_program_desktop(os, root);
        win32::ScopedApi use(os);
        util::fail_next_thread_start("Resource temporarily unavailable");
        fw::Builder builder(std::make_unique<fw::headless::HeadlessBackend>());
        app::assemble(builder);
        auto app = builder.build(app::generated_context());
        (*app)->run_return([](fw::App& a, const fw::RunEvent& e) {
          // Reached only when start-up wrongly succeeds. The loop then ends and the child exits
          // with 0, so the test fails on the exit code instead of hanging.
          if (e.kind == fw::RunEventKind::Ready) a.exit(0);
        });
        std::_Exit(0);
      },
      testing::ExitedWithCode(101),
      "the diagnostics upload thread could not be started: Resource temporarily unavailable");
  // The child ends inside the panic and never gets to clean up, so the parent removes the folder.
  // remove_all accepts a path that does not exist.
  std::filesystem::remove_all(root);
}

TEST(Run, ASessionDatabaseThatCannotBeOpenedStopsTheProgram) {
  auto root = std::filesystem::temp_directory_path() / ("ruva-newer-db-" + std::to_string(::getpid()));
  auto file = root / "roaming" / "app.ruvadi.desktop" / "ruva-di.db";
  // SQLite creates a missing file but not a missing folder. The path has to match the data folder
  // the program uses on the simulated desktop, or setup would find no database and pass.
  std::filesystem::create_directories(file.parent_path());
  // user_version is the number SQLite keeps in the file for the application's own use. Nothing
  // else is stored, so the refusal can come only from the 4, which the expected message repeats.
  ASSERT_TRUE(sessions::sqlite::Connection::open(file.string())->execute_batch("PRAGMA user_version = 4;"));
  EXPECT_EXIT(
      {
        win32::sim::SimWin os;
        testing_support::prepare_program_desktop(os, root);
        win32::ScopedApi use(os);
        fw::Builder builder(std::make_unique<fw::headless::HeadlessBackend>());
        app::assemble(builder);
        auto app = builder.build(app::generated_context());
        // On this thread, so that the failed setup ends the process; a setup that passes ends the loop.
        (*app)->run_return([](fw::App& a, const fw::RunEvent& e) {
          if (e.kind == fw::RunEventKind::Ready) a.exit(0);
        });
        std::_Exit(0);
      },
      testing::ExitedWithCode(101), "error while running setup hook: Unsupported database version 4.");
  // The database was made by the parent, outside the child, and is removed here once the child has
  // ended.
  std::filesystem::remove_all(root);
}

}  // namespace
