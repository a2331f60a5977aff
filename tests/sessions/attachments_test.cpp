#include "sessions/attachments.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "session_fixture.hpp"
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

TEST_F(Attachments, AStoreWhoseTurnNeverComesSparesItsFileForAnHourOnly) {
  util::VirtualClock clock;
  util::ScopedClock use(clock);
  ASSERT_EQ(store_as("chat-1", kHello), ref_json(kHelloHash, "a.png", "image/png", 5));
  const Json run{{"openSessionIds", Json::array()}};
  clock.advance(std::chrono::minutes(59));
  ASSERT_EQ(call("main", "start_background_maintenance", run), "null");
  EXPECT_TRUE(fs::exists(dir() / kHelloHash));
  clock.advance(std::chrono::minutes(1));
  ASSERT_EQ(call("main", "start_background_maintenance", run), "null");
  EXPECT_FALSE(fs::exists(dir() / kHelloHash));
}

}  // namespace
