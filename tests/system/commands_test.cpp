/*
 * Drives the diagnostics commands through a running fake application and compares their replies as
 * text. The fixture puts a simulated Windows API, a temporary folder and a logger behind the
 * command table, and each call names the window it comes from, since the window gate depends on
 * that label. Records pass through a queue before they reach the log file, so a test flushes, or
 * calls a command that does, before it looks at the file. The test of the export's file name needs
 * no application: it calls the export directly under a virtual clock.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <chrono>

#include "fw/fake_app.hpp"
#include "system/diagnostics/commands.hpp"
#include "system/diagnostics/log_file.hpp"
#include "support/portable.hpp"
#include "system/temp_folder.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;

namespace {

using namespace ruva::system::diagnostics;
using namespace std::chrono;
using testing_support::lines_of;
using testing_support::read_text;
using testing_support::TempFolder;
using testing_support::write_text;

// Flattens a reply for comparison. JSON stays as sent, so a command without a result reads "null"
// and a string result keeps its quotes.
std::string answer(const fw::InvokeReply& reply) {
  if (auto* text = std::get_if<fw::Rejection>(&reply)) return "rejected: " + text->text;
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  return "<raw>";
}

// Member order matters: the simulated API is installed before the logger and the application are
// built, and is removed only after both are gone.
class DiagnosticsCommands : public testing::Test {
 protected:
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  TempFolder folder;
  std::shared_ptr<DiagnosticsLogger> logger = make_diagnostics_logger(folder / "local", "2.1.0", "");
  std::unique_ptr<testing_support::RunningApp> running;

  void SetUp() override {
    os.set_known_folder(win32::KnownFolder::Downloads, (folder / "Downloads").string());
    running = start_app();
    // Done here and not in start_app, so that a test can start an application without a logger.
    running->app().manage(logger);
  }

  static std::unique_ptr<testing_support::RunningApp> start_app() {
    auto table = core::CommandTable::from_contract();
    register_diagnostics_commands(*table);
    // Both lambdas capture the table by copy, so the handler can still use it after start_app has
    // returned.
    return std::make_unique<testing_support::RunningApp>([table](fw::Builder& builder) {
      builder.invoke_handler([table](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
    });
  }

  std::string call(const std::string& command, const std::string& args = "{}", const std::string& label = "main") {
    return answer(running->call(label, command, args));
  }

  // Goes straight to the logger, past the window gate and the command table.
  void write_record(LogLevel level, const std::string& message) {
    diagnostics_write_record(*logger, DiagnosticCategory::Window, level, "m", message, fields::SourceTag{"s"});
  }
};

TEST_F(DiagnosticsCommands, WithoutALoggerEveryCommandAnswersThatTheLogIsNotInitialised) {
  // A second application that never had a logger handed to it; the fixture's own has one.
  auto bare = start_app();
  const std::pair<const char*, const char*> calls[] = {
      {"diagnostics_get_buffer", "{}"},
      {"diagnostics_export", "{}"},
      {"diagnostics_set_enabled", R"({"enabled":true})"},
      {"diagnostics_set_trace", R"({"trace":true})"},
      {"diagnostics_set_log_level", R"({"level":"info"})"},
      {"diagnostics_set_endpoint", R"({"endpoint":"https://x"})"},
      {"diagnostics_log_frontend", R"({"source":"error","message":"m"})"},
  };
  for (const auto& [command, args] : calls)
    EXPECT_EQ(answer(bare->call("main", command, args)), "rejected: Diagnose-Log ist nicht initialisiert.") << command;
  // The level is read before the logger is looked up.
  EXPECT_EQ(answer(bare->call("main", "diagnostics_set_log_level", R"({"level":"loud"})")),
            "rejected: Unbekannte Log-Stufe: loud");
}

TEST_F(DiagnosticsCommands, DeviceIdIsTheSameOnEveryCallAndGated) {
  // SetUp sets only the Downloads folder, and the id is kept under roaming application data.
  os.set_known_folder(win32::KnownFolder::RoamingAppData, (folder / "roaming").string());
  auto id = call("get_device_id");
  ASSERT_EQ(id.size(), 34u) << id;  // 32 hexadecimal characters as a JSON string
  EXPECT_EQ(call("get_device_id", "{}", "chat-2"), id);
  // The file holds the bare id: substr(1, 32) takes off the JSON quotes, and the comparison leaves
  // no room for a line break.
  EXPECT_EQ(read_text(folder / "roaming" / running->app().context().identifier / "device.id"), id.substr(1, 32));
  EXPECT_EQ(call("get_device_id", "{}", "overlay-1"),
            "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");
}

TEST_F(DiagnosticsCommands, TheWindowGateComesFirst) {
  EXPECT_EQ(call("diagnostics_get_buffer", "{}", "overlay-1"),
            "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");
  // Logging from a page is open to overlays too. "null" shows that the call was accepted, not that
  // a record was kept.
  EXPECT_EQ(call("diagnostics_log_frontend", R"({"source":"error","message":"from an overlay"})", "overlay-1"),
            "null");
}

TEST_F(DiagnosticsCommands, LevelNamesAreReadIgnoringCaseButNotSpaces) {
  EXPECT_EQ(call("diagnostics_set_log_level", R"({"level":"DEBUG"})"), "null");
  EXPECT_EQ(logger->max_level.load(), LogLevel::Debug);
  // Two spaces in the expected text: one belongs to the message, the other to the rejected value,
  // which is quoted untrimmed.
  EXPECT_EQ(call("diagnostics_set_log_level", R"({"level":" warn"})"), "rejected: Unbekannte Log-Stufe:  warn");
  EXPECT_EQ(logger->max_level.load(), LogLevel::Debug);
  EXPECT_EQ(call("diagnostics_set_trace", R"({"trace":true})"), "null");
  EXPECT_TRUE(logger->trace_enabled.load());
}

TEST_F(DiagnosticsCommands, TheEndpointIsTrimmedAndBlankMeansNone) {
  // In a raw literal the escapes reach the JSON parser, which turns them into a no-break space and
  // a line feed. Trimming therefore has to cover more than ASCII blanks.
  EXPECT_EQ(call("diagnostics_set_endpoint", R"({"endpoint":" \u00a0https://api.example/diagnostics\n"})"), "null");
  EXPECT_EQ(**logger->endpoint.lock(), "https://api.example/diagnostics");
  EXPECT_EQ(call("diagnostics_set_endpoint", R"({"endpoint":"   "})"), "null");
  // A blank endpoint is stored as no value, not as an empty string.
  EXPECT_EQ(**logger->endpoint.lock(), std::nullopt);
  // Stored as given: the upload decides what it accepts.
  call("diagnostics_set_endpoint", R"({"endpoint":"http://example.com"})");
  EXPECT_EQ(**logger->endpoint.lock(), "http://example.com");
}

TEST_F(DiagnosticsCommands, SwitchingOffDeletesTheLogAfterFlushing) {
  EXPECT_EQ(call("diagnostics_set_enabled", R"({"enabled":true})"), "null");
  EXPECT_FALSE(std::filesystem::exists(logger->log->path));  // switching on writes nothing by itself
  // Still queued when the log is switched off. Without the flush before the deletion, the writer
  // could create the file again afterwards.
  write_record(LogLevel::Error, "queued");
  EXPECT_EQ(call("diagnostics_set_enabled", R"({"enabled":false})"), "null");
  EXPECT_FALSE(logger->enabled.load());
  EXPECT_FALSE(std::filesystem::exists(logger->log->path));
  EXPECT_EQ(logger->log->size.load(), 0u);
  // The expected text is two quote characters, an empty JSON string: a log file that does not
  // exist reads as empty and is no error.
  EXPECT_EQ(call("diagnostics_get_buffer"), R"("")");
}

TEST_F(DiagnosticsCommands, FrontendRecordsTakeTheirLevelFromTheExactSource) {
  call("diagnostics_set_enabled", R"({"enabled":true})");
  // Six sources, two records: "Error" differs in case and counts as debug, which level warn
  // filters out along with info, debug and console.
  for (const char* source : {"error", "Error", "warn", "info", "debug", "console"})
    call("diagnostics_log_frontend", std::string(R"({"source":")") + source + R"(","message":"from )" + source + "\"}");
  // The writer works on its own, so the file is complete only after this.
  flush_diagnostics_writer(*logger);
  auto lines = lines_of(read_text(logger->log->path));
  ASSERT_EQ(lines.size(), 2u);  // level warn: error and warn only
  auto first = *util::parse_json(lines[0]);
  EXPECT_EQ(first["level"], "error");
  EXPECT_EQ(first["category"], "frontend");
  EXPECT_EQ(first["module"], "frontend");
  EXPECT_EQ(first["message"], "from error");
  EXPECT_EQ(util::to_json_text(first["fields"]), R"({"source":"error"})");
  EXPECT_EQ((*util::parse_json(lines[1]))["message"], "from warn");
  EXPECT_EQ(frontend_level("Error"), LogLevel::Debug);
  EXPECT_EQ(frontend_level("info"), LogLevel::Info);
}

TEST_F(DiagnosticsCommands, TheBufferPrettyPrintsEachRecordWithSortedKeys) {
  write_text(logger->log->path,
             R"({"b":{"z":1,"a":[true,{}]},"a":"x"})" "\nnot json\n\n" R"([])" "\n" R"({"m":"\ud800"})" "\n");
  auto buffer = util::parse_json(call("diagnostics_get_buffer"));
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->get<std::string>(),
            "{\n"
            "  \"a\": \"x\",\n"
            "  \"b\": {\n"
            "    \"a\": [\n"
            "      true,\n"
            "      {}\n"
            "    ],\n"
            "    \"z\": 1\n"
            "  }\n"
            "}\n---\nnot json\n---\n[]\n---\n{\n  \"m\": \"\uFFFD\"\n}");
}

TEST_F(DiagnosticsCommands, TheBufferHoldsWhatWasQueuedBeforeTheCall) {
  // Set directly, with no flush in the test, so the record can only show up if the buffer command
  // itself waits for the queue.
  logger->enabled = true;
  write_record(LogLevel::Error, "just sent");
  auto buffer = util::parse_json(call("diagnostics_get_buffer"))->get<std::string>();
  EXPECT_NE(buffer.find("\"message\": \"just sent\""), std::string::npos) << buffer;
}

TEST_F(DiagnosticsCommands, ExportWritesTheLinesIntoTheDownloadsFolder) {
  write_text(logger->log->path, "one\n\ntwo\n");
  auto path = std::filesystem::path(util::parse_json(call("diagnostics_export"))->get<std::string>());
  EXPECT_EQ(path.parent_path(), folder / "Downloads");
  // rfind with position 0 tests for a prefix. The time in the name is left open because this test
  // runs on the real clock.
  EXPECT_EQ(path.filename().string().rfind("ruva-di-diagnostik-", 0), 0u) << path;
  // The blank line and the final line break are both dropped.
  EXPECT_EQ(read_text(path), "one\ntwo");
}

// A zone east of UTC (no zone database needed), so a name in local time would read 13:05:06.
struct ZoneEastOfUtc {
  // Empty when TZ was not set, so that the destructor removes the variable instead of setting it
  // to an empty text.
  std::optional<std::string> previous;
  ZoneEastOfUtc() {
    if (const char* tz = std::getenv("TZ")) previous = tz;
    // POSIX counts the offset westward, so -9 means nine hours ahead of UTC.
    testing_support::set_environment("TZ", "JST-9");
    // The C library takes over the changed variable here, and again after it is restored.
    tzset();
  }
  ~ZoneEastOfUtc() {
    if (previous) testing_support::set_environment("TZ", *previous);
    else testing_support::unset_environment("TZ");
    tzset();
  }
};

TEST(DiagnosticsExport, NamesTheFileByTheUtcSecondAndTheSameSecondReplaces) {
  ZoneEastOfUtc zone;
  util::VirtualClock clock;
  util::ScopedClock use_clock(clock);
  TempFolder folder;
  DiagnosticsLogger logger(folder / "diagnostics.ndjson");  // no writer thread
  // 700 and later 900 milliseconds fall into the same second, 04:05:06, so both exports get the
  // same name.
  clock.set_wall(sys_days{year{2026} / 2 / 3} + hours(4) + minutes(5) + seconds(6) + milliseconds(700));
  write_text(logger.log->path, "one\n");
  auto downloads = folder / "Downloads";
  auto expected = downloads / "ruva-di-diagnostik-20260203-040506.ndjson";
  EXPECT_EQ(export_diagnostics_log(logger, downloads).value(), expected);

  write_text(logger.log->path, "three\n");
  clock.set_wall(sys_days{year{2026} / 2 / 3} + hours(4) + minutes(5) + seconds(6) + milliseconds(900));
  EXPECT_EQ(export_diagnostics_log(logger, downloads).value(), expected);
  EXPECT_EQ(read_text(expected), "three");
  // One entry in the folder shows that the second export replaced the first and left no other file
  // beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), {}), 1);
}

TEST_F(DiagnosticsCommands, ExportAnswersTheFolderFailures) {
  // The lookup of the Downloads folder fails, so this export ends before it touches the disk.
  os.faults().fail(win32::sim::Op::SHGetKnownFolderPath, {.code = win32::kE_FAIL});
  EXPECT_EQ(call("diagnostics_export"), "rejected: the known folder could not be resolved (HRESULT 0x80004005)");
  // Possible because nothing has created the Downloads folder yet. The next export gets past the
  // lookup and fails on the file system, as "os error" shows, which the HRESULT message does not
  // contain.
  write_text(folder / "Downloads", "a file where the folder should be");
  auto refused = call("diagnostics_export");
  EXPECT_EQ(refused.rfind("rejected: ", 0), 0u);
  EXPECT_NE(refused.find("os error"), std::string::npos) << refused;
}

}  // namespace
