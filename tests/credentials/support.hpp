#pragma once
// Shared by the credential tests: a fresh simulated vault per test, the fallback file (its path
// is set once per process, so every test uses the same file and starts without it), and the
// watch over every error text the tests saw: none may hold a test secret.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "credentials/credential_store.hpp"
#include "fw/core/invocation.hpp"
#include "system/temp_folder.hpp"
#include "util/utf.hpp"
#include "win32/sim/simwin.hpp"

namespace testing_support {

// Every test secret carries this mark, so a leak is found wherever it lands.
inline constexpr const char* kSecretMark = "s3cr3t";

std::vector<std::string>& seen_errors();
const std::filesystem::path& fallback_file();
// Everything the diagnostics log holds so far (the writer is flushed first).
std::string diagnostics_log_text();

template <class T>
std::string error_of(const ruva::util::Result<T>& result) {
  if (result) return "<ok>";
  seen_errors().push_back(result.error());
  return result.error();
}

inline std::string answer(const ruva::fw::InvokeReply& reply) {
  if (auto* text = std::get_if<ruva::fw::Rejection>(&reply)) {
    seen_errors().push_back(text->text);
    return "rejected: " + text->text;
  }
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  return "<raw>";
}

inline std::u16string wide(const std::string& text) { return *ruva::util::utf8_to_utf16(text); }

inline std::vector<std::uint8_t> utf16le(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}
inline std::vector<std::uint8_t> utf16le(const std::string& text) { return utf16le(wide(text)); }

// A fresh vault and no fallback file.
class VaultTest : public testing::Test {
 protected:
  ruva::win32::sim::SimWin os;
  ruva::win32::ScopedApi use_os{os};

  VaultTest() { std::filesystem::remove(fallback_file()); }
  ~VaultTest() override { std::filesystem::remove(fallback_file()); }

  static std::u16string target(const std::string& user) {
    return wide(user + "." + std::string(ruva::credentials::CREDENTIAL_SERVICE));
  }
  static std::u16string legacy_target(const std::string& user) {
    return wide(user + "." + std::string(ruva::credentials::LEGACY_CREDENTIAL_SERVICE));
  }

  void seed(const std::u16string& target_name, const std::vector<std::uint8_t>& blob) {
    ruva::win32::CREDENTIALW c;
    c.TargetName = target_name;
    c.CredentialBlob = blob;
    os.seed_credential(c);
  }
  void seed_current(const std::string& user, const std::string& value) { seed(target(user), utf16le(value)); }
  void seed_legacy(const std::string& user, const std::string& value) { seed(legacy_target(user), utf16le(value)); }

  // The stored text under the current service, or "<none>".
  std::string stored(const std::string& user) const { return stored_in(os, user); }
  static std::string stored_in(const ruva::win32::sim::SimWin& vault, const std::string& user) {
    auto c = vault.credential(target(user));
    if (!c) return "<none>";
    std::u16string units(c->CredentialBlob.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(c->CredentialBlob[2 * i] | (c->CredentialBlob[2 * i + 1] << 8));
    return ruva::util::utf16_to_utf8_lossy(units);
  }

  static void write_fallback(const std::string& content) { write_text(fallback_file(), content); }
  static std::string fallback_content() {
    return std::filesystem::exists(fallback_file()) ? read_text(fallback_file()) : "<no file>";
  }
};

}  // namespace testing_support
