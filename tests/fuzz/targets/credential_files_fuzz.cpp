// Stored credentials others could have written: the old fallback file (plain JSON on disk) and
// the vault's credential blobs (UTF-16LE), each read, rewritten and read again.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "credentials/fallback_file.hpp"
#include "credentials/vault_entry.hpp"
#include "fuzz_target.hpp"
#include "util/utf.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace ruva::credentials;
namespace fs = std::filesystem;

namespace {

fs::path fallback_file;
std::unique_ptr<win32::sim::SimWin> os;
std::unique_ptr<win32::ScopedApi> use_os;

constexpr std::string_view kService = "ruva-fuzz";

void fallback(std::string_view content) {
  {
    std::ofstream out(fallback_file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  auto loaded = load_fallback_credential_file();
  if (!loaded) {
    // The file holds keys in the clear: the refusal names the parser's reason, not the bytes.
    FUZZ_CHECK(loaded.error().starts_with("Fallback credential file is unreadable: "));
    FUZZ_CHECK(loaded.error().find("last read") == std::string::npos);
    FUZZ_CHECK(!read_fallback_credential("x"));
    return;
  }
  for (const auto& [name, value] : *loaded) {
    auto one = read_fallback_credential(name);
    FUZZ_CHECK(one && *one == value);
  }
  if (loaded->empty()) return;
  // Taking one member out rewrites the file; what is left reads back unchanged.
  auto removed = loaded->begin()->first;
  FUZZ_CHECK(remove_fallback_credential(removed));
  auto rest = load_fallback_credential_file();
  FUZZ_CHECK(rest.has_value());
  auto expected = *loaded;
  expected.erase(removed);
  FUZZ_CHECK(*rest == expected);
  FUZZ_CHECK(fs::exists(fallback_file) == !expected.empty());
}

void vault_blob(std::string_view bytes) {
  win32::CREDENTIALW credential;
  credential.TargetName = u"fuzz-user.ruva-fuzz";
  credential.UserName = u"fuzz-user";
  credential.CredentialBlob.assign(bytes.begin(), bytes.end());
  if (!os->CredWriteW(credential, 0)) return;  // beyond what the vault itself takes
  auto entry = VaultEntry::open(kService, "fuzz-user");
  FUZZ_CHECK(entry.has_value());
  auto value = entry->read();
  auto listed = list_vault("fuzz-user.");
  FUZZ_CHECK(listed && listed->size() == 1);
  FUZZ_CHECK(listed->front().value.has_value() == value.has_value());
  if (!value) {
    FUZZ_CHECK(value.error() == "Data is not UTF-8 encoded");
    return;
  }
  FUZZ_CHECK(value->has_value());
  FUZZ_CHECK(listed->front().value == **value);
  // Writing what was read stores the very same blob (within the vault's size limit), but for each
  // lone half, which was read as U+FFFD: the same number of units either way.
  auto written = entry->write(**value);
  if (bytes.size() > kMaxValueBytes) {
    FUZZ_CHECK(!written);
    return;
  }
  FUZZ_CHECK(written.has_value());
  std::u16string units(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  const auto stored = os->credential(u"fuzz-user.ruva-fuzz")->CredentialBlob;
  FUZZ_CHECK(stored.size() == bytes.size());
  if (util::utf16_to_utf8(units)) FUZZ_CHECK(stored == credential.CredentialBlob);
}

void vault_names(std::string_view text) {
  auto split = text.find('\0');
  auto user = text.substr(0, split);
  auto service = split == std::string_view::npos ? std::string_view("svc") : text.substr(split + 1);
  auto entry = VaultEntry::open(service, user);
  if (!entry) return;
  FUZZ_CHECK(user.size() <= kMaxUserBytes);
  FUZZ_CHECK(user.size() + 1 + service.size() <= kMaxTargetBytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto folder = fuzz::scratch_folder("ruva-fuzz-credentials-");
  fallback_file = folder / kFallbackFileName;
  set_fallback_credential_path(fallback_file);
  os = std::make_unique<win32::sim::SimWin>();
  use_os = std::make_unique<win32::ScopedApi>(*os);
  return 0;
}

FUZZ_TARGET {
  fuzz::pick_reader(data, size, {fallback, vault_blob, vault_names});
  return 0;
}
