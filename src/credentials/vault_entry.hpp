#pragma once
// The credential-store facility over the platform vault: one generic credential per (service,
// user), its target name the user, a full stop and the service; the value kept as UTF-16LE.
// The platform's size limits are checked here, above the seam, so every backend answers alike.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace ruva::credentials {

inline constexpr std::size_t kMaxUserBytes = 513;
inline constexpr std::size_t kMaxTargetBytes = 32767;
inline constexpr std::size_t kMaxValueBytes = 2560;  // as UTF-16LE: 1,280 code units

class VaultEntry {
 public:
  // Fails with the facility's length text when the user or the target name is out of bounds.
  static util::Result<VaultEntry> open(std::string_view service, std::string_view user);

  // The stored value; nothing when the vault has no such credential.
  util::Result<std::optional<std::string>> read() const;
  util::Result<void> write(std::string_view value) const;
  // Takes the credential out of the vault; a missing one is not an error.
  util::Result<void> remove() const;

 private:
  VaultEntry(std::u16string target, std::u16string user) : target_(std::move(target)), user_(std::move(user)) {}
  std::u16string target_;
  std::u16string user_;
};

// A credential as the vault lists it: its target name, and its value or why it does not decode.
struct ListedCredential {
  std::string target;
  util::Result<std::string> value;
};
// Every generic credential whose target name starts with `target_prefix`.
util::Result<std::vector<ListedCredential>> list_vault(std::string_view target_prefix);

// The facility's text for a vault failure with the Windows error `code` (not for ERROR_NOT_FOUND
// on a read, which means absent).
std::string vault_error_text(std::uint32_t code);

}  // namespace ruva::credentials
