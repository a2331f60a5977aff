// The session database's stored JSON columns and the page requests written into it, through the
// real readers and writers over an in-memory database with the real schema.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "fuzz_target.hpp"
#include "sessions/attachments.hpp"
#include "sessions/history.hpp"
#include "sessions/persist.hpp"
#include "sessions/session_db.hpp"
#include "sessions/wire_types.hpp"
#include "util/base64.hpp"
#include "util/file.hpp"
#include "util/json.hpp"
#include "util/sha256.hpp"
#include "util/utf.hpp"

using namespace ruva;
using namespace ruva::sessions;

namespace {

// One store serves the whole process: LLVMFuzzerInitialize builds it once, and its rows outlive an
// input, so the modes that use it start from reset().
std::unique_ptr<SessionStore> store;
constexpr const char* kSession = "s1";

// The handle is a local, so what lock_session_db gave out is released on return, before the caller
// goes on to the store's own functions. A failing statement fails the check.
void execute(const char* sql) {
  auto db = lock_session_db(*store);
  FUZZ_CHECK(db.has_value());
  FUZZ_CHECK((*db)->execute_batch(sql).has_value());
}

// Values bind by parameter number, not by where they stand in the SQL: both callers write ?2
// before ?1 in the statement, yet pass the session id first and the fuzzed text second.
template <class... Values>
void update(const char* sql, const Values&... values) {
  auto db = lock_session_db(*store);
  FUZZ_CHECK(db.has_value());
  FUZZ_CHECK((*db)->execute(sql, values...).has_value());
}

// A known session with two messages and one branch, and nothing else.
void reset() {
  // Rows that refer to others go before the rows they refer to. Only tables are emptied here;
  // attachment files on disk are left to attachment().
  execute(
      "DELETE FROM message_attachments; DELETE FROM branch_alternatives; DELETE FROM branches; "
      "DELETE FROM messages; DELETE FROM sessions; DELETE FROM attachments;");
  auto message = [](const char* id) {
    return StoredMessageDto{.id = id,
                            .role = "user",
                            .content = "hello",
                            .context_json = "[]",
                            .sources_json = "[]",
                            .activity_json = "[]",
                            .created_at = "c"};
  };
  // stored_tail() relies on this shape: exactly one branch with one alternative.
  PersistTurnDto turn{
      .session_id = kSession,
      .title = "t",
      .title_kind = "provisional",
      .started_at = "s",
      .updated_at = "u",
      .slot = "fast",
      .model = "m",
      .new_messages = {message("m1"), message("m2")},
      .visible_path = {"m1", "m2"},
      .branches = {BranchSetDto{.branch_id = "b1",
                                .selected_index = 0,
                                .alternatives = {{.variant_index = 0, .message_id = "m2", .tail_ids = {"m2"}}}}}};
  FUZZ_CHECK(store_session_turn(*store, turn).has_value());
}

// Looks the id up across all sessions. step() separates a failed query, which fails the check,
// from a query that finds no row, which gives false.
bool message_exists(const std::string& id) {
  auto db = lock_session_db(*store);
  FUZZ_CHECK(db.has_value());
  auto row = (*db)->prepare("SELECT 1 FROM messages WHERE id=?1");
  FUZZ_CHECK(row && row->bind_all(id));
  auto found = row->step();
  FUZZ_CHECK(found.has_value());
  return *found;
}

// A missing session reads as "none", so comparing this text before and after a refused request
// also catches a session that the refusal left behind.
std::string loaded_text(const std::string& id) {
  auto loaded = load_stored_session(*store, id);
  FUZZ_CHECK(loaded.has_value());
  return *loaded ? util::to_json_text(to_json(**loaded)) : std::string("none");
}

void stored_path(std::string_view text) {
  // The raw text goes straight into the column, past the writer, so the loader meets content the
  // writer might never produce.
  update("UPDATE sessions SET current_path_json=?2 WHERE id=?1", std::string(kSession), text);
  auto expected = parse_json_string_list(text);
  auto loaded = load_stored_session(*store, kSession);
  // An unreadable path fails the load with the reader's error; a readable one is what loads.
  FUZZ_CHECK(loaded.has_value() == expected.has_value());
  // The ids need not belong to stored messages: a readable list must load unchanged, even if it
  // names none of the two that reset() wrote.
  if (loaded) FUZZ_CHECK(*loaded && (*loaded)->visible_path == *expected);
}

void stored_tail(std::string_view text) {
  update("UPDATE branch_alternatives SET tail_json=?2 WHERE session_id=?1", std::string(kSession), text);
  auto expected = parse_json_string_list(text);
  auto loaded = load_stored_session(*store, kSession);
  // A broken tail loses only itself.
  FUZZ_CHECK(loaded && *loaded);
  FUZZ_CHECK((*loaded)->branches.size() == 1 && (*loaded)->branches[0].alternatives.size() == 1);
  const auto& tail = (*loaded)->branches[0].alternatives[0].tail_ids;
  // Unlike the visible path, an unreadable tail must not fail the load; it comes back empty while
  // its branch and alternative stay.
  FUZZ_CHECK(expected ? tail == *expected : tail.empty());
}

void persist_turn(const util::Json& value) {
  auto request = read_persist_turn(value);
  // Requests the reader or the size check refuses end here, so the store sees only those that pass
  // both.
  if (!request || !check_turn_size(*request)) return;
  auto before = loaded_text(request->session_id);
  std::set<std::string> known_before;
  // This has to run before the store call, since afterwards the new ids exist too and could not be
  // told from the old ones.
  for (const auto& m : request->new_messages)
    if (message_exists(m.id)) known_before.insert(m.id);
  auto stored = store_session_turn(*store, *request);
  if (!stored) {
    // A refused turn leaves the session as it was.
    FUZZ_CHECK(loaded_text(request->session_id) == before);
    return;
  }
  auto loaded = load_stored_session(*store, request->session_id);
  FUZZ_CHECK(loaded && *loaded);
  FUZZ_CHECK((*loaded)->visible_path == request->visible_path);
  FUZZ_CHECK((*loaded)->summary.title == request->title);
  // Every message new to the database is stored as sent; a message id known before stays as it was.
  // Attachment files are shared by hash, so their type and size are the first sender's.
  for (std::size_t i = 0; i < request->new_messages.size(); ++i) {
    const auto& sent = request->new_messages[i];
    if (known_before.contains(sent.id)) continue;
    // Marking the id makes the first of two messages with the same id count. With m1, m9, m9 sent,
    // m1 is skipped because reset() stored it, the first m9 is compared and the second is skipped.
    known_before.insert(sent.id);
    auto found = std::find_if((*loaded)->messages.begin(), (*loaded)->messages.end(),
                              [&](const auto& m) { return m.id == sent.id; });
    FUZZ_CHECK(found != (*loaded)->messages.end());
    auto stored_json = to_json(*found);
    auto sent_json = to_json(sent);
    // Attachments leave both sides because type and size may differ there; their count, hashes and
    // names are compared below.
    stored_json.erase("attachments");
    sent_json.erase("attachments");
    FUZZ_CHECK(util::to_json_text(stored_json) == util::to_json_text(sent_json));
    FUZZ_CHECK(found->attachments.size() == sent.attachments.size());
    for (std::size_t a = 0; a < sent.attachments.size(); ++a)
      FUZZ_CHECK(found->attachments[a].sha256 == sent.attachments[a].sha256 &&
                 found->attachments[a].name == sent.attachments[a].name);
  }
}

void persist_view(const util::Json& value) {
  auto request = read_session_view(value);
  if (!request || !check_view_size(*request)) return;
  auto before = loaded_text(request->session_id);
  auto changed = store_session_view(*store, *request);
  // An error and a plain false are held to the same rule: the session must read exactly as before.
  if (!changed || !*changed) {
    FUZZ_CHECK(loaded_text(request->session_id) == before);
    return;
  }
  auto loaded = load_stored_session(*store, request->session_id);
  FUZZ_CHECK(loaded && *loaded);
  FUZZ_CHECK((*loaded)->visible_path == request->visible_path);
}

void search(std::string_view query) {
  // Whatever a page searches for is a query the full-text engine takes.
  auto page = list_session_page(*store, ListRequest{.query = std::string(query), .limit = 5, .offset = 0});
  // Only success is checked, not which sessions are found.
  FUZZ_CHECK(page.has_value());
}

void string_list(std::string_view text) {
  auto list = parse_json_string_list(text);
  if (!list) return;
  auto printed = write_json_string_list(*list);
  auto again = parse_json_string_list(printed);
  // The comparison is with the parsed list, not the input, whose spacing may differ from what the
  // writer prints.
  FUZZ_CHECK(again && *again == *list);
  FUZZ_CHECK(write_json_string_list(*again) == printed);
}

void attachment(const util::Json& value) {
  auto request = read_store_attachment(value);
  if (!request || !check_attachment_size(*request)) return;
  auto stored = store_attachment_file(*store, *request);
  if (!stored) return;
  // The file is named by the hash of exactly the bytes sent, and holds them.
  auto bytes = util::base64_decode(request->base64);
  FUZZ_CHECK(bytes.has_value());
  FUZZ_CHECK(stored->sha256 == util::sha256(*bytes));
  FUZZ_CHECK(is_attachment_hash(stored->sha256));
  FUZZ_CHECK(stored->size == static_cast<std::int64_t>(bytes->size()));
  auto on_disk = util::read_whole_file(store->attachments_dir / stored->sha256);
  // The four-iterator form also fails on a length difference. The cast matters where char is
  // signed: byte 0xff would read as -1 and never equal 255.
  FUZZ_CHECK(on_disk && std::equal(on_disk->begin(), on_disk->end(), bytes->begin(), bytes->end(),
                                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
  // reset() does not touch the folder, so without this the files would pile up from input to
  // input.
  remove_attachment_entry(store->attachments_dir / stored->sha256);
}

}  // namespace

// libFuzzer calls this once, before the first input. The database lives in memory, but attachments
// are real files, so their folder is created before the store is built on it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto conn = open_session_file(":memory:");
  if (!conn) {
    std::fprintf(stderr, "fuzz: the session database does not open: %s\n", conn.error().c_str());
    std::abort();
  }
  auto folder = fuzz::scratch_folder("ruva-fuzz-sessions-");
  std::filesystem::create_directories(folder / "attachments");
  store = std::make_unique<SessionStore>(folder, folder / "attachments", std::move(*conn));
  return 0;
}

// The first byte modulo 7 picks the part and the rest is its text: a first byte of 13 gives 6, an
// attachment.
FUZZ_TARGET {
  if (size == 0) return 0;
  auto text = fuzz::text(data + 1, size - 1);
  const int mode = data[0] % 7;
  if (mode == 5) {
    // This part never touches the store, so it returns before the cost of a reset.
    string_list(text);
    return 0;
  }
  reset();
  switch (mode) {
    case 0:
      stored_path(text);
      break;
    case 1:
      stored_tail(text);
      break;
    case 2:
    case 3: {
      // Repeated keys are let through so that such objects still reach the request readers.
      auto value = util::parse_json(text, util::DuplicateKeys::Allow);
      if (!value) break;
      if (mode == 2)
        persist_turn(*value);
      else
        persist_view(*value);
      break;
    }
    case 4:
      search(text);
      break;
    case 6: {
      auto value = util::parse_json(text, util::DuplicateKeys::Allow);
      if (value) attachment(*value);
      break;
    }
  }
  return 0;
}
