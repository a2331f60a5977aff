/*
 * Tests how the diagnostics log is kept within its age and size limits, on two levels. The first
 * group calls the file functions directly: it writes lines to a temporary file, prunes once under
 * the log's lock, and compares the file and the size counter with what should be left. The second
 * group starts a logger, whose writer thread prunes at start, after growing too large and when an
 * hour has passed; a flush makes the test wait for that thread. Time comes from a virtual clock,
 * so ages are exact.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "system/diagnostics/log_file.hpp"
#include "system/diagnostics/logger.hpp"
#include "system/temp_folder.hpp"

using namespace ruva;

namespace {

using namespace ruva::system::diagnostics;
using namespace std::chrono;
using testing_support::lines_of;
using testing_support::read_text;
using testing_support::TempFolder;
using testing_support::write_text;

// A log line of about `size` bytes stamped `age` before the virtual wall clock's now.
std::string line_at(const util::Clock& clock, seconds age, std::size_t size = 200, const std::string& tag = "") {
  auto stamp = format_rfc3339_utc(clock.wall_now() - age);
  std::string head = R"({"timestamp":")" + stamp + R"(","level":"warn","category":"startup","message":")" + tag;
  std::string tail = R"(","fields":{}})";
  // The filling goes into the message, which `tail` then closes. With `size` 400 the line is 400
  // bytes, 401 with its line end. A `size` smaller than head and tail gives no filling; the bare
  // subtraction would wrap round to a huge count.
  return head + std::string(size > head.size() + tail.size() ? size - head.size() - tail.size() : 0, 'x') + tail;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class LogFileTest : public testing::Test {
 protected:
  // The clock has to be in place before a line is stamped, since line_at counts ages back from its
  // now and pruning measures them against the same now.
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  TempFolder folder;
  LogFile log{folder / "diagnostics.ndjson"};

  // One pruning run with the log's lock held, as the pruning expects; `limit` is in bytes, line
  // ends included.
  void prune(std::uint64_t limit) {
    std::lock_guard lock(log.lock);
    prune_diagnostics_log(log, limit);
  }
};

TEST_F(LogFileTest, ReadLinesDropsEmptyPiecesKeepsCarriageReturnsAndReplacesInvalidUtf8) {
  EXPECT_EQ(read_log_lines(log.path)->size(), 0u);  // no file: no lines
  // The literal is split so that "c" is not taken as another digit of the \xff escape. "last" has
  // no line end and still counts as a line.
  write_text(log.path, "a\n\n\nb\r\n\xff" "c\nlast");
  auto lines = read_log_lines(log.path);
  ASSERT_TRUE(lines);
  EXPECT_EQ(*lines, (std::vector<std::string>{"a", "b\r", "\xEF\xBF\xBD" "c", "last"}));
  std::filesystem::create_directories(folder / "dir");
  EXPECT_FALSE(read_log_lines(folder / "dir"));  // metadata fine, reading fails: the error's text
}

TEST_F(LogFileTest, KeepTestDropsOnlyParsableTimestampsBeforeTheCutOff) {
  // Only a time strictly before the cut-off is dropped, and it is compared in UTC: 23:00 at -01:00
  // is midnight UTC, the cut-off itself, and stays. A line whose time cannot be read for certain
  // is kept.
  const std::int64_t cutoff = 1'767'225'600;  // 2026-01-01T00:00:00Z
  struct Case {
    const char* line;
    bool keep;
  } cases[] = {
      {R"({"timestamp":"2026-01-01T00:00:00.000Z"})", true},  // exactly at the cut-off
      {R"({"timestamp":"2025-12-31T23:59:59.999Z"})", false},
      {R"({"timestamp":"2025-12-31T23:59:59Z","note":"\ud800"})", false},  // a lone half reads as U+FFFD
      {R"({"timestamp":"2025-12-31T23:59:59Z","other":[1,{"timestamp":5}]})", false},
      {R"({"timestamp":"2026-01-01T01:00:00+01:00"})", true},   // = the cut-off in UTC
      {R"({"timestamp":"2026-01-01T00:59:59+01:00"})", false},  // one second before it
      {R"({"timestamp":"2025-12-31T23:00:00-01:00"})", true},
      {R"({"timestamp":"2025-12-31t23:59:59z"})", false},
      {R"({"timestamp":"2025-12-31 23:59:59Z"})", false},
      {R"({"timestamp":"2025-12-31T23:59:59"})", true},   // no offset: does not parse
      {R"({"timestamp":"2025-13-01T00:00:00Z"})", true},  // no such month
      {R"({"timestamp":"yesterday"})", true},
      {R"({"timestamp":null})", true},
      {R"({"level":"warn"})", true},
      {R"({"timestamp":17})", true},  // neither text nor null: not the expected shape
      {R"({"timestamp":"2020-01-01T00:00:00Z","timestamp":"2020-01-01T00:00:00Z"})", true},  // repeated key
      {R"({"timestamp":"2020-01-01T00:00:00Z"} trailing)", true},
      {R"(["2020-01-01T00:00:00Z"])", true},
      {"not json", true},
      {R"(  {"timestamp":"2020-01-01T00:00:00Z"}  )", false},  // white space around is fine
  };
  // The result is whether to keep the line, not the time found in it.
  for (const auto& c : cases) EXPECT_EQ(parse_prune_timestamp(cutoff, c.line), c.keep) << c.line;
}

TEST_F(LogFileTest, AgePruningDropsEightDayOldLinesAndKeepsUnreadableOnes) {
  std::vector<std::string> lines = {
      line_at(clock, days(8), 200, "old1"),
      "not json at all",
      R"({"no":"timestamp"})",
      R"({"timestamp":"last tuesday"})",
      line_at(clock, days(8), 200, "old2"),
      line_at(clock, days(7), 200, "exactly seven days"),
      line_at(clock, hours(1), 200, "fresh"),
  };
  write_text(log.path, join_lines(lines));
  prune(kLogRoutineLimit);
  auto kept = lines_of(read_text(log.path));
  EXPECT_EQ(kept, (std::vector<std::string>{lines[1], lines[2], lines[3], lines[5], lines[6]}));
  EXPECT_EQ(log.size.load(), std::filesystem::file_size(log.path));
}

TEST_F(LogFileTest, SizePruningRemovesOldestLinesButNeverTheNewest) {
  std::vector<std::string> lines = {line_at(clock, hours(3), 400, "a"), line_at(clock, hours(2), 400, "b"),
                                    line_at(clock, hours(1), 400, "c")};
  write_text(log.path, join_lines(lines));
  // The three lines make 1203 bytes; without the first, 802 are left, and a size equal to the
  // limit is small enough.
  prune(802);  // two lines of 401 bytes fit
  EXPECT_EQ(lines_of(read_text(log.path)), (std::vector<std::string>{lines[1], lines[2]}));
  prune(100);  // only the newest line is left, larger than the limit
  EXPECT_EQ(read_text(log.path), lines[2] + "\n");
  EXPECT_EQ(log.size.load(), 401u);
}

TEST_F(LogFileTest, SingleOversizeNewestLineStays) {
  auto big = line_at(clock, seconds(1), 70'000);
  write_text(log.path, line_at(clock, seconds(2)) + "\n" + big + "\n");
  // The older line would fit in 1000 bytes and the newer one would not, yet the older goes: age
  // decides, not size.
  prune(1'000);
  EXPECT_EQ(read_text(log.path), big + "\n");
}

TEST_F(LogFileTest, WhenEveryLineIsTooOldTheFileIsRewrittenEmpty) {
  write_text(log.path, line_at(clock, days(9)) + "\n" + line_at(clock, days(8)) + "\n");
  // A wrong count on purpose, to show that pruning sets the counter from what it wrote and does
  // not subtract from the old value.
  log.size = 999;
  prune(kLogRoutineLimit);
  EXPECT_TRUE(std::filesystem::exists(log.path));
  EXPECT_EQ(read_text(log.path), "");
  EXPECT_EQ(log.size.load(), 0u);
}

TEST_F(LogFileTest, PruningThatRemovesNothingCorrectsTheSizeCounterAndLeavesTheFile) {
  std::string content = line_at(clock, hours(1)) + "\n\n" + "\xff\n";  // an empty line, invalid UTF-8
  write_text(log.path, content);
  log.size = 5;
  // The content is 200 + 2 + 2 = 204 bytes, and the counter goes from 5 to that. With no line to
  // remove there is no rewrite, so the empty line and the invalid byte survive.
  prune(kLogRoutineLimit);
  EXPECT_EQ(read_text(log.path), content);
  EXPECT_EQ(log.size.load(), content.size());
}

TEST_F(LogFileTest, RewritingReplacesInvalidUtf8AndDropsEmptyLines) {
  write_text(log.path, line_at(clock, days(8)) + "\n\nkeep\xff\n");
  // Dropping the old line forces a rewrite from the lines as they were read, and reading has
  // already left out the empty line and replaced the byte FF.
  prune(kLogRoutineLimit);
  EXPECT_EQ(read_text(log.path), "keep\xEF\xBF\xBD\n");
}

TEST_F(LogFileTest, AppendCreatesTheFolderAndCountsBytes) {
  LogFile nested(folder / "a" / "b" / "diagnostics.ndjson");
  // No lock is taken here, since no other thread knows this log.
  ASSERT_TRUE(append_to_log(nested, "one\n"));
  ASSERT_TRUE(append_to_log(nested, "two\n"));
  EXPECT_EQ(read_text(nested.path), "one\ntwo\n");
  EXPECT_EQ(nested.size.load(), 8u);
}

TEST_F(LogFileTest, DeletingAMissingFileIsNoFailure) {
  log.size = 10;
  EXPECT_TRUE(delete_log_file(log));
  EXPECT_EQ(log.size.load(), 0u);
}

// ---- The writer thread's pruning -------------------------------------------------------------

class WriterPruning : public testing::Test {
 protected:
  util::VirtualClock clock;  // declared first: the logger (and its writer) goes before the clock
  util::ScopedClock use_clock{clock};
  TempFolder folder;
  // The file the logger will use for this folder, so a test can fill it before the logger exists.
  std::filesystem::path log_path = folder / "diagnostics.ndjson";

  // Lines of about 1 KiB, oldest first, `total` bytes in all.
  std::vector<std::string> fill_log(std::size_t total, seconds age_of_oldest = hours(5)) {
    std::vector<std::string> lines;
    std::size_t count = total / 1024;
    // 1023 bytes and a line end make 1024, so 25 MiB are 25,600 lines. They are one second apart,
    // and past 18,000 lines the stamps lie after the clock's now, which pruning does not treat as
    // old. The index in the tag makes each line distinct, so a test can tell where the cut fell.
    for (std::size_t i = 0; i < count; ++i)
      lines.push_back(line_at(clock, age_of_oldest - seconds(i), 1023, std::to_string(i) + "-"));
    write_text(log_path, join_lines(lines));
    return lines;
  }

  // Old lines must be on disk before this is called, because the writer prunes as it starts.
  // Records are let through once `enabled` is set.
  std::shared_ptr<DiagnosticsLogger> start_logger() {
    auto logger = make_diagnostics_logger(folder.path(), "2.1.0", "");
    logger->enabled = true;
    return logger;
  }

  void write_record(DiagnosticsLogger& logger, std::string message) {
    diagnostics_write_record(logger, DiagnosticCategory::Startup, LogLevel::Error, "m", std::move(message),
                             fields::SourceTag{"s"});
  }
};

TEST_F(WriterPruning, A25MiBLogIsCutTo16MiBBeforeTheFirstRecordIsWritten) {
  auto lines = fill_log(25 * 1024 * 1024);
  auto logger = start_logger();
  write_record(*logger, "first record");
  flush_diagnostics_writer(*logger);

  auto kept = lines_of(read_text(log_path));
  ASSERT_GT(kept.size(), 2u);
  EXPECT_NE(kept.back().find("first record"), std::string::npos);
  // The record was appended after the pruning, so it does not count towards the pruned size.
  kept.pop_back();
  std::uint64_t pruned_bytes = 0;
  for (const auto& l : kept) pruned_bytes += l.size() + 1;
  EXPECT_LE(pruned_bytes, kLogSizeTarget);
  // At 1024 bytes a line, a pruning that removes no more than it must ends less than one line
  // below the target.
  EXPECT_GT(pruned_bytes, kLogSizeTarget - 1024);
  EXPECT_EQ(kept.front(), lines[lines.size() - kept.size()]);  // the oldest went, in order
  EXPECT_EQ(kept.back(), lines.back());
  EXPECT_EQ(logger->log->size.load(), std::filesystem::file_size(log_path));
}

TEST_F(WriterPruning, AtStartEightDayOldLinesGoAndTheSizeFollows) {
  std::vector<std::string> lines;
  for (int i = 0; i < 10; ++i) lines.push_back(line_at(clock, days(8), 300, "old"));
  // fill_log writes the file as well; the next write replaces it with the same lines behind the
  // ten old ones.
  auto fresh = fill_log(5 * 1024 * 1024);
  write_text(log_path, join_lines(lines) + join_lines(fresh));
  auto logger = start_logger();
  flush_diagnostics_writer(*logger);
  EXPECT_EQ(lines_of(read_text(log_path)), fresh);
  EXPECT_EQ(logger->log->size.load(), std::filesystem::file_size(log_path));
}

TEST_F(WriterPruning, GrowingPast20MiBWhileRunningPrunesTo16MiB) {
  fill_log(20 * 1024 * 1024 - 4096);
  auto logger = start_logger();
  flush_diagnostics_writer(*logger);
  EXPECT_GT(logger->log->size.load(), kLogSizeTarget);  // under 20 MiB: nothing removed at start
  // 4096 bytes are left before 20 MiB and a record takes more than 1000, so the fifth crosses the
  // limit at the latest.
  for (int i = 0; i < 10; ++i) write_record(*logger, std::string(1000, 'r'));
  flush_diagnostics_writer(*logger);
  // The batch that crossed 20 MiB was pruned to 16 MiB; records of later batches (how the ten
  // are batched depends on scheduling) are appended after that pruning.
  EXPECT_LE(logger->log->size.load(), kLogSizeTarget + 10 * 2000);
  // Smaller than the file was at the start although ten records were added, so a pruning must have
  // taken place.
  EXPECT_LT(logger->log->size.load(), 20u * 1024 * 1024 - 4096);
  EXPECT_EQ(logger->log->size.load(), std::filesystem::file_size(log_path));
  EXPECT_NE(lines_of(read_text(log_path)).back().find(std::string(1000, 'r')), std::string::npos);
}

TEST_F(WriterPruning, AnHourAfterTheLastPruningOldLinesGo) {
  auto logger = start_logger();
  // Lets the pruning at start finish first, so that the hour is counted from this reading of the
  // clock.
  flush_diagnostics_writer(*logger);
  // Lines that become older than seven days while the program runs.
  auto aging = line_at(clock, days(7) - minutes(30), 200, "aging");
  {
    // The writer thread shares this log, so appending from the test needs the lock.
    std::lock_guard lock(logger->log->lock);
    ASSERT_TRUE(append_to_log(*logger->log, aging + "\n"));
  }
  // After 59 minutes the line is seven days and 29 minutes old, so past its age, but it stays
  // because the next pruning is not due before the full hour.
  clock.advance(minutes(59));
  flush_diagnostics_writer(*logger);
  flush_diagnostics_writer(*logger);
  EXPECT_EQ(read_text(log_path), aging + "\n");  // not yet an hour

  clock.advance(minutes(1));
  flush_diagnostics_writer(*logger);
  flush_diagnostics_writer(*logger);  // the second is answered after the pruning that follows the first
  EXPECT_EQ(read_text(log_path), "");
  EXPECT_EQ(logger->log->size.load(), 0u);
}

}  // namespace
