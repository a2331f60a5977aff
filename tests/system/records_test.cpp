/*
 * Tests how diagnostic records become lines of JSON and how those lines reach the log file. Small
 * helpers build a record with fixed outer values and serialise it, so the format tests compare
 * exact text. A logger built directly appends within the write call, while one from
 * make_diagnostics_logger hands records to a writer thread, so those tests flush before they read
 * the file. The file tests work in a temporary folder of their own, and where the time matters a
 * virtual clock replaces the real one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/logger.hpp"
#include "system/temp_folder.hpp"
#include "util/json.hpp"

using namespace ruva;

namespace {

using namespace ruva::system::diagnostics;
using namespace std::chrono;
using testing_support::TempFolder;

// Everything but the fields is constant, so an expected line can be written out as a literal.
// Tests that need another message or module change the returned record.
DiagnosticRecord record_with(DiagnosticFields fields) {
  return DiagnosticRecord{"2026-01-02T03:04:05.006Z",
                          LogLevel::Error,
                          DiagnosticCategory::Command,
                          "context",
                          "2.1.0",
                          "windows",
                          "00112233445566778899aabbccddeeff",
                          "detect_context",
                          std::move(fields)};
}

// A failed serialisation is recorded as a test failure here, but the helper still returns whatever
// is in the string, so the caller's comparison runs too.
std::string json_line(const DiagnosticRecord& record) {
  std::string out;
  EXPECT_TRUE(serialize_diagnostic_record(record, out));
  return out;
}

// Cuts the fields object out of a full line, which works because fields is the last key of the
// record.
std::string fields_text(const DiagnosticFields& fields) {
  auto line = json_line(record_with(fields));
  auto at = line.find(",\"fields\":");
  // The search text is 10 characters long, so the object starts at `at + 10`. Taking 11 off the
  // remaining length also drops the closing brace of the record itself.
  return line.substr(at + 10, line.size() - at - 11);
}

// The outer keys keep the order of the literal, while the keys inside fields are sorted:
// durationMs, name, status. A failed status is an object with the error text; a successful one is
// the plain string "ok", as later cases show.
TEST(DiagnosticRecord, GoldenLineHasNineKeysInFixedOrderAndSortedFieldKeys) {
  auto record = record_with(fields::CommandTiming{"detect_context", 12, CallStatus::failed("boom")});
  EXPECT_EQ(json_line(record),
            R"({"timestamp":"2026-01-02T03:04:05.006Z","level":"error","category":"command","module":"context",)"
            R"("app_version":"2.1.0","platform":"windows","session_id":"00112233445566778899aabbccddeeff",)"
            R"("message":"detect_context","fields":{"durationMs":12,"name":"detect_context","status":{"error":"boom"}}})");
}

// The casts tie each name to the numeric value of its enumerator, so inserting or reordering
// enumerators breaks this test even if every name still exists.
TEST(DiagnosticRecord, EveryLevelAndCategoryHasItsJsonName) {
  const char* levels[] = {"error", "warn", "info", "debug", "trace"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(level_name(static_cast<LogLevel>(i)), levels[i]);
  const char* categories[] = {"startup", "capabilities", "command", "platform_call", "window", "hotkey",
                              "network", "database",     "update",  "panic",         "frontend", "dictation"};
  for (int i = 0; i < 12; ++i) EXPECT_STREQ(category_name(static_cast<DiagnosticCategory>(i)), categories[i]);
}

// Each case pairs one field type with its exact JSON. Sorting also applies inside nested JSON
// values, as platformFacts shows, but arrays keep their order. An unset optional leaves its key
// out, whereas a JSON null given as a value is written as null. An infinite scale factor becomes
// null too, since JSON has no number for it.
TEST(DiagnosticFields, EachVariantWritesItsKeysInByteOrderAndLeavesAbsentOptionalsOut) {
  fields::InsertionOutcome minimal{.result = "inserted"};
  fields::InsertionOutcome timed{.result = "inserted", .method = "paste", .foreground_at_dispatch = "notepad.exe",
                                 .insert_ms = 40};
  fields::AppStarted started{.app_version = "2.1.0", .build_date = "2026-10-03T08:50:01Z", .os = "windows",
                             .arch = "x86_64", .language = "de_DE.UTF-8",
                             .screens = {{1920, 1080, 1.25}, {800, 600, std::numeric_limits<double>::infinity()}},
                             .platform_facts = {{"zeta", util::Json(1)},
                                                {"alpha", util::Json::parse(R"({"b":1,"a":[{"y":1,"x":2}]})")}}};
  // No status is set here, yet the expected JSON has "ok", so that is the default. The negative
  // duration is written as it stands, and the empty phases list leaves its key out.
  fields::DictationMetrics dictation{.recording_id = "r1", .slot = "s", .audio_duration_ms = -1, .audio_bytes = 7,
                                     .audio_format = "wav", .stop_to_request_ms = 3,
                                     .server_stages = {{"asr", "model", 5}}};
  struct Case {
    DiagnosticFields fields;
    const char* json;
  } cases[] = {
      {minimal, R"({"result":"inserted"})"},
      {timed, R"({"foregroundAtDispatch":"notepad.exe","insertMs":40,"method":"paste","result":"inserted"})"},
      {started,
       R"({"appVersion":"2.1.0","arch":"x86_64","buildDate":"2026-10-03T08:50:01Z","language":"de_DE.UTF-8",)"
       R"("os":"windows","platformFacts":{"alpha":{"a":[{"x":2,"y":1}],"b":1},"zeta":1},)"
       R"("screens":[{"height":1080,"scaleFactor":1.25,"width":1920},{"height":600,"scaleFactor":null,"width":800}]})"},
      {fields::Capabilities{util::Json::parse(R"({"z":true,"a":null})"), {{"hotkeys", util::Json("no hook")}}},
       R"({"capabilities":{"a":null,"z":true},"disabledReasons":{"hotkeys":"no hook"}})"},
      {fields::OperationTiming{"tray_icon", 0, CallStatus::ok()}, R"({"durationMs":0,"name":"tray_icon","status":"ok"})"},
      {fields::WindowEvent{"chat-1", "build-failed"}, R"({"event":"build-failed","label":"chat-1"})"},
      {fields::ShortcutEvent{"Alt+1", "capture", CallStatus::ok()},
       R"({"action":"capture","shortcut":"Alt+1","status":"ok"})"},
      {fields::HttpCall{"POST", "api.example", "/diagnostics", 200, 31},
       R"({"durationMs":31,"host":"api.example","method":"POST","path":"/diagnostics","statusCode":200})"},
      {fields::HttpCall{"GET", "h", "/", std::nullopt, 1}, R"({"durationMs":1,"host":"h","method":"GET","path":"/"})"},
      {fields::OperationStatus{"open", CallStatus::ok()}, R"({"operation":"open","status":"ok"})"},
      {fields::UpdateStep{"download", CallStatus::failed("x"), "2.2.0"},
       R"({"operation":"download","status":{"error":"x"},"version":"2.2.0"})"},
      {fields::PanicInfo{"0: main"}, R"({"backtrace":"0: main"})"},
      {fields::SourceTag{"warn"}, R"({"source":"warn"})"},
      {dictation,
       R"({"audioBytes":7,"audioDurationMs":-1,"audioFormat":"wav","recordingId":"r1",)"
       R"("serverStages":[{"kind":"model","ms":5,"name":"asr"}],"slot":"s","status":"ok","stopToRequestMs":3})"},
  };
  for (const auto& c : cases) EXPECT_EQ(fields_text(c.fields), c.json);

  // The table holds its own copy of the metrics, so this change only affects the check below: once
  // the list has an entry, the phases key appears.
  dictation.phases = {{"stop", 9}};
  EXPECT_NE(fields_text(dictation).find(R"("phases":[{"atMs":9,"name":"stop"}])"), std::string::npos);
}

// Umlauts stay as UTF-8 bytes, while quotes, line breaks, tabs and other control characters are
// escaped. The byte 0xFF cannot occur in UTF-8 and is replaced, so a bad text does not make the
// record unwritable.
TEST(DiagnosticRecord, TextsUseJsonEscapesAndRawUtf8) {
  auto record = record_with(fields::SourceTag{"x"});
  record.message = "Grüße \"quoted\"\n\ttab\x01";
  record.module = "bad\xff";
  auto line = json_line(record);
  EXPECT_NE(line.find(R"("message":"Grüße \"quoted\"\n\ttab\u0001")"), std::string::npos);
  EXPECT_NE(line.find("\"module\":\"bad\xEF\xBF\xBD\""), std::string::npos);  // U+FFFD
  // The log holds one record per line, so a raw line break inside a message would split a record
  // in two.
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(Timestamp, AlwaysThreeFractionDigitsAndZ) {
  EXPECT_EQ(format_rfc3339_utc(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
  // 40 ms plus 999 µs must give .040: the microseconds are cut off, not rounded up to .041, and
  // the leading zero is kept.
  auto t = sys_days{year{2026} / 3 / 9} + hours(23) + minutes(5) + seconds(7) + milliseconds(40) + microseconds(999);
  EXPECT_EQ(format_rfc3339_utc(time_point_cast<system_clock::duration>(t)), "2026-03-09T23:05:07.040Z");
}

// ---- The gate and the synchronous append ----------------------------------------------------

struct GateCase {
  // The tables below fill these by position: the user's switch, the server's switch, the trace
  // switch, the maximum level, the record's level, and whether a line is expected.
  bool enabled, server_enabled, trace;
  LogLevel max_level, level;
  bool written;
};

// Both switches must be on for anything to pass. Error to debug then pass up to the maximum level,
// so Warn lets Error and Warn through and stops Info. Trace depends on its own switch alone and is
// not compared with the maximum.
TEST(Gate, SwitchesAndLevelsDecideWhatIsWritten) {
  GateCase cases[] = {
      {false, true, true, LogLevel::Trace, LogLevel::Error, false},  // the user's switch off: nothing
      {true, false, true, LogLevel::Trace, LogLevel::Error, false},  // the server's switch off: nothing
      {true, true, false, LogLevel::Warn, LogLevel::Error, true},
      {true, true, false, LogLevel::Warn, LogLevel::Warn, true},
      {true, true, false, LogLevel::Warn, LogLevel::Info, false},
      {true, true, false, LogLevel::Warn, LogLevel::Debug, false},
      {true, true, false, LogLevel::Warn, LogLevel::Trace, false},
      {true, true, true, LogLevel::Warn, LogLevel::Trace, true},
      {true, true, true, LogLevel::Error, LogLevel::Trace, true},    // trace ignores the level
      {true, true, true, LogLevel::Error, LogLevel::Warn, false},
      {true, true, false, LogLevel::Trace, LogLevel::Trace, false},  // level trace alone does not open trace
      {true, true, false, LogLevel::Debug, LogLevel::Debug, true},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps the line count down to what this one record wrote.
    TempFolder folder;
    DiagnosticsLogger logger(folder / "diagnostics.ndjson");
    logger.enabled = c.enabled;
    logger.server_enabled = c.server_enabled;
    logger.trace_enabled = c.trace;
    logger.max_level = c.max_level;
    // The predicate and the real write are checked against the same expectation, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ(passes_gate(logger, c.level), c.written);
    diagnostics_write_record(logger, DiagnosticCategory::Window, c.level, "m", "x", fields::SourceTag{"s"});
    auto lines = testing_support::lines_of(testing_support::read_text(logger.log->path));
    EXPECT_EQ(lines.size(), c.written ? 1u : 0u)
        << "enabled " << c.enabled << " server " << c.server_enabled << " trace " << c.trace << " max "
        << level_name(c.max_level) << " level " << level_name(c.level);
  }
}

// This logger has no writer thread, so the file can be read straight after the call without a
// flush. The virtual clock fixes the timestamp, which lets the whole line be compared.
TEST(SynchronousAppend, EachRecordIsInTheFileWhenTheCallReturnsAndTheSizeFollows) {
  TempFolder folder;
  util::VirtualClock clock;
  util::ScopedClock use_clock(clock);
  clock.set_wall(sys_days{year{2026} / 5 / 1});
  DiagnosticsLogger logger(folder / "sub" / "diagnostics.ndjson");  // the folder is made on demand
  logger.enabled = true;
  logger.app_version = "2.1.0";
  logger.session_id = "ab";
  // The platform is not set in this test; "windows" in the expected line is the logger's default.
  diagnostics_write_record(logger, DiagnosticCategory::Startup, LogLevel::Warn, "tray", "tray icon could not be created",
                           fields::OperationTiming{"tray_icon", 0, CallStatus::failed("no host")});
  auto text = testing_support::read_text(logger.log->path);
  EXPECT_EQ(text,
            R"({"timestamp":"2026-05-01T00:00:00.000Z","level":"warn","category":"startup","module":"tray",)"
            R"("app_version":"2.1.0","platform":"windows","session_id":"ab","message":"tray icon could not be created",)"
            R"("fields":{"durationMs":0,"name":"tray_icon","status":{"error":"no host"}}})"
            "\n");
  // The size counter follows the bytes in the file, including the line break after each record.
  EXPECT_EQ(logger.log->size.load(), text.size());
  // The second record must be appended rather than replace the first, and the counter must still
  // agree with the size the file system reports.
  diagnostics_write_record(logger, DiagnosticCategory::Startup, LogLevel::Error, "m", "second", fields::SourceTag{""});
  EXPECT_EQ(testing_support::lines_of(testing_support::read_text(logger.log->path)).size(), 2u);
  EXPECT_EQ(logger.log->size.load(), std::filesystem::file_size(logger.log->path));
}

// A sender whose receiver is gone is not the same as having no sender. Here the record is dropped
// instead of being appended synchronously, which is why no file may appear.
TEST(DiagnosticsEvent, AfterTheWriterEndedRecordsAreDroppedAndTheCallReturns) {
  TempFolder folder;
  DiagnosticsLogger logger(folder / "diagnostics.ndjson");
  logger.enabled = true;
  {
    // The logger keeps a copy of the sender. Leaving this block destroys the receiver, so the
    // channel is already closed when the record is written.
    auto [tx, rx] = util::channel<WriterMessage>();
    **logger.writer_tx.lock() = tx;
  }  // the receiving end is gone
  diagnostics_write_record(logger, DiagnosticCategory::Startup, LogLevel::Error, "m", "lost", fields::SourceTag{"s"});
  // No one is left to answer a flush, so this call must notice the closed channel and return
  // instead of waiting for a reply.
  flush_diagnostics_writer(logger);
  EXPECT_FALSE(std::filesystem::exists(logger.log->path));
}

// ---- Creating the logger and the writer thread ----------------------------------------------

TEST(CreateLogger, FolderThatCannotBeCreatedMeansNoLogger) {
  // A regular file stands where a parent folder would be needed, so creating the folder has to
  // fail.
  TempFolder folder;
  testing_support::write_text(folder / "file", "x");
  EXPECT_EQ(make_diagnostics_logger(folder / "file" / "below", "2.1.0", ""), nullptr);
}

// An existing log is continued, not truncated: its three bytes, two braces and a line break, are
// the starting value of the size counter. Logging starts switched off for the user and on for the
// server, with trace closed and the maximum level at warn.
TEST(CreateLogger, FillsTheInitialValues) {
  TempFolder folder;
  testing_support::write_text(folder / "app" / "diagnostics.ndjson", "{}\n");
  auto logger = make_diagnostics_logger(folder / "app", "2.1.0", "device");
  ASSERT_NE(logger, nullptr);
  EXPECT_EQ(logger->log->path, folder / "app" / "diagnostics.ndjson");
  EXPECT_EQ(logger->log->size.load(), 3u);
  EXPECT_EQ(logger->session_id.size(), 32u);
  EXPECT_EQ(logger->session_id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A second logger on the same folder must get another session id, so the id cannot be derived
  // from the path or the version.
  EXPECT_NE(logger->session_id, make_diagnostics_logger(folder / "app", "2.1.0", "")->session_id);
  EXPECT_EQ(logger->app_version, "2.1.0");
  EXPECT_EQ(logger->platform, "windows");
  EXPECT_EQ(logger->device_id, "device");
  EXPECT_FALSE(logger->enabled.load());
  EXPECT_TRUE(logger->server_enabled.load());
  EXPECT_FALSE(logger->trace_enabled.load());
  EXPECT_EQ(logger->max_level.load(), LogLevel::Warn);
  EXPECT_FALSE(**logger->endpoint.lock());
  // This guard keeps the configuration locked until the test ends. It is declared after the logger
  // and so is released before the logger is destroyed.
  auto config = logger->server_config.lock();
  EXPECT_TRUE((*config)->enabled);
  EXPECT_EQ((*config)->level, "warn");
  EXPECT_EQ((*config)->categories.size(), 11u);
  EXPECT_EQ((*config)->next_upload_after_s, 60u);
  EXPECT_TRUE(logger->writer_thread.joinable());
  EXPECT_TRUE(**logger->writer_tx.lock());
}

// Order is promised per thread, not between threads: the lines of the four producers may
// interleave in any way, but each producer's own numbers must rise without gaps.
TEST(Writer, RecordsFromEachThreadKeepTheirOrderAcrossAFlush) {
  TempFolder folder;
  auto logger = make_diagnostics_logger(folder.path(), "2.1.0", "");
  ASSERT_NE(logger, nullptr);
  logger->enabled = true;
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        diagnostics_write_record(*logger, DiagnosticCategory::Command, LogLevel::Error, "t" + std::to_string(t),
                                 std::to_string(i), fields::SourceTag{"s"});
    });
  }
  // Joining first ensures that all 2,000 records were sent before the flush request, so the flush
  // covers them.
  for (auto& p : producers) p.join();
  flush_diagnostics_writer(*logger);  // everything sent before is in the file now

  auto lines = testing_support::lines_of(testing_support::read_text(logger->log->path));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& line : lines) {
    auto record = util::parse_json(line);
    ASSERT_TRUE(record);
    // The module is "t" and the thread number, so "t3" gives 3. The message must then equal the
    // next number expected from that thread, which exposes lost, repeated and swapped records
    // alike.
    int thread = std::stoi((*record)["module"].get<std::string>().substr(1));
    EXPECT_EQ(std::stoi((*record)["message"].get<std::string>()), next[thread]++);
  }
  EXPECT_EQ(logger->log->size.load(), std::filesystem::file_size(logger->log->path));
}

// The logger starts disabled and nothing was written, so the flush must be answered without
// creating an empty log.
TEST(Writer, FlushWithNothingQueuedIsAnsweredWithoutTouchingTheFile) {
  TempFolder folder;
  auto logger = make_diagnostics_logger(folder.path(), "2.1.0", "");
  flush_diagnostics_writer(*logger);  // diagnostics are off: an empty batch
  EXPECT_FALSE(std::filesystem::exists(logger->log->path));
}

// A logger built directly has no writer to ask. The virtual clock lets the test check that the
// flush leaves no one waiting on it.
TEST(Writer, WithoutAWriterFlushReturnsAtOnce) {
  util::VirtualClock clock;
  util::ScopedClock use_clock(clock);
  DiagnosticsLogger logger;
  flush_diagnostics_writer(logger);
  EXPECT_EQ(clock.waiters(), 0u);
}

// Creating the logger made the folder, so removing it afterwards shows that the writer does not
// rely on that first creation but makes the folder again when it writes.
TEST(Writer, ADeletedLogFolderIsMadeAgainByTheNextBatch) {
  TempFolder folder;
  auto logger = make_diagnostics_logger(folder / "app", "2.1.0", "");
  logger->enabled = true;
  std::filesystem::remove_all(folder / "app");
  diagnostics_write_record(*logger, DiagnosticCategory::Startup, LogLevel::Error, "m", "x", fields::SourceTag{"s"});
  flush_diagnostics_writer(*logger);
  EXPECT_EQ(testing_support::lines_of(testing_support::read_text(logger->log->path)).size(), 1u);
}

// There is no explicit flush before the clear. The clear has to wait for the queued record itself,
// or the writer could create the file again after it was deleted.
TEST(ClearLog, FlushesThenDeletesTheFile) {
  TempFolder folder;
  auto logger = make_diagnostics_logger(folder.path(), "2.1.0", "");
  logger->enabled = true;
  diagnostics_write_record(*logger, DiagnosticCategory::Startup, LogLevel::Error, "m", "x", fields::SourceTag{"s"});
  EXPECT_TRUE(clear_diagnostics_log(*logger));
  EXPECT_FALSE(std::filesystem::exists(logger->log->path));
  EXPECT_EQ(logger->log->size.load(), 0u);
  EXPECT_TRUE(clear_diagnostics_log(*logger));  // no file: still success
}

}  // namespace
