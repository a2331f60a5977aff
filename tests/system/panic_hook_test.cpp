/*
 * Raises real panics and checks that the hook leaves a record in the log file and then runs the
 * hook behind it. Panics that end the process run in a child process, and the parent reads the log
 * it left in a shared folder; panics that are caught or end just a worker thread run in the test's
 * own process. The last test runs the whole setup step in a child and tells by exit codes which
 * check failed.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "fw/core/app.hpp"
#include "fw/headless/headless_backend.hpp"
#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/panic_hook.hpp"
#include "system/diagnostics/setup.hpp"
#include "support/portable.hpp"
#include "system/temp_folder.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace {

using namespace ruva::system::diagnostics;
using testing_support::lines_of;
using testing_support::read_text;
using testing_support::SharedTempFolder;
using testing_support::TempFolder;

// The number of the next line, where the panic is raised. The two lines must stay together, and
// the function on a single line, or the expected location is wrong.
constexpr unsigned kPanicLine = __LINE__ + 1;
[[noreturn]] void deliberate_panic() { util::panic("deliberate failure"); }

std::shared_ptr<DiagnosticsLogger> switched_off_logger(const std::filesystem::path& path) {
  auto logger = std::make_shared<DiagnosticsLogger>(path);
  logger->app_version = "2.1.0";
  logger->session_id = "5e55";
  return logger;  // diagnostics off: the gate would drop everything
}

// Returns a value, so it cannot use ASSERT, which needs a void function. With no line or an
// unparsable one it answers an empty object, and the caller's own checks then fail instead of the
// test crashing.
util::Json only_record(const std::filesystem::path& path) {
  auto lines = lines_of(read_text(path));
  EXPECT_EQ(lines.size(), 1u);
  auto record = util::parse_json(lines.empty() ? "{}" : lines[0]);
  EXPECT_TRUE(record) << (lines.empty() ? "" : lines[0]);
  return record ? *record : util::Json::object();
}

TEST(PanicHook, APanicInAChildProcessLeavesAnUngatedRecordNamingFileAndLine) {
  SharedTempFolder folder;
  auto path = folder / "diagnostics.ndjson";
  // The block runs in the child, so nothing it changes in memory comes back. The parent sees the
  // exit status, the error output matched by the pattern, and the file.
  EXPECT_EXIT(
      {
        install_panic_hook(switched_off_logger(path));
        deliberate_panic();
      },
      testing::ExitedWithCode(util::kPanicExitCode), "thread 'main' panicked at .*panic_hook_test.cpp");

  auto record = only_record(path);
  EXPECT_EQ(record["level"], "error");
  EXPECT_EQ(record["category"], "panic");
  EXPECT_EQ(record["module"], "panic");
  EXPECT_EQ(record["app_version"], "2.1.0");
  EXPECT_EQ(record["session_id"], "5e55");
  auto message = record["message"].get<std::string>();
  auto location = std::string(__FILE__) + ":" + std::to_string(kPanicLine) + ":";
  // The column follows the last colon and is left open, since just the start of the message is
  // compared.
  EXPECT_EQ(message.rfind("panicked at " + location, 0), 0u) << message;
  EXPECT_TRUE(message.ends_with(":\ndeliberate failure")) << message;
  EXPECT_FALSE(record["fields"]["backtrace"].get<std::string>().empty());
  EXPECT_EQ(record.size(), 9u);
}

TEST(PanicHook, AnUncaughtExceptionOnAnyThreadReachesTheHookBeforeTheProcessAborts) {
  SharedTempFolder folder;
  auto path = folder / "diagnostics.ndjson";
  EXPECT_EXIT(
      {
        install_panic_hook(switched_off_logger(path));
        std::thread([] { throw std::runtime_error("boom on a worker"); }).join();
      },
      testing_support::aborted(), "boom on a worker");
  // An exception that leaves a thread's function ends in std::terminate and carries no source
  // position, hence the unknown file and the zeros. The text is that of what().
  EXPECT_EQ(only_record(path)["message"], "panicked at <unknown>:0:0:\nboom on a worker");
}

TEST(PanicHook, APayloadThatIsNoTextLeavesOnlyTheLocation) {
  SharedTempFolder folder;
  auto path = folder / "diagnostics.ndjson";
  EXPECT_EXIT(
      {
        install_panic_hook(switched_off_logger(path));
        std::thread([] { throw 42; }).join();
      },
      testing_support::aborted(), "");
  // An int offers no text, so the message stops after the location, without the colon and line
  // break that come before a payload.
  EXPECT_EQ(only_record(path)["message"], "panicked at <unknown>:0:0");
}

TEST(PanicHook, AnEmptyTextPayloadIsStillText) {
  TempFolder folder;
  auto path = folder / "diagnostics.ndjson";
  install_panic_hook(switched_off_logger(path));
  // The panic is caught inside the thread, so the process survives and the test can go on to read
  // the record here.
  std::thread([] { util::run_catching_panics([] { util::panic(""); }); }).join();
  // The hook was installed in the test's own process; left in place, it would still hold this
  // test's logger during later tests.
  util::set_panic_hook(nullptr);
  auto message = only_record(path)["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("panicked at ")) << message;
  EXPECT_TRUE(message.ends_with(":\n")) << message;
}

// Installs the logger's hook with a recorder as the one behind it, and puts the earlier hook back
// at the end. The recorder keeps `this`, so the object must stay where it is while installed.
// `seen` is filled on the panicking thread and is read after that thread has been joined.
struct RecordingHook {
  std::vector<std::string> seen;
  util::PanicHook previous;
  RecordingHook(std::shared_ptr<DiagnosticsLogger> logger) {
    previous = util::set_panic_hook(
        make_panic_hook(std::move(logger), [this](const util::PanicInfo& info) { seen.push_back(info.message.value_or("<no text>")); }));
  }
  ~RecordingHook() { util::set_panic_hook(previous); }
};

TEST(PanicHook, RecordsThenRunsThePreviousHookAndNeverWaitsForTheFileLock) {
  TempFolder folder;
  auto logger = switched_off_logger(folder / "diagnostics.ndjson");
  RecordingHook hook(logger);
  {
    // This thread holds the lock until the worker is joined. A hook that waited for it would never
    // return, and neither would join.
    std::lock_guard held(logger->log->lock);  // e.g. a batch being written on another thread
    util::spawn_thread("worker", [] { util::panic("while the lock is held"); }).join();
  }
  EXPECT_EQ(hook.seen, std::vector<std::string>{"while the lock is held"});
  auto text = read_text(logger->log->path);
  EXPECT_NE(text.find(R"("message":"panicked at )"), std::string::npos);
  // The record is added to the size counter even though it was written without the lock.
  EXPECT_EQ(logger->log->size.load(), text.size());
}

TEST(PanicHook, AFailedWriteStillRunsThePreviousHook) {
  TempFolder folder;
  testing_support::write_text(folder / "file", "x");
  auto logger = switched_off_logger(folder / "file" / "diagnostics.ndjson");  // cannot be created
  RecordingHook hook(logger);
  util::spawn_thread("worker", [] { util::panic("unwritable"); }).join();
  EXPECT_EQ(hook.seen, std::vector<std::string>{"unwritable"});
}

// ---- The setup step ---------------------------------------------------------------------------

TEST(SetupDiagnostics, CreatesTheLoggerInTheLocalDataFolderAndInstallsTheHook) {
  SharedTempFolder folder;
  // SimWin is static because install_api gets a bare pointer to it, and it must last until the
  // child ends. Each failed check leaves with its own code, 2 to 5, so the status in a failure
  // message names the check; a good run ends with the panic.
  EXPECT_EXIT(
      {
        static win32::sim::SimWin os;
        os.set_known_folder(win32::KnownFolder::LocalAppData, util::path_to_utf8(folder / "local"));
        os.set_known_folder(win32::KnownFolder::RoamingAppData, util::path_to_utf8(folder / "roaming"));
        win32::install_api(&os);
        testing_support::set_environment("LANG", "de_DE.UTF-8");
        fw::Builder builder(std::make_unique<fw::headless::HeadlessBackend>());
        fw::Context context;
        context.identifier = "app.ruvadi.test";
        context.version = "2.1.0";
        auto app = builder.build(context);
        if (!app) std::_Exit(2);
        setup_diagnostics(**app);
        auto logger = diagnostics_state_get(**app);
        if (!logger || logger_slot().get() == nullptr || logger_slot().get()->get() != logger.get()) std::_Exit(3);
        if (logger->device_id != read_text(folder / "roaming" / "app.ruvadi.test" / "device.id")) std::_Exit(4);
        // Off at start: the "app started" record is dropped; now switch on and write it again.
        flush_diagnostics_writer(*logger);
        if (std::filesystem::exists(logger->log->path)) std::_Exit(5);
        logger->enabled = true;
        logger->max_level = LogLevel::Info;
        diagnostics_write_record(*logger, DiagnosticCategory::Startup, LogLevel::Info, "diagnostics", "app started",
                                 app_started_fields(*logger));
        flush_diagnostics_writer(*logger);
        util::panic("after setup");
      },
      testing::ExitedWithCode(util::kPanicExitCode), "after setup");

  auto lines = lines_of(read_text(folder / "local" / "app.ruvadi.test" / "diagnostics.ndjson"));
  // Two lines, not three: the "app started" record of the setup itself was dropped while the
  // logger was off. What remains is the one written by hand after switching on, then the panic's.
  ASSERT_EQ(lines.size(), 2u);
  auto started = *util::parse_json(lines[0]);
  EXPECT_EQ(started["message"], "app started");
  // Compared as text, so the order of the keys counts too; the language is the LANG value set in
  // the child.
  EXPECT_EQ(util::to_json_text(started["fields"]),
            R"({"appVersion":"2.1.0","arch":"x86_64","buildDate":")" + std::string(kBuildDate) +
                R"(","language":"de_DE.UTF-8","os":"windows","platformFacts":{},"screens":[]})");
  EXPECT_EQ((*util::parse_json(lines[1]))["category"], "panic");
}

}  // namespace
