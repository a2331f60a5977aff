/*
 * Keeps generic credentials in a map keyed by folded target name and answers the Cred calls from
 * it. Each of those calls first checks that the vault is available, then its arguments; a refusal
 * sets the last error and returns FALSE. Writes and deletes change the map, then save the whole
 * vault, and undo the change if saving fails. Reads may get a substitute blob, picked by the
 * target's read count, so count() has to run before the CredReadW it belongs to.
 */
#include "win32/sim/credentials_model.hpp"

#include <fstream>
#include <iterator>
#include <utility>

#include "util/atomic_file.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/utf.hpp"
#include "win32/sim/names.hpp"
#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

namespace {

constexpr DWORD ERROR_WRITE_FAULT = 29;

BOOL failed(DWORD code) {
  ThreadsModel::set_last_error(code);
  return kFALSE;
}

// Expects the target already folded and folds only the filter. An asterisk counts as a wildcard
// only at the end: "ab*" becomes the prefix "ab", a lone "*" matches every target, and "a*b" is
// compared literally. Without a filter everything matches.
bool matches(const std::u16string& folded_target, const std::optional<std::u16string>& filter) {
  if (!filter) return true;
  auto pattern = fold_case(*filter);
  if (!pattern.empty() && pattern.back() == u'*') {
    pattern.pop_back();
    return folded_target.starts_with(pattern);
  }
  return folded_target == pattern;
}

std::string text(const std::u16string& s) { return util::utf16_to_utf8_lossy(s); }

// Gives nothing for a value that is not a string or does not convert, which lets parse_vault
// refuse the file.
std::optional<std::u16string> wide(const util::Json& value) {
  if (!value.is_string()) return std::nullopt;
  auto converted = util::utf8_to_utf16(value.get<std::string>());
  if (!converted) return std::nullopt;
  return *converted;
}

// Nothing about the content reaches the error: the file holds secrets.
std::optional<std::map<std::u16string, CREDENTIALW>> parse_vault(const std::string& content) {
  auto json = util::parse_json(content);
  if (!json) return std::nullopt;
  std::map<std::u16string, CREDENTIALW> entries;
  // A missing key or a wrong JSON type throws here; the catch turns it into the same empty answer
  // as a field that does not convert.
  try {
    for (const auto& item : json->at("credentials")) {
      CREDENTIALW c;
      auto target = wide(item.at("targetName"));
      auto user = wide(item.at("userName"));
      auto comment = wide(item.at("comment"));
      auto alias = wide(item.at("targetAlias"));
      auto blob = util::base64_decode(item.at("blob").get<std::string>());
      // One bad field rejects the whole vault. Skipping just that entry would lose it for good,
      // because the next save rewrites the file from the map.
      if (!target || !user || !comment || !alias || !blob) return std::nullopt;
      c.TargetName = std::move(*target);
      c.UserName = std::move(*user);
      c.Comment = std::move(*comment);
      c.TargetAlias = std::move(*alias);
      c.CredentialBlob = std::move(*blob);
      c.Type = item.at("type").get<DWORD>();
      c.Flags = item.at("flags").get<DWORD>();
      c.Persist = item.at("persist").get<DWORD>();
      // The key is computed before the assignment moves the fields out, since std::move itself is
      // only a cast. Items whose names fold alike share a key, and the last one wins.
      entries[fold_case(c.TargetName)] = std::move(c);
    }
  } catch (const util::Json::exception&) {
    return std::nullopt;
  }
  return entries;
}

}  // namespace

BOOL CredentialsModel::CredReadW(const DesktopLock&, const std::u16string& target_name, DWORD type, DWORD flags,
                                 std::optional<CREDENTIALW>* credential) const {
  if (unavailable_) return failed(kERROR_NO_SUCH_LOGON_SESSION);
  if (flags != 0) return failed(kERROR_INVALID_FLAGS);
  if (type != kCRED_TYPE_GENERIC) return failed(kERROR_INVALID_PARAMETER);
  auto folded = fold_case(target_name);
  auto entry = entries_.find(folded);
  if (entry == entries_.end()) return failed(kERROR_NOT_FOUND);
  *credential = entry->second;
  auto calls = calls_.find(folded);
  // The count includes the read in progress when count() ran first, so a target's first read sees
  // 1 here.
  unsigned read = calls == calls_.end() ? 0 : calls->second.reads;
  for (const auto& answer : read_answers_)
    if (answer.target == folded && read >= answer.first_read && read <= answer.last_read) {
      (*credential)->CredentialBlob = answer.blob;
      // Where ranges for one target overlap, the one registered first wins.
      break;
    }
  return kTRUE;
}

BOOL CredentialsModel::CredWriteW(const DesktopLock&, const CREDENTIALW& credential, DWORD flags) {
  if (unavailable_) return failed(kERROR_NO_SUCH_LOGON_SESSION);
  if (flags != 0) return failed(kERROR_INVALID_FLAGS);
  if (credential.Type != kCRED_TYPE_GENERIC || credential.TargetName.empty() ||
      credential.Persist < kCRED_PERSIST_SESSION || credential.Persist > kCRED_PERSIST_ENTERPRISE)
    return failed(kERROR_INVALID_PARAMETER);
  auto folded = fold_case(credential.TargetName);
  // Holds the entry about to be overwritten, or nothing for a new target; this decides whether a
  // failed save restores or erases.
  std::optional<CREDENTIALW> before;
  if (auto it = entries_.find(folded); it != entries_.end()) before = it->second;
  entries_[folded] = credential;
  if (!save()) {
    if (before)
      entries_[folded] = std::move(*before);
    else
      entries_.erase(folded);
    return failed(ERROR_WRITE_FAULT);
  }
  return kTRUE;
}

BOOL CredentialsModel::CredDeleteW(const DesktopLock&, const std::u16string& target_name, DWORD type, DWORD flags) {
  if (unavailable_) return failed(kERROR_NO_SUCH_LOGON_SESSION);
  if (flags != 0) return failed(kERROR_INVALID_FLAGS);
  if (type != kCRED_TYPE_GENERIC) return failed(kERROR_INVALID_PARAMETER);
  auto entry = entries_.find(fold_case(target_name));
  if (entry == entries_.end()) return failed(kERROR_NOT_FOUND);
  // Taken out before the erase, which invalidates the iterator, so a failed save can put the
  // credential back.
  auto removed = std::move(entry->second);
  entries_.erase(entry);
  if (!save()) {
    entries_[fold_case(target_name)] = std::move(removed);
    return failed(ERROR_WRITE_FAULT);
  }
  return kTRUE;
}

BOOL CredentialsModel::CredEnumerateW(const DesktopLock&, const std::optional<std::u16string>& filter, DWORD flags,
                                      std::vector<CREDENTIALW>* credentials) const {
  if (unavailable_) return failed(kERROR_NO_SUCH_LOGON_SESSION);
  // The all-credentials flag is accepted only without a filter; even an empty filter string
  // combined with it is refused.
  if ((flags & ~kCRED_ENUMERATE_ALL_CREDENTIALS) != 0 || (filter && flags != 0)) return failed(kERROR_INVALID_FLAGS);
  credentials->clear();
  for (const auto& [folded, credential] : entries_)
    if (matches(folded, filter)) credentials->push_back(credential);
  // No match is an error, not an empty success. The caller's vector has been cleared by then, so
  // it holds no stale results.
  if (credentials->empty()) return failed(kERROR_NOT_FOUND);
  return kTRUE;
}

void CredentialsModel::count(const DesktopLock&, const std::u16string& target_name, Call call) {
  auto& calls = calls_[fold_case(target_name)];
  switch (call) {
    case Call::Read: ++calls.reads; break;
    case Call::Write: ++calls.writes; break;
    case Call::Delete:
      ++calls.deletes;
      // Logged in the caller's spelling, while the counters are kept under the folded name.
      delete_log_.push_back(target_name);
      break;
  }
}

CredentialCalls CredentialsModel::calls(const DesktopLock&, const std::u16string& target_name) const {
  auto it = calls_.find(fold_case(target_name));
  return it == calls_.end() ? CredentialCalls{} : it->second;
}

CredentialCalls CredentialsModel::all_calls(const DesktopLock&) const {
  CredentialCalls total;
  for (const auto& [target, calls] : calls_) {
    total.reads += calls.reads;
    total.writes += calls.writes;
    total.deletes += calls.deletes;
  }
  return total;
}

// Skips the checks of CredWriteW and does not save: with a vault file, the seeded entry reaches it
// only when a later write or delete saves the whole map.
void CredentialsModel::seed(const DesktopLock&, CREDENTIALW credential) {
  auto folded = fold_case(credential.TargetName);
  entries_[folded] = std::move(credential);
}

std::optional<CREDENTIALW> CredentialsModel::credential(const DesktopLock&, const std::u16string& target_name) const {
  auto it = entries_.find(fold_case(target_name));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void CredentialsModel::answer_reads(const DesktopLock& lock, const std::u16string& target_name,
                                    std::vector<std::uint8_t> blob, unsigned from_read, unsigned times) {
  // Turns a position relative to now into absolute read counts. With 2 reads so far, from_read 1
  // and times 3 give the range 3 to 5, so the next three reads get the blob and the sixth finds
  // the stored one again.
  unsigned so_far = calls(lock, target_name).reads;
  read_answers_.push_back(
      ReadAnswer{fold_case(target_name), so_far + from_read, so_far + from_read + times - 1, std::move(blob)});
}

util::Result<void> CredentialsModel::keep_in_file(const DesktopLock&, const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto entries = in.bad() ? std::nullopt : parse_vault(content);
    if (!entries) {
      // Unavailable rather than empty: keys written now would be lost at exit, and whatever
      // migrates into the vault would leave its source behind for nothing.
      unavailable_ = true;
      return util::fail("the credential vault " + path.string() + " is unreadable or damaged");
    }
    // Replaces the whole map, including entries seeded earlier; when the file does not exist,
    // those entries stay.
    entries_ = std::move(*entries);
  }
  // Set only once loading has succeeded, so a damaged file does not become the target of a later
  // save.
  file_ = path;
  return {};
}

// Succeeds at once when no file is set, so a vault held in memory never has to roll back. The keys
// written here must match those parse_vault reads, as it refuses a file lacking one of them. The
// folded names are not stored, because loading derives them from targetName.
util::Result<void> CredentialsModel::save() const {
  if (!file_) return {};
  util::Json list = util::Json::array();
  for (const auto& [folded, c] : entries_)
    list.push_back(util::Json{{"targetName", text(c.TargetName)},
                              {"userName", text(c.UserName)},
                              {"comment", text(c.Comment)},
                              {"targetAlias", text(c.TargetAlias)},
                              {"type", c.Type},
                              {"flags", c.Flags},
                              {"persist", c.Persist},
                              {"blob", util::base64_encode(c.CredentialBlob)}});
  // Owner-only: the blobs are the user's secrets in the clear.
  return util::write_file_atomically(*file_, util::to_json_text(util::Json{{"credentials", list}}));
}

}  // namespace ruva::win32::sim
