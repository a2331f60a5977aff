#include "sessions/attachments.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "session_fixture.hpp"
#include "sessions/changes.hpp"
#include "sessions/persist.hpp"
#include "support/portable.hpp"
#include "util/base64.hpp"
#include "util/sha256.hpp"

using namespace ruva;
using testing_support::message;
using testing_support::turn;
using testing_support::turn_args;
using util::Json;

namespace {

namespace fs = std::filesystem;

const std::string kHello = "aGVsbG8=";  // "hello"
const std::string kHelloHash = util::sha256("hello");

class Attachments : public testing_support::SessionWorld {
 protected:
  sessions::SessionStore& store() { return *app().state<sessions::SessionStore>(); }
  fs::path dir() { return store().attachments_dir; }
  std::string store_as(const std::string& label, const std::string& base64, const std::string& name = "a.png",
                       const std::string& mime = "image/png") {
    return call(label, "store_attachment", Json{{"request", {{"name", name}, {"mime", mime}, {"base64", base64}}}});
  }
  std::string read(const std::string& sha) { return call("chat-1", "read_attachment", Json{{"sha256", sha}}); }
  // A turn of `session` whose one message links `hash`.
  std::string persist_linking(const std::string& label, const std::string& session, const std::string& message_id,
                              const std::string& hash, const std::string& mime = "image/png") {
    Json link{{"sha256", hash}, {"name", "x"}, {"mime", mime}, {"size", 5}};
    return call(label, "persist_session_turn", turn_args(turn(session, Json::array({message(message_id, {link})}))));
  }
  std::vector<std::string> entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string ref_json(const std::string& hash, const std::string& name, const std::string& mime,
                              std::size_t size) {
    return util::to_json_text(Json{{"sha256", hash}, {"name", name}, {"mime", mime}, {"size", size}});
  }
  static std::string data_json(const std::string& hash, const std::string& mime, const std::string& base64) {
    return util::to_json_text(Json{{"sha256", hash}, {"mime", mime}, {"base64", base64}});
  }
  // Stores "hello" (recorded with a turn as image/png) and "world" (recorded with none).
  void store_hello_and_world() {
    ASSERT_EQ(store_as("chat-1", kHello, "a.txt", "text/plain"), ref_json(kHelloHash, "a.txt", "text/plain", 5));
    // The type recorded with the turn is the one read back, not the one of the store.
    ASSERT_EQ(persist_linking("chat-1", "S", "m1", kHelloHash, "image/png"), "null");
    ASSERT_EQ(store_as("chat-1", "d29ybGQ=", "b.txt", "text/plain").find("rejected"), std::string::npos);
  }
};

TEST_F(Attachments, TheSizeLimitComesBeforeDecodingAndEveryRefusalWritesNothing) {
  const std::string limit(8'388'608, 'A');
  const std::string too_large = "rejected: Attachment too large ({} MB base64). Maximum supported size is 8 MB.";
  struct Case {
    const char* name;
    std::string base64;
    std::string answer;
  } cases[] = {
      {"one byte over", limit + "A", "rejected: Attachment too large (8 MB base64). Maximum supported size is 8 MB."},
      {"12 MiB", std::string(12 * 1'048'576, 'A'),
       "rejected: Attachment too large (12 MB base64). Maximum supported size is 8 MB."},
      {"no padding", "aGVsbG8", "rejected: Invalid Base64 length."},
      {"a line break", "aGVs\nbG8=", "rejected: Invalid Base64 symbol 10 at offset 4."},
      {"unused bits set", "QR==", "rejected: Invalid last Base64 symbol at offset 1."},
      {"padding inside", "QQ==QQ==", "rejected: Invalid Base64 padding."},
  };
  for (const auto& c : cases) EXPECT_EQ(store_as("chat-1", c.base64), c.answer) << c.name;
  EXPECT_EQ(entries(), std::vector<std::string>{});

  // Exactly at the limit passes: 6 MiB of zero bytes.
  const auto zeros_hash = util::sha256(std::string(6'291'456, '\0'));
  EXPECT_EQ(store_as("chat-1", limit), ref_json(zeros_hash, "a.png", "image/png", 6'291'456));
  EXPECT_EQ(fs::file_size(dir() / zeros_hash), 6'291'456u);
}

TEST_F(Attachments, EqualBytesAreWrittenOnceAndAnsweredWithTheNewNameAndType) {
  ASSERT_EQ(store_as("chat-1", kHello), ref_json(kHelloHash, "a.png", "image/png", 5));
  // Dated back an hour: a new write would rename a file of this moment into place.
  const auto written = fs::last_write_time(dir() / kHelloHash) - std::chrono::hours(1);
  fs::last_write_time(dir() / kHelloHash, written);
  EXPECT_EQ(store_as("chat-2", kHello, "b.txt", "text/plain"), ref_json(kHelloHash, "b.txt", "text/plain", 5));
  EXPECT_EQ(fs::last_write_time(dir() / kHelloHash), written);
  EXPECT_EQ(entries(), std::vector<std::string>{kHelloHash});

  const auto empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  EXPECT_EQ(store_as("chat-1", ""), ref_json(empty_hash, "a.png", "image/png", 0));
  EXPECT_EQ(fs::file_size(dir() / empty_hash), 0u);
}

TEST_F(Attachments, AFailureBeforeTheRenameLeavesNothingUnderTheHashAndTheNextStoreWrites) {
  sessions::fail_next_attachment_rename("No space left on device");
  EXPECT_EQ(store_as("chat-1", kHello), "rejected: No space left on device");
  EXPECT_EQ(entries(), std::vector<std::string>{});  // neither the hash name nor the temporary file
  EXPECT_FALSE(store().pending_attachments.held(kHelloHash));  // the failed store is taken back

  EXPECT_EQ(store_as("chat-1", kHello), ref_json(kHelloHash, "a.png", "image/png", 5));
  ASSERT_EQ(persist_linking("chat-1", "S", "m1", kHelloHash), "null");
  EXPECT_EQ(read(kHelloHash), data_json(kHelloHash, "image/png", kHello));
}

TEST_F(Attachments, ReadingChecksTheHashTheRowAndTheFile) {
  store_hello_and_world();
  const auto path = dir() / kHelloHash;
  const auto original = folder / "original";
  fs::copy_file(path, original);
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string answer;
  } cases[] = {
      {"the stored file", [&] { fs::copy_file(original, path); }, data_json(kHelloHash, "image/png", kHello)},
      {"a folder", [&] { fs::create_directory(path); }, "rejected: " + testing_support::folder_read_as_file().message()},
      {"removed by hand", [] {}, "null"},
  };
  for (const auto& c : cases) {
    fs::remove_all(path);
    c.plant();
    EXPECT_EQ(read(kHelloHash), c.answer) << c.name;
  }
  EXPECT_EQ(rows("SELECT mime FROM attachments WHERE sha256='" + kHelloHash + "'"), "image/png");  // row kept

  EXPECT_EQ(read(std::string(64, 'A')), "rejected: Invalid attachment sha256.");
  EXPECT_EQ(read(kHelloHash.substr(1)), "rejected: Invalid attachment sha256.");
  EXPECT_EQ(read(util::sha256("world")), "null");  // stored, but no turn recorded it
  EXPECT_EQ(read(std::string(64, '0')), "null");
}

TEST_F(Attachments, ReadingFollowsALinkOnlyWhereItStaysInTheFolder) {
  store_hello_and_world();
  const auto outside = folder / "outside.bin";
  std::ofstream(outside) << "secret";
  const auto sibling = dir().parent_path() / "attachments2";
  fs::create_directories(sibling);
  std::ofstream(sibling / kHelloHash) << "sibling";

  const auto path = dir() / kHelloHash;
  const std::string escapes = "rejected: Attachment path escapes the attachments directory.";
  struct Case {
    const char* name;
    fs::path target;
    std::string answer;
  } cases[] = {
      {"a link to another file of the folder", dir() / util::sha256("world"), data_json(kHelloHash, "image/png", "d29ybGQ=")},
      {"a link outside", outside, escapes},
      {"a link into a sibling folder with the same start", sibling / kHelloHash, escapes},
      {"a link to nothing", dir() / "gone", "null"},
  };
  for (const auto& c : cases) {
    fs::remove_all(path);
    fs::create_symlink(c.target, path);
    EXPECT_EQ(read(kHelloHash), c.answer) << c.name;
  }
}

// A window stores a file for a turn it has not persisted yet, and in between the only session
// that linked those bytes is deleted, or maintenance sweeps the folder.
TEST_F(Attachments, AFileStoredForAComingTurnOutlivesADeletionOrASweepInBetween) {
  enum class Between { Deletion, Maintenance };
  for (auto between : {Between::Deletion, Between::Maintenance}) {
    SCOPED_TRACE(between == Between::Deletion ? "deletion" : "maintenance");
    const auto id = std::to_string(static_cast<int>(between));
    ASSERT_EQ(store_as("chat-1", kHello), ref_json(kHelloHash, "a.png", "image/png", 5));
    ASSERT_EQ(persist_linking("chat-1", "A" + id, "a" + id, kHelloHash), "null");

    ASSERT_EQ(store_as("chat-2", kHello), ref_json(kHelloHash, "a.png", "image/png", 5));
    if (between == Between::Deletion) {
      ASSERT_EQ(call("chat-1", "delete_session", Json{{"id", "A" + id}}), "true");
    } else {
      exec("DELETE FROM sessions WHERE id='A" + id + "'");  // as if retention had removed it
      ASSERT_EQ(call("main", "start_background_maintenance", Json{{"openSessionIds", Json::array()}}), "null");
    }
    ASSERT_EQ(persist_linking("chat-2", "B" + id, "b" + id, kHelloHash), "null");
    EXPECT_EQ(read(kHelloHash), data_json(kHelloHash, "image/png", kHello));

    // Once persisted the turn's link is what keeps the file: deleting its session removes it.
    ASSERT_EQ(call("chat-2", "delete_session", Json{{"id", "B" + id}}), "true");
    EXPECT_FALSE(fs::exists(dir() / kHelloHash));
    EXPECT_EQ(rows("SELECT sha256 FROM attachments"), "");
  }
}

// Maintenance keeps a stored file from the sweep while its turn may still come, and an hour
// after the last store of those bytes takes it as left over: file and row go.
TEST_F(Attachments, MaintenanceRemovesWhatNoTurnClaimedWithinAnHourOfItsLastStore) {
  util::VirtualClock clock;
  util::ScopedClock use(clock);
  using std::chrono::minutes;
  const Json run{{"openSessionIds", Json::array()}};
  struct Case {
    const char* name;
    bool linked_before;  // a deleted chat linked the bytes: their row is still there
    minutes since_store;
    std::optional<minutes> stored_again_after;
    bool kept;
  } cases[] = {
      {"stored 59 minutes ago", false, minutes(59), std::nullopt, true},
      {"stored an hour ago", false, minutes(60), std::nullopt, false},
      {"stored 61 minutes ago, its row left by a deleted chat", true, minutes(61), std::nullopt, false},
      {"stored 30 minutes ago, its row left by a deleted chat", true, minutes(30), std::nullopt, true},
      {"stored 2 hours ago and again 10 minutes ago", false, minutes(120), minutes(110), true},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = "old-" + std::to_string(round++);
    if (c.linked_before) {
      ASSERT_EQ(store_as("chat-1", kHello), ref_json(kHelloHash, "a.png", "image/png", 5));
      ASSERT_EQ(persist_linking("chat-1", id, id + "-m", kHelloHash), "null");
      exec("DELETE FROM sessions WHERE id='" + id + "'");  // as if retention had removed it
    }
    ASSERT_EQ(store_as("chat-2", kHello), ref_json(kHelloHash, "a.png", "image/png", 5));
    if (c.stored_again_after) {
      clock.advance(*c.stored_again_after);
      ASSERT_EQ(store_as("chat-2", kHello), ref_json(kHelloHash, "a.png", "image/png", 5));
      clock.advance(c.since_store - *c.stored_again_after);
    } else {
      clock.advance(c.since_store);
    }
    ASSERT_EQ(call("main", "start_background_maintenance", run), "null");
    EXPECT_EQ(fs::exists(dir() / kHelloHash), c.kept);
    EXPECT_EQ(rows("SELECT count(*)||'' FROM attachments"), c.linked_before && c.kept ? "1" : "0");
    // Next case from an empty folder: hours later nothing holds these bytes.
    clock.advance(std::chrono::hours(3));
    ASSERT_EQ(call("main", "start_background_maintenance", run), "null");
    ASSERT_EQ(entries(), std::vector<std::string>{});
  }
}

// The factory reset leaves no attachment file or row, whatever became of the turn each file was
// stored for. A store or turn sent before it lands nowhere, even one still writing while it runs,
// and neither does a turn sent after it that links bytes only stored before it, even as the first
// turn of a chat never written; a store sent after it is for the new store's turn and keeps its file. Each case in the store's
// own order: the reset received at `reset`, every call numbered by when it was received.
TEST_F(Attachments, TheResetLeavesNoAttachmentWhateverBecameOfItsTurn) {
  const std::string kWorld = "d29ybGQ=";
  const std::string kWorldHash = util::sha256("world");
  auto stores = [&](const std::string& base64, std::uint64_t sent) {
    auto request = sessions::read_store_attachment(Json{{"name", "a.png"}, {"mime", "image/png"}, {"base64", base64}});
    return sessions::store_attachment_file(store(), request.value(), sent);
  };
  auto linking = [&](const std::string& session, std::vector<std::string> hashes, std::uint64_t sent) {
    Json links = Json::array();
    for (const auto& hash : hashes) links.push_back(Json{{"sha256", hash}, {"name", "x"}, {"mime", "image/png"}, {"size", 5}});
    auto request = sessions::read_persist_turn(turn(session, Json::array({message(session + "-m", links)})));
    return sessions::store_session_turn(store(), request.value(), sent);
  };
  auto reset = [&](std::uint64_t at) {
    auto done = sessions::delete_all_stored_sessions(store(), at);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(done->files) << done->files.error();
  };
  struct Case {
    const char* name;
    // Everything up to the reset (which it runs itself when it races one), then what follows it.
    std::function<void(std::uint64_t reset_at)> run;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"stored and never sent, beside a dead store's temporary and a stray file",
       [&](std::uint64_t at) {
         ASSERT_TRUE(stores(kHello, at - 2));
         std::ofstream(dir() / (kWorldHash + ".tmp-abcdef")) << "wor";
         std::ofstream(dir() / "notes.txt") << "mine";
         reset(at);
       },
       {}},
      {"linked by a chat, and stored again for its next turn",
       [&](std::uint64_t at) {
         ASSERT_TRUE(stores(kHello, at - 3));
         ASSERT_TRUE(linking("A" + std::to_string(at), {kHelloHash}, at - 2));
         ASSERT_TRUE(stores(kHello, at - 1));
         reset(at);
       },
       {}},
      {"linked twice by one sent message (a document's two equal pages)",
       [&](std::uint64_t at) {
         ASSERT_TRUE(stores(kHello, at - 3));
         ASSERT_TRUE(stores(kHello, at - 2));
         ASSERT_TRUE(linking("A" + std::to_string(at), {kHelloHash, kHelloHash}, at - 1));
         reset(at);
       },
       {}},
      {"stored for a turn still on its way, which arrives after the reset",
       [&](std::uint64_t at) {
         ASSERT_TRUE(stores(kHello, at - 2));
         reset(at);
         EXPECT_EQ(linking("A" + std::to_string(at), {kHelloHash}, at - 1).error(), sessions::kSessionDeleted);
       },
       {}},
      {"a store sent before the reset that reaches the store after it",
       [&](std::uint64_t at) {
         reset(at);
         EXPECT_EQ(stores(kHello, at - 1).error(), sessions::kSessionDeleted);
       },
       {}},
      {"a store sent before the reset, still writing while the reset runs",
       [&](std::uint64_t at) {
         std::thread resetting;
         std::atomic<bool> reset_done = false;
         sessions::before_next_attachment_rename([&]() -> util::Result<void> {
           resetting = std::thread([&] {
             reset(at);
             reset_done = true;
           });
           // The reset has begun (it refuses stores sent before it from now on) or is even done.
           while (!store().pending_attachments.refuses(at - 1) && !reset_done) std::this_thread::yield();
           return {};
         });
         EXPECT_TRUE(stores(kHello, at - 1));
         resetting.join();
       },
       {}},
      {"stored before the reset for a chat not yet written, whose first turn is sent after it",
       [&](std::uint64_t at) {
         ASSERT_TRUE(stores(kHello, at - 1));
         reset(at);
         auto late = linking("N" + std::to_string(at), {kHelloHash}, at + 1);
         ASSERT_FALSE(late);
         EXPECT_EQ(late.error(), sessions::kSessionDeleted);
         EXPECT_EQ(rows("SELECT count(*)||'' FROM sessions"), "0");
       },
       {}},
      {"linked before the reset, linked again by a chat not yet written after it",
       [&](std::uint64_t at) {
         ASSERT_TRUE(stores(kHello, at - 2));
         ASSERT_TRUE(linking("A" + std::to_string(at), {kHelloHash}, at - 1));
         reset(at);
         auto late = linking("N" + std::to_string(at), {kHelloHash}, at + 1);
         ASSERT_FALSE(late);
         EXPECT_EQ(late.error(), sessions::kSessionDeleted);
       },
       {}},
      {"stored before the reset, stored again after it by a write that fails, then linked",
       [&](std::uint64_t at) {
         ASSERT_TRUE(stores(kHello, at - 1));
         reset(at);
         sessions::fail_next_attachment_rename("disk full");
         ASSERT_FALSE(stores(kHello, at + 1));
         auto late = linking("N" + std::to_string(at), {kHelloHash}, at + 2);
         ASSERT_FALSE(late);
         EXPECT_EQ(late.error(), sessions::kSessionDeleted);
       },
       {}},
      {"stored before the reset and again after it, for the new store's turn",
       [&](std::uint64_t at) {
         ASSERT_TRUE(stores(kHello, at - 1));
         reset(at);
         ASSERT_TRUE(stores(kHello, at + 1));
         ASSERT_TRUE(linking("B" + std::to_string(at), {kHelloHash}, at + 2));
         EXPECT_EQ(read(kHelloHash), data_json(kHelloHash, "image/png", kHello));
       },
       {kHelloHash}},
      {"a store sent after the reset, for the new store's turn",
       [&](std::uint64_t at) {
         ASSERT_TRUE(stores(kHello, at - 1));
         ASSERT_TRUE(stores(kWorld, at + 1));
         reset(at);
         ASSERT_TRUE(linking("new", {kWorldHash}, at + 2));
         EXPECT_EQ(read(kWorldHash), data_json(kWorldHash, "image/png", kWorld));
       },
       {kWorldHash}},
  };
  std::uint64_t at = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    at += 100;
    c.run(at);
    EXPECT_EQ(entries(), c.left);
    EXPECT_EQ(rows("SELECT sha256 FROM attachments"), c.left.empty() ? "" : c.left.front());
    reset(at + 50);
    ASSERT_EQ(entries(), std::vector<std::string>{});
  }
}

// Through the commands: a store in flight when the reset arrives, answered or refused, leaves
// nothing once both are done.
TEST_F(Attachments, AStoreRacingTheResetLeavesNothing) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const auto bytes = "round " + std::to_string(round);
    const auto base64 = util::base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto stored = app().invoke_as(
        "chat-1", "store_attachment",
        util::to_json_text(Json{{"request", {{"name", "a.png"}, {"mime", "image/png"}, {"base64", base64}}}}));
    auto reset = app().invoke_as("main", "delete_all_sessions", "{}");
    const auto stored_answer = testing_support::answer_of(stored.get());
    EXPECT_EQ(testing_support::answer_of(reset.get()), "0");
    const auto hash = util::sha256(bytes);
    EXPECT_TRUE(stored_answer == ref_json(hash, "a.png", "image/png", bytes.size()) ||
                stored_answer == "rejected (session-deleted): Session was deleted.")
        << stored_answer;
    EXPECT_EQ(entries(), std::vector<std::string>{});
  }
}

}  // namespace
