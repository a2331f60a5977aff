#include "sessions/attachments.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/file.hpp"
#include "util/sha256.hpp"

namespace ruva::sessions {

namespace fs = std::filesystem;

namespace {

std::mutex rename_fault_mutex;
std::optional<std::string> rename_fault;

std::optional<std::string> take_rename_fault() {
  std::lock_guard g(rename_fault_mutex);
  return std::exchange(rename_fault, std::nullopt);
}

// Whether `file` lies below `folder`, compared by whole components ("attachments2" is no part
// of "attachments").
bool lies_inside(const fs::path& folder, const fs::path& file) {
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
  return name.size() == 64 + kMark.size() + 6 && is_attachment_hash(name.substr(0, 64)) &&
         name.substr(64, kMark.size()) == kMark;
}

util::Result<void> check_attachment_size(const StoreAttachmentDto& request) {
  if (request.base64.size() > kAttachmentBase64Limit)
    return util::fail(fmt::format("Attachment too large ({} MB base64). Maximum supported size is 8 MB.",
                                  request.base64.size() / 1'048'576));
  return {};
}

util::Result<AttachmentRefDto> store_attachment_file(SessionStore& store, const StoreAttachmentDto& request) {
  auto bytes = RUVA_TRY(util::base64_decode(request.base64));
  auto hash = util::sha256(bytes);
  auto path = store.attachments_dir / hash;
  // Counted before the existence check: a sweep that runs from here on keeps the file, and one
  // that removed it already leaves nothing for the check to find, so it is written again.
  store.pending_attachments.add(hash);
  std::error_code error;
  if (!fs::exists(fs::status(path, error))) {
    auto written = util::write_file_atomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        []() -> util::Result<void> {
          if (auto fault = take_rename_fault()) return util::fail(std::move(*fault));
          return {};
        });
    if (!written) {
      store.pending_attachments.take_back(hash);
      return util::fail(written.error());
    }
  }
  return AttachmentRefDto{hash, request.name, request.mime, static_cast<std::int64_t>(bytes.size())};
}

util::Result<std::optional<AttachmentData>> read_attachment_file(SessionStore& store, const std::string& sha256) {
  if (!is_attachment_hash(sha256)) return util::fail(kInvalidAttachmentHash);
  std::optional<std::string> mime;
  {
    auto db = RUVA_TRY(lock_session_db(store));
    auto lookup = RUVA_TRY(db->prepare("SELECT mime FROM attachments WHERE sha256=?1"));
    RUVA_TRY(lookup.bind_all(sha256));
    if (RUVA_TRY(lookup.step())) mime = RUVA_TRY(lookup.text(0));
  }
  if (!mime) return std::nullopt;

  std::error_code error;
  auto folder = fs::canonical(store.attachments_dir, error);
  if (error) return util::fail(error.message());
  auto file = fs::canonical(store.attachments_dir / sha256, error);
  if (error == std::errc::no_such_file_or_directory) return std::nullopt;
  if (error) return util::fail(error.message());
  if (!lies_inside(folder, file)) return util::fail(kAttachmentEscapes);

  auto read = RUVA_TRY(read_attachment_bytes(file));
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

void fail_next_attachment_rename(std::string text) {
  std::lock_guard g(rename_fault_mutex);
  rename_fault = std::move(text);
}

}  // namespace ruva::sessions
