#pragma once
// The credential manager: the current user's generic credentials, looked up by target name
// (compared without regard to case). Blobs are raw bytes; what they hold is the caller's business.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr DWORD kCRED_TYPE_GENERIC = 1;
inline constexpr DWORD kCRED_PERSIST_SESSION = 1;
inline constexpr DWORD kCRED_PERSIST_LOCAL_MACHINE = 2;
inline constexpr DWORD kCRED_PERSIST_ENTERPRISE = 3;
inline constexpr DWORD kCRED_ENUMERATE_ALL_CREDENTIALS = 0x1;

inline constexpr DWORD kERROR_INVALID_FLAGS = 1004;
inline constexpr DWORD kERROR_NOT_FOUND = 1168;
inline constexpr DWORD kERROR_NO_SUCH_LOGON_SESSION = 1312;
inline constexpr DWORD kERROR_BAD_USERNAME = 2202;

struct CREDENTIALW {
  DWORD Flags = 0;
  DWORD Type = kCRED_TYPE_GENERIC;
  std::u16string TargetName;
  std::u16string Comment;
  std::vector<std::uint8_t> CredentialBlob;
  DWORD Persist = kCRED_PERSIST_ENTERPRISE;
  std::u16string TargetAlias;
  std::u16string UserName;
  // Attributes are not used by the program and not modelled.
};

class Credentials {
 public:
  virtual ~Credentials() = default;

  // FALSE with ERROR_NOT_FOUND when no credential of `type` has that target name.
  virtual BOOL CredReadW(const std::u16string& target_name, DWORD type, DWORD flags,
                         std::optional<CREDENTIALW>* credential) = 0;
  // Creates the credential or replaces the one with the same target name and type.
  virtual BOOL CredWriteW(const CREDENTIALW& credential, DWORD flags) = 0;
  virtual BOOL CredDeleteW(const std::u16string& target_name, DWORD type, DWORD flags) = 0;
  // `filter`: a target-name prefix followed by "*", or nothing for every credential (then with
  // CRED_ENUMERATE_ALL_CREDENTIALS or no flags). FALSE with ERROR_NOT_FOUND when none matches.
  virtual BOOL CredEnumerateW(const std::optional<std::u16string>& filter, DWORD flags,
                              std::vector<CREDENTIALW>* credentials) = 0;
};

Credentials& credentials();

}  // namespace ruva::win32
