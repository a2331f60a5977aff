/*
 * Runs background maintenance as a page would, through the app's command call, and checks what it
 * leaves behind. Each test seeds session rows, attachment files or free pages, starts a run, then
 * reads the results back from the database, the attachment folder, the diagnostics log and the
 * events that reached the window "chat-2". Wall time is fixed by a virtual clock, so the age of a
 * session or file is exact to the second. Events and log records pile up within a test, so tests
 * that run maintenance repeatedly compare counts before and after.
 */
#include "sessions/maintenance.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <mutex>

#include "log_capture.hpp"
#include "session_fixture.hpp"
#include "support/poison.hpp"
#include "system/diagnostics/log_file.hpp"
#include "util/clock.hpp"
#include "util/sha256.hpp"

using namespace ruva;
using testing_support::message;
using testing_support::turn;
using testing_support::turn_args;
using util::Json;

namespace {

namespace fs = std::filesystem;
namespace diagnostics = system::diagnostics;

constexpr std::int64_t kDay = 86'400;
const auto kWall = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1};
// Seconds since the epoch, the unit the tests write into last_activity_at.
const std::int64_t kNow = std::chrono::duration_cast<std::chrono::seconds>(kWall.time_since_epoch()).count();

class Maintenance : public testing_support::SessionWorld {
 protected:
  util::VirtualClock clock;
  // Declared after clock, which it is given, so it is built after it and destroyed before it.
  util::ScopedClock use_clock{clock};
  fs::path log_path = folder / "diagnostics.ndjson";

  // The wall time is set before the base set-up, so whatever reads the clock there already sees
  // kWall.
  void SetUp() override {
    clock.set_wall(kWall);
    SessionWorld::SetUp();
    running->listen("chat-2", "sessions-changed");
    testing_support::log_info_into(log_path);
  }

  sessions::SessionStore& store() { return *app().state<sessions::SessionStore>(); }
  fs::path dir() { return store().attachments_dir; }
  void add_session(const std::string& id, std::int64_t last_activity) {
    exec("INSERT INTO sessions(id, title, started_at, updated_at, last_activity_at, slot, model) VALUES ('" + id +
         "', 't', 'a', 'b', " + std::to_string(last_activity) + ", 'fast', 'm');");
  }
  // A null retention_days leaves the key out of the arguments instead of sending a null.
  std::string run(const Json& retention_days, Json open_ids = Json::array()) {
    Json args{{"openSessionIds", std::move(open_ids)}};
    if (!retention_days.is_null()) args["retentionDays"] = retention_days;
    return call("main", "start_background_maintenance", args);
  }
  std::size_t events() {
    std::size_t count = 0;
    for (const auto& event : running->events_of("chat-2")) count += event.event == "sessions-changed";
    return count;
  }
  // The maintenance records written so far: "message fields" each.
  std::vector<std::string> records() {
    // Records of other origin in the same log are skipped by their message. A log that cannot be
    // read fails the test and gives an empty list, so the caller still runs on.
    std::vector<std::string> out;
    auto lines = diagnostics::read_log_lines(log_path);
    EXPECT_TRUE(lines) << lines.error();
    if (!lines) return out;
    for (const auto& line : *lines) {
      auto record = util::parse_json(line).value();
      if (!record["message"].get<std::string>().starts_with("maintenance")) continue;
      EXPECT_EQ(record["category"], "database");
      EXPECT_EQ(record["level"], "info");
      EXPECT_EQ(record["module"], "database");
      out.push_back(record["message"].get<std::string>() + " " + util::to_json_text(record["fields"]));
    }
    return out;
  }
  // Sorted because a directory iterator promises no order. It does not descend, so a folder shows
  // up as one name without its contents.
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

const std::string kRemovedTrue = R"(maintenance removed=true {"operation":"maintenance","status":"ok"})";
const std::string kRemovedFalse = R"(maintenance removed=false {"operation":"maintenance","status":"ok"})";

// With 30 days the cutoff is kNow - 2,592,000: "edge" lies exactly on it and stays, "old" lies a
// day before it and goes. With 0 days the cutoff is kNow itself, so even "second", one second old,
// goes and "now" stays.
TEST_F(Maintenance, RetentionDeletesOnlySessionsStrictlyOlderThanTheCutoff) {
  struct Case {
    const char* name;
    Json days;
    std::string left;
  } cases[] = {
      {"no retention", nullptr, "edge;now;old;second"},
      {"0 days: everything before this second", 0, "now"},
      {"30 days", 30, "edge;now;second"},
      {"the largest unsigned value saturates", std::numeric_limits<std::uint64_t>::max(), "edge;now;old;second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM sessions;");
    add_session("old", kNow - 31 * kDay);
    add_session("edge", kNow - 30 * kDay);
    add_session("second", kNow - 1);
    add_session("now", kNow);
    const auto events_before = events();
    const auto records_before = records().size();
    EXPECT_EQ(run(c.days), "null");
    EXPECT_EQ(rows("SELECT id FROM sessions ORDER BY id"), c.left);
    // All four ids are left just when nothing was deleted. That decides both the event and the
    // record: a run without deletions sends no event but still writes its record.
    const bool removed = c.left != "edge;now;old;second";
    EXPECT_EQ(events() - events_before, removed ? 1u : 0u);
    auto written = records();
    // Must hold before back() is used, which needs at least one record.
    ASSERT_EQ(written.size(), records_before + 1);
    EXPECT_EQ(written.back(), removed ? kRemovedTrue : kRemovedFalse);
  }
  // The span in seconds saturates at the largest signed value before it is subtracted, so from 0
  // the result is the negative of that maximum, not the smallest signed value.
  EXPECT_EQ(sessions::retention_cutoff(0, std::numeric_limits<std::uint64_t>::max()),
            -std::numeric_limits<std::int64_t>::max());
  // The first day count that no longer fits: 106,751,991,167,300 * 86,400 is still below the
  // signed 64-bit maximum, one day more is above it.
  EXPECT_EQ(sessions::retention_cutoff(kNow, 106'751'991'167'301ull), kNow - std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(sessions::retention_cutoff(kNow, 2), kNow - 2 * kDay);
}

// All three sessions are 90 days old against a retention of 7, so a survivor owes its place to the
// window map or to the list of open ids.
TEST_F(Maintenance, SessionsOpenInAWindowOrNamedByThePagesAreSpared) {
  struct Case {
    const char* name;
    bool break_window_sessions;
    std::string left;
  } cases[] = {
      {"held by a window and named", false, "held;named"},
      {"a broken window map protects nothing", true, "named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM sessions;");
    for (const char* id : {"held", "named", "free"}) add_session(id, kNow - 90 * kDay);
    (**state->window_sessions.lock())["chat-1"] = "held";
    // Poisoned after the entry is written, and in the last case, because the loop does not mend
    // the map again. The run still succeeds and still honours the ids the page named.
    if (c.break_window_sessions) testing_support::poison(state->window_sessions);
    // The repeated id shows that duplicates in the list do no harm.
    EXPECT_EQ(run(7, Json::array({"named", "named"})), "null");
    EXPECT_EQ(rows("SELECT id FROM sessions ORDER BY id"), c.left);
  }
}

TEST_F(Maintenance, TheSweepRemovesStrayFilesAndRowsButKeepsLinksFoldersAndYoungTemporaries) {
  const auto linked = util::sha256("linked");
  const auto orphan = util::sha256("orphan");
  auto link = [](const std::string& hash) {
    return Json::array({{{"sha256", hash}, {"name", "n"}, {"mime", "a/b"}, {"size", 6}}});
  };
  // Storing a turn creates an attachment row and a link for both hashes; taking one link away then
  // leaves a row that no message uses.
  auto request = turn("S", Json::array({message("m1", link(linked)), message("m2", link(orphan))}));
  ASSERT_EQ(call("chat-1", "persist_session_turn", turn_args(request)), "null");
  exec("DELETE FROM message_attachments WHERE sha256='" + orphan + "';");  // its row stays behind
  const auto events_before = events();
  // A stray name that is no valid UTF-8 is read lossily and goes as well.
  for (const auto& name : {linked, orphan, std::string("x.png"), std::string("\xff\xfe.bin")})
    std::ofstream(dir() / name) << "bytes";
  fs::create_directories(dir() / "sub");
  std::ofstream(dir() / "sub" / "inner") << "kept";
  const auto young = linked + ".tmp-abc123";
  const auto old = orphan + ".tmp-def456";
  std::ofstream(dir() / young) << "being written";
  std::ofstream(dir() / old) << "left by a store that died";
  auto file_time = [](std::chrono::system_clock::time_point t) { return std::chrono::file_clock::from_sys(t); };
  // The ages are set after the files are written, since writing stamps them with the real time. 59
  // and 61 minutes put the two temporaries on either side of the age limit.
  fs::last_write_time(dir() / young, file_time(kWall - std::chrono::minutes(59)));
  fs::last_write_time(dir() / old, file_time(kWall - std::chrono::minutes(61)));

  EXPECT_EQ(run(nullptr), "null");
  EXPECT_EQ(entries(), (std::vector<std::string>{linked, young, "sub"}));
  EXPECT_TRUE(fs::exists(dir() / "sub" / "inner"));
  EXPECT_EQ(rows("SELECT sha256 FROM attachments"), linked);
  // The flag in the record speaks of sessions: files and an attachment row were swept here, yet it
  // says false and no event is sent.
  EXPECT_EQ(records(), std::vector<std::string>{kRemovedFalse});
  EXPECT_EQ(events(), events_before);
}

TEST_F(Maintenance, VacuumRunsOnlyWithFreePagesAndTheLogIsTruncatedEveryTime) {
  std::mutex traced_mutex;
  std::vector<std::string> traced;
  // The database lock is a temporary that ends with this statement, so the runs below can take it.
  sessions::lock_session_db(store()).value()->trace_statements([&](std::string_view sql) {
    std::lock_guard g(traced_mutex);
    traced.emplace_back(sql);
  });
  // Gives the number of vacuums and of truncating checkpoints in one run. The mutex is let go
  // during the run because the trace callback takes it too; statements count only if their whole
  // text matches, semicolon included.
  auto run_traced = [&] {
    {
      std::lock_guard g(traced_mutex);
      traced.clear();
    }
    EXPECT_EQ(run(nullptr), "null");
    std::lock_guard g(traced_mutex);
    return std::pair(std::count(traced.begin(), traced.end(), "VACUUM;"),
                     std::count(traced.begin(), traced.end(), "PRAGMA wal_checkpoint(TRUNCATE)"));
  };
  const auto wal = store().data_dir / "ruva-di.db-wal";

  EXPECT_EQ(run_traced(), std::pair(std::ptrdiff_t{0}, std::ptrdiff_t{1}));
  // A truncating checkpoint leaves the file in place with no bytes in it.
  EXPECT_EQ(fs::file_size(wal), 0u);

  // Writes about 2 MB (2,000 rows of 1,000 bytes) and drops the table, which moves its pages to
  // the free list and makes the log grow.
  exec("CREATE TABLE filler(x); INSERT INTO filler WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n "
       "WHERE i < 2000) SELECT randomblob(1000) FROM n; DROP TABLE filler;");
  EXPECT_GT(std::stoll(rows("SELECT freelist_count || '' FROM pragma_freelist_count")), 0);
  EXPECT_GT(fs::file_size(wal), 0u);
  EXPECT_EQ(run_traced(), std::pair(std::ptrdiff_t{1}, std::ptrdiff_t{1}));
  EXPECT_EQ(rows("SELECT freelist_count || '' FROM pragma_freelist_count"), "0");
  // A vacuum writes its pages through the log as well, so an empty log here means the checkpoint
  // came after it.
  EXPECT_EQ(fs::file_size(wal), 0u);
}

// Retention comes before the sweep and is not undone when the sweep fails: "old" is gone although
// the call is rejected, and neither record nor event tells of it.
TEST_F(Maintenance, AnUnlistableFolderFailsTheRunWithoutRecordOrEventButRetentionStays) {
  add_session("old", kNow - 90 * kDay);
  add_session("recent", kNow);
  fs::remove_all(dir());
  std::ofstream(dir()) << "a plain file where the folder was";

  EXPECT_EQ(run(7), "rejected: Not a directory");
  EXPECT_EQ(rows("SELECT id FROM sessions"), "recent");
  EXPECT_EQ(records(), std::vector<std::string>{});
  EXPECT_EQ(events(), 0u);
}

}  // namespace
