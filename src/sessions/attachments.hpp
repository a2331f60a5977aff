#pragma once
// Attachment files: one file per distinct content in the attachments folder, named by the
// lowercase hexadecimal SHA-256 of its bytes. Storing takes no database lock; reading holds it
// for the media-type lookup only.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sessions/session_db.hpp"
#include "sessions/wire_types.hpp"
#include "util/result.hpp"

namespace ruva::sessions {

inline constexpr std::size_t kAttachmentBase64Limit = 8'388'608;
inline constexpr const char* kInvalidAttachmentHash = "Invalid attachment sha256.";
inline constexpr const char* kAttachmentEscapes = "Attachment path escapes the attachments directory.";

// 64 characters of "0"-"9" and "a"-"f".
bool is_attachment_hash(std::string_view text);
// The name a store writes under before it renames the file to its hash: the hash, ".tmp-" and
// six more characters.
bool is_attachment_temp_name(std::string_view name);

// The size check of the command frame, before the body runs.
util::Result<void> check_attachment_size(const StoreAttachmentDto& request);

// Decodes, hashes and writes the file unless something is at its name already. The file is
// written under a temporary name and renamed, so the hash name never holds a partial file. A
// store sent (`sent`) before the store's last reset writes nothing and fails with kSessionDeleted,
// as a turn sent before it does.
util::Result<AttachmentRefDto> store_attachment_file(SessionStore& store, const StoreAttachmentDto& request,
                                                    std::uint64_t sent = kSentNow);

// The stored bytes with the media type of their row; none when no row or no file.
util::Result<std::optional<AttachmentData>> read_attachment_file(SessionStore& store, const std::string& sha256);

// After a deletion: for each hash, under one holding of the lock, keeps file and row while a
// message links it or a store for a coming turn holds it; otherwise removes the file (its
// failure ignored), then the row. An empty list takes no lock. A statement failure stops here.
util::Result<void> remove_unreferenced_attachments(SessionStore& store, const std::vector<std::string>& hashes);

// The factory reset's files, received at `sent`, under the database lock after every row is
// gone: waits for the stores sent before it that are still writing, then removes every entry of
// the folder but folders and the files of stores sent after it. A file that cannot be removed
// fails the reset with the operating system's text (the rest are still removed).
util::Result<void> remove_all_attachments(SessionStore& store, std::uint64_t sent);

// Removes a file (never a folder); a failure is no concern of the callers.
void remove_attachment_entry(const std::filesystem::path& path);

// Test switches: the next store runs `hook`, or fails with `text`, after its file is complete and
// before it gets the hash name (a failure of the hook fails the store).
void before_next_attachment_rename(std::function<util::Result<void>()> hook);
void fail_next_attachment_rename(std::string text);

}  // namespace ruva::sessions
