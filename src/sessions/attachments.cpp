/*
 * Keeps attachment files in one folder, each named by the SHA-256 of its content, so equal
 * contents share a file. Storing writes just the file; reading needs a row in the attachments
 * table as well. In between, pending_attachments holds the hash from before the file is written,
 * which keeps the two removal functions from deleting a file no message links to yet. The sent
 * number of a store and of a reset goes to that same set, which can refuse a store as belonging to
 * a deleted session.
 */
#include "sessions/attachments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <system_error>

#include "sessions/persist.hpp"
#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/file.hpp"
#include "util/sha256.hpp"

namespace ruva::sessions {

namespace fs = std::filesystem;

namespace {

std::mutex rename_hook_mutex;
std::function<util::Result<void>()> rename_hook;

// Exchanging with null under the lock hands the hook to one store at most; it then runs with the
// lock released, so it may itself set the next hook.
std::function<util::Result<void>()> take_rename_hook() {
  std::lock_guard g(rename_hook_mutex);
  return std::exchange(rename_hook, nullptr);
}

// Whether `file` lies below `folder`, compared by whole components ("attachments2" is no part
// of "attachments").
bool lies_inside(const fs::path& folder, const fs::path& file) {
  // /d/attachments against /d/attachments2/x differs at the third component and fails. The folder
  // itself fails too, as nothing is left of the file's path after the loop.
  auto f = folder.begin();
  auto p = file.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == file.end() || *f != *p) return false;
  }
  return p != file.end();
}

struct FileRead {
  std::optional<std::string> bytes;  // none when the file is gone
};

util::Result<FileRead> read_attachment_bytes(const fs::path& path) {
  auto bytes = util::read_whole_file(path);
  if (bytes) return FileRead{std::move(*bytes)};
  if (bytes.error() == std::errc::no_such_file_or_directory) return FileRead{};
  return util::fail(bytes.error().message());
}

}  // namespace

bool is_attachment_hash(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_attachment_temp_name(std::string_view name) {
  constexpr std::string_view kMark = ".tmp-";
  // The length is 64 + 5 + 6 = 75. It is checked first, so the substr calls stay in range; the
  // last six characters may be anything.
  return name.size() == 64 + kMark.size() + 6 && is_attachment_hash(name.substr(0, 64)) &&
         name.substr(64, kMark.size()) == kMark;
}

util::Result<void> check_attachment_size(const StoreAttachmentDto& request) {
  // Measures the encoded text, before any decoding. The division drops the fraction: 12,000,000
  // characters would be reported as 11 MB.
  if (request.base64.size() > kAttachmentBase64Limit)
    return util::fail(fmt::format("Attachment too large ({} MB base64). Maximum supported size is 8 MB.",
                                  request.base64.size() / 1'048'576));
  return {};
}

util::Result<AttachmentRefDto> store_attachment_file(SessionStore& store, const StoreAttachmentDto& request,
                                                    std::uint64_t sent) {
  auto bytes = RUVA_TRY(util::base64_decode(request.base64));
  auto hash = util::sha256(bytes);
  auto path = store.attachments_dir / hash;
  // Counted before the existence check: a sweep that runs from here on keeps the file, and one
  // that removed it already leaves nothing for the check to find, so it is written again.
  if (!store.pending_attachments.add(hash, sent)) return util::fail(kSessionDeleted);
  std::error_code error;
  if (!fs::exists(fs::status(path, error))) {
    auto written = util::write_file_atomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        []() -> util::Result<void> {
          if (auto hook = take_rename_hook()) return hook();
          return {};
        });
    if (!written) {
      // Without this the hash would stay held for a file that was never written.
      store.pending_attachments.take_back(hash, sent);
      return util::fail(written.error());
    }
  }
  store.pending_attachments.written(hash, sent);
  return AttachmentRefDto{hash, request.name, request.mime, static_cast<std::int64_t>(bytes.size())};
}

util::Result<std::optional<AttachmentData>> read_attachment_file(SessionStore& store, const std::string& sha256) {
  // Checked before the text becomes part of a path: 64 hex digits can hold no separator or dot.
  if (!is_attachment_hash(sha256)) return util::fail(kInvalidAttachmentHash);
  std::optional<std::string> mime;
  {
    // The inner block ends the database lock before the file work below.
    auto db = RUVA_TRY(lock_session_db(store));
    auto lookup = RUVA_TRY(db->prepare("SELECT mime FROM attachments WHERE sha256=?1"));
    RUVA_TRY(lookup.bind_all(sha256));
    if (RUVA_TRY(lookup.step())) mime = RUVA_TRY(lookup.text(0));
  }
  if (!mime) return std::nullopt;

  std::error_code error;
  // Both paths are resolved through links, so real locations are compared. canonical needs an
  // existing file, so a missing one shows up as an error and becomes an empty answer.
  auto folder = fs::canonical(store.attachments_dir, error);
  if (error) return util::fail(error.message());
  auto file = fs::canonical(store.attachments_dir / sha256, error);
  if (error == std::errc::no_such_file_or_directory) return std::nullopt;
  if (error) return util::fail(error.message());
  if (!lies_inside(folder, file)) return util::fail(kAttachmentEscapes);

  auto read = RUVA_TRY(read_attachment_bytes(file));
  // The file can still vanish between resolving and reading.
  if (!read.bytes) return std::nullopt;
  auto* data = reinterpret_cast<const std::uint8_t*>(read.bytes->data());
  return AttachmentData{sha256, std::move(*mime), util::base64_encode(data, read.bytes->size())};
}

void remove_attachment_entry(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

util::Result<void> remove_unreferenced_attachments(SessionStore& store, const std::vector<std::string>& hashes) {
  if (hashes.empty()) return {};
  auto db = RUVA_TRY(lock_session_db(store));
  // A failure ends the loop at once; hashes handled before it stay removed.
  for (const auto& hash : hashes) {
    auto linked = RUVA_TRY(db->prepare("SELECT 1 FROM message_attachments WHERE sha256=?1 LIMIT 1"));
    RUVA_TRY(linked.bind_all(hash));
    if (RUVA_TRY(linked.step())) continue;
    // A hash that is no hash names no file of ours: only its row goes.
    bool removed = store.pending_attachments.remove_unless_held(hash, [&] {
      if (is_attachment_hash(hash)) remove_attachment_entry(store.attachments_dir / hash);
    });
    if (!removed) continue;  // stored for a turn still to come: file and row stay
    RUVA_TRY(db->execute("DELETE FROM attachments WHERE sha256=?1", hash));
  }
  return {};
}

util::Result<void> remove_all_attachments(SessionStore& store, std::uint64_t sent) {
  return store.pending_attachments.reset(sent, [&](const std::set<std::string>& held,
                                                  std::set<std::string>& removed) -> util::Result<void> {
    std::error_code error;
    fs::directory_iterator entries(store.attachments_dir, error);
    if (error) return util::fail(error.message());
    std::optional<std::string> failure;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) return util::fail(error.message());
      const auto& entry = *entries;
      // A folder is none of ours; a file or link under any name is.
      if (entry.symlink_status(error).type() == fs::file_type::directory) continue;
      const auto name = entry.path().filename().string();
      // A store sent after the reset keeps its file, and its temporary while it writes.
      if (held.contains(name.substr(0, 64)) && (is_attachment_hash(name) || is_attachment_temp_name(name))) continue;
      // Removes a link itself, not what it points to.
      fs::remove(entry.path(), error);
      if (error && error != std::errc::no_such_file_or_directory) {
        // One file that cannot be removed does not stop the rest; the first error is kept and
        // returned after the loop.
        if (!failure) failure = error.message();
      } else if (is_attachment_hash(name)) {
        // Reached also when the file was already gone. Temporaries are deleted but not reported.
        removed.insert(name);
      }
    }
    if (failure) return util::fail(std::move(*failure));
    return {};
  });
}

// Replaces a hook no store has taken yet. The next store that writes a file uses it up; one whose
// file already exists leaves it in place.
void before_next_attachment_rename(std::function<util::Result<void>()> hook) {
  std::lock_guard g(rename_hook_mutex);
  rename_hook = std::move(hook);
}

void fail_next_attachment_rename(std::string text) {
  before_next_attachment_rename([text = std::move(text)]() -> util::Result<void> { return util::fail(text); });
}

}  // namespace ruva::sessions
