/*
 * Keeps one text secret per user and service in the platform's credential vault. Opening an entry
 * makes no vault call: it checks lengths and builds the UTF-16 names that reading, writing and
 * removing later pass on. Values are UTF-8 in the program and little-endian UTF-16 bytes in the
 * vault, so each one is converted on the way in and out. A missing credential is an ordinary
 * answer (no value, nothing to remove, an empty list), while other vault failures become text
 * through the thread's last error.
 */
#include "credentials/vault_entry.hpp"

#include <fmt/format.h>

#include <vector>

#include "util/utf.hpp"
#include "win32/credentials.hpp"
#include "win32/thread.hpp"

namespace ruva::credentials {

namespace {

constexpr char16_t kComment[] = u"ruva-di credential store 1";
constexpr const char* kNotDecodable = "Data is not UTF-8 encoded";

std::string too_long(std::string_view attribute, std::size_t limit) {
  return fmt::format("Attribute '{}' is longer than platform limit of {} chars", attribute, limit);
}

// Low byte first, whatever the machine's own byte order: the unit 0x20AC becomes AC 20.
// decode_blob is the inverse.
std::vector<std::uint8_t> utf16le_bytes(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// An odd byte count cannot be whole UTF-16 units and is refused. An empty blob decodes to an empty
// text, which read() keeps distinct from a missing credential.
util::Result<std::string> decode_blob(const std::vector<std::uint8_t>& blob) {
  if (blob.size() % 2 != 0) return util::fail(kNotDecodable);
  std::u16string units(blob.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(blob[2 * i] | (blob[2 * i + 1] << 8));
  // Another program (or an earlier version) may have stored a lone half: read as every text is,
  // U+FFFD for it, rather than losing the whole value.
  return util::utf16_to_utf8_lossy(units);
}

// Call this right after the failed vault call: another platform call in between may replace the
// thread's last error.
std::string last_error_text() { return vault_error_text(win32::thread().GetLastError()); }

}  // namespace

std::string vault_error_text(std::uint32_t code) {
  switch (code) {
    case win32::kERROR_NO_SUCH_LOGON_SESSION:
      return "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
    case win32::kERROR_BAD_USERNAME: return "Platform secure storage failure: Windows ERROR_BAD_USERNAME";
    case win32::kERROR_INVALID_FLAGS: return "Platform secure storage failure: Windows ERROR_INVALID_FLAGS";
    case win32::kERROR_INVALID_PARAMETER: return "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER";
    default: return fmt::format("Platform secure storage failure: Windows error code {}", code);
  }
}

util::Result<VaultEntry> VaultEntry::open(std::string_view service, std::string_view user) {
  // The limit counts UTF-8 bytes, not characters, so a user name with accented letters reaches it
  // sooner.
  if (user.size() > kMaxUserBytes) return util::fail(too_long("user", kMaxUserBytes));
  // User "ann" and service "mail" give the target "ann.mail". Changing this form would orphan the
  // credentials already stored.
  std::string target = std::string(user) + "." + std::string(service);
  if (target.size() > kMaxTargetBytes) return util::fail(too_long("target", kMaxTargetBytes));
  auto wide_target = util::utf8_to_utf16(target);
  if (!wide_target) return util::fail(kNotDecodable);
  auto wide_user = util::utf8_to_utf16(user);
  if (!wide_user) return util::fail(kNotDecodable);
  return VaultEntry(std::move(*wide_target), std::move(*wide_user));
}

util::Result<std::optional<std::string>> VaultEntry::read() const {
  std::optional<win32::CREDENTIALW> credential;
  if (!win32::credentials().CredReadW(target_, win32::kCRED_TYPE_GENERIC, 0, &credential)) {
    if (win32::thread().GetLastError() == win32::kERROR_NOT_FOUND) return std::nullopt;
    return util::fail(last_error_text());
  }
  if (!credential) return std::nullopt;
  return RUVA_TRY(decode_blob(credential->CredentialBlob));
}

util::Result<void> VaultEntry::write(std::string_view value) const {
  auto wide = util::utf8_to_utf16(value);
  if (!wide) return util::fail(kNotDecodable);
  auto blob = utf16le_bytes(*wide);
  // Measured after conversion: 1,280 units make 2,560 bytes and still fit. A character outside the
  // basic plane takes two units, hence four bytes.
  if (blob.size() > kMaxValueBytes) return util::fail(too_long("password encoded as UTF-16", kMaxValueBytes));
  win32::CREDENTIALW credential;
  credential.Flags = 0;
  credential.Type = win32::kCRED_TYPE_GENERIC;
  credential.TargetName = target_;
  credential.UserName = user_;
  credential.Comment = kComment;
  credential.CredentialBlob = std::move(blob);
  credential.Persist = win32::kCRED_PERSIST_ENTERPRISE;
  if (!win32::credentials().CredWriteW(credential, 0)) return util::fail(last_error_text());
  return {};
}

util::Result<void> VaultEntry::remove() const {
  if (win32::credentials().CredDeleteW(target_, win32::kCRED_TYPE_GENERIC, 0)) return {};
  if (win32::thread().GetLastError() == win32::kERROR_NOT_FOUND) return {};
  return util::fail(last_error_text());
}

// The trailing star makes the vault match by prefix, and no match gives an empty list.
util::Result<std::vector<ListedCredential>> list_vault(std::string_view target_prefix) {
  auto prefix = util::utf8_to_utf16(target_prefix);
  if (!prefix) return util::fail(kNotDecodable);
  std::vector<win32::CREDENTIALW> found;
  if (!win32::credentials().CredEnumerateW(*prefix + u"*", 0, &found)) {
    if (win32::thread().GetLastError() == win32::kERROR_NOT_FOUND) return std::vector<ListedCredential>{};
    return util::fail(last_error_text());
  }
  std::vector<ListedCredential> listed;
  for (const auto& credential : found) {
    if (credential.Type != win32::kCRED_TYPE_GENERIC) continue;
    // A value that does not decode stays in the list as a failure beside its target name, so one
    // bad entry does not hide the others.
    listed.push_back({util::utf16_to_utf8_lossy(credential.TargetName), decode_blob(credential.CredentialBlob)});
  }
  return listed;
}

}  // namespace ruva::credentials
