#pragma once
// The credential manager's vault: generic credentials by target name, every field kept as
// written. It checks no size limits (the program checks them above the seam, the same for every
// backend). Scenario controls seed entries as another program left them, count the calls per
// target, and make chosen reads answer another blob than the one stored. The vault can be kept
// in a file, so that what the program stores survives a restart.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "win32/credentials.hpp"
#include "win32/sim/desktop_lock.hpp"

namespace ruva::win32::sim {

// Calls of each operation about one target, failed ones included.
struct CredentialCalls {
  unsigned reads = 0;
  unsigned writes = 0;
  unsigned deletes = 0;
  bool operator==(const CredentialCalls&) const = default;
};

class CredentialsModel {
 public:
  enum class Call { Read, Write, Delete };

  BOOL CredReadW(const DesktopLock&, const std::u16string& target_name, DWORD type, DWORD flags,
                 std::optional<CREDENTIALW>* credential) const;
  BOOL CredWriteW(const DesktopLock&, const CREDENTIALW& credential, DWORD flags);
  BOOL CredDeleteW(const DesktopLock&, const std::u16string& target_name, DWORD type, DWORD flags);
  BOOL CredEnumerateW(const DesktopLock&, const std::optional<std::u16string>& filter, DWORD flags,
                      std::vector<CREDENTIALW>* credentials) const;

  // Counts one call about `target_name` (before any injected failure decides its outcome).
  void count(const DesktopLock&, const std::u16string& target_name, Call call);
  CredentialCalls calls(const DesktopLock&, const std::u16string& target_name) const;
  CredentialCalls all_calls(const DesktopLock&) const;
  // The target name of every delete call, in order, failed ones included.
  const std::vector<std::u16string>& delete_log(const DesktopLock&) const { return delete_log_; }

  // Set-up and checks, as another program would leave or find the vault.
  void seed(const DesktopLock&, CREDENTIALW credential);
  std::optional<CREDENTIALW> credential(const DesktopLock&, const std::u16string& target_name) const;
  // The `from_read`-th read of `target_name` from now on (1 is the next) and the `times` - 1
  // after it find `blob` instead of what is stored.
  void answer_reads(const DesktopLock&, const std::u16string& target_name, std::vector<std::uint8_t> blob,
                    unsigned from_read, unsigned times);

  // Loads the vault from `path` (a missing file is an empty vault) and writes it back there,
  // owner-only and replaced atomically, after every change. A file that cannot be read makes
  // the vault unavailable (every call fails with ERROR_NO_SUCH_LOGON_SESSION) and stays as it is.
  util::Result<void> keep_in_file(const DesktopLock&, const std::filesystem::path& path);

 private:
  struct ReadAnswer {
    std::u16string target;  // folded
    unsigned first_read;    // by the target's read count
    unsigned last_read;
    std::vector<std::uint8_t> blob;
  };
  util::Result<void> save() const;

  std::map<std::u16string, CREDENTIALW> entries_;  // by folded target name
  std::map<std::u16string, CredentialCalls> calls_;
  std::vector<ReadAnswer> read_answers_;
  std::vector<std::u16string> delete_log_;
  std::optional<std::filesystem::path> file_;
  bool unavailable_ = false;
};

}  // namespace ruva::win32::sim
