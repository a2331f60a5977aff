/*
 * Keeps the current user's registry values that name the executable usable, in two independent
 * passes. The repair pass reads a stored value, tests whether its path lies in a temporary folder,
 * and then rewrites it, deletes it or leaves it, depending on where the running executable itself
 * lies. The registration pass writes the URL scheme's keys through raw handles owned by one local
 * object. Both begin with the current executable's path and do nothing when it cannot be had.
 */
#include "app/registry_entries.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include "system/startup/registry.hpp"
#include "system/startup/startup.hpp"
#include "util/windows_path.hpp"
#include "win32/registry.hpp"

namespace ruva::app {

namespace startup = system::startup;

namespace {

// Windows counts the terminating null in this limit, so the `<` test below accepts at most 259.
// The size compared is in bytes of the text.
constexpr std::size_t kMaxPath = 260;

// A failed read and a missing value both answer false, so callers leave such entries alone.
bool lies_in_temp(const util::Result<std::optional<std::string>>& stored) {
  return stored && *stored && startup::is_in_temp_folder(**stored);
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // A folder that already ends in a separator, such as "C:\", gets no second one; an empty folder
  // yields the bare name.
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  return out + std::string(name);
}

// Key handles of one registration, all closed when it ends.
class OpenKeys {
 public:
  OpenKeys() = default;
  OpenKeys(const OpenKeys&) = delete;
  OpenKeys& operator=(const OpenKeys&) = delete;
  ~OpenKeys() {
    for (auto key : keys_) (void)win32::registry().RegCloseKey(key);
  }
  std::optional<win32::HKEY> create(win32::HKEY parent, std::string_view subkey) {
    win32::HKEY key{};
    // An existing key is opened rather than refused, so registering again at a later start simply
    // rewrites the values.
    if (win32::registry().RegCreateKeyExW(parent, startup::registry_text(subkey), &key) != 0) return std::nullopt;
    keys_.push_back(key);
    return key;
  }

 private:
  std::vector<win32::HKEY> keys_;
};

bool set_string(win32::HKEY key, std::string_view name, std::string_view text) {
  const std::u16string units = startup::registry_text(text);
  // REG_SZ data includes its terminator, hence one extra zero unit: two units of text become six
  // bytes, and empty text becomes two.
  std::vector<std::uint8_t> data((units.size() + 1) * 2, 0);
  std::memcpy(data.data(), units.data(), units.size() * 2);
  return win32::registry().RegSetValueExW(key, startup::registry_text(name), win32::kREG_SZ, data) == 0;
}

}  // namespace

std::string scheme_command(std::string_view exe) { return in_quotes(exe) + " \"%1\""; }

std::string without_verbatim_prefix(std::string_view path) {
  constexpr std::string_view kVerbatim = "\\\\?\\";
  if (!path.starts_with(kVerbatim)) return std::string(path);
  // With "\\?\C:\Apps\x.exe" the rest is "C:\Apps\x.exe" and passes; with "\\?\UNC\host\share" its
  // second character is "N", not ":", so the path is returned whole.
  std::string_view rest = path.substr(kVerbatim.size());
  // Without the prefix, "/", "." and ".." would be read differently, and long paths would not open.
  bool ordinary = rest.size() >= 3 && rest.size() < kMaxPath && rest[1] == ':' && rest[2] == '\\' &&
                  ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z')) &&
                  rest.find('/') == std::string_view::npos;
  if (ordinary) {
    for (const auto& part : util::windows_path_components(rest))
      if (part.text == "." || part.text == "..") ordinary = false;
  }
  return ordinary ? std::string(rest) : std::string(path);
}

void repair_registry_entries() {
  auto exe_path = startup::current_exe_path();
  if (!exe_path) return;
  const std::string& exe = *exe_path;
  // A run from a temporary folder never writes its own path below; at most it deletes a stale
  // value.
  const bool exe_in_temp = startup::is_in_temp_folder(exe);
  const std::optional<std::string> install_folder = util::windows_path_parent(exe);

  auto install = startup::registry_query_string(startup::kOwnKey, "");
  // Unlike in lies_in_temp, a failed read counts as a missing value here.
  if (!install || !*install) {
    if (install_folder && !exe_in_temp) (void)startup::registry_write_string(startup::kOwnKey, "", *install_folder);
  } else if (startup::is_in_temp_folder(**install)) {
    if (exe_in_temp)
      (void)startup::registry_delete_value(startup::kOwnKey, "");
    else if (install_folder)
      (void)startup::registry_write_string(startup::kOwnKey, "", *install_folder);
  }

  if (lies_in_temp(startup::registry_query_string(kSchemeCommandKey, "")) && !exe_in_temp)
    (void)startup::registry_write_string(kSchemeCommandKey, "", scheme_command(exe));

  // InstallLocation alone decides; the icon and uninstall command are then rewritten with it so
  // that all three name the same folder.
  if (lies_in_temp(startup::registry_query_string(kUninstallKey, "InstallLocation")) && !exe_in_temp &&
      install_folder) {
    (void)startup::registry_write_string(kUninstallKey, "InstallLocation", *install_folder);
    (void)startup::registry_write_string(kUninstallKey, "DisplayIcon", in_quotes(exe));
    (void)startup::registry_write_string(kUninstallKey, "UninstallString", in_quotes(join(*install_folder, "uninstall.exe")));
  }

  if (lies_in_temp(startup::registry_query_string(startup::kRunKey, startup::kRunValue))) {
    if (exe_in_temp)
      (void)startup::registry_delete_value(startup::kRunKey, startup::kRunValue);
    else
      (void)startup::registry_write_string(startup::kRunKey, startup::kRunValue, startup::run_entry_data(exe));
  }
}

void register_url_scheme(std::string_view identifier) {
  auto exe_path = startup::current_exe_path();
  if (!exe_path) return;
  const std::string exe = without_verbatim_prefix(*exe_path);
  OpenKeys keys;
  auto scheme = keys.create(win32::kHKEY_CURRENT_USER, kSchemeKey);
  if (!scheme) return;
  if (!set_string(*scheme, "", "URL:" + std::string(identifier) + " protocol")) return;
  // The presence of this value, even empty, is what marks the key as a URL scheme for Windows.
  if (!set_string(*scheme, "URL Protocol", "")) return;
  auto icon = keys.create(*scheme, "DefaultIcon");
  // ",0" selects the first icon inside the executable.
  if (!icon || !set_string(*icon, "", exe + ",0")) return;
  auto command = keys.create(*scheme, "shell\\open\\command");
  if (!command) return;
  (void)set_string(*command, "", scheme_command(exe));
}

}  // namespace ruva::app
