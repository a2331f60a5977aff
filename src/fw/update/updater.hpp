#pragma once
// fw/update: finding, downloading, verifying and starting a signed update.
// The "updater" component: "plugin:updater|check", "download", "install" and
// "download_and_install". A check reads the release manifest over HTTPS
//   {version, notes, pub_date, platforms: {platform key: {url, signature}}}
// and finds an update when its version is a newer semantic version than the program's. The
// package is downloaded with progress events ("fw://updater-progress" {rid, event} to the
// calling window), its signature verified, and only then handed to the installer function of
// the composition root. A found update is a resource id ("plugin:resources|close" frees it).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::fw {

struct Component;

inline constexpr const char* kUpdaterProgressEvent = "fw://updater-progress";
inline constexpr const char* kUpdatePlatform = "windows-x86_64";

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 of a minisign public key file
  std::string install_mode = "quiet";
};

// Starts the installer of a verified package; the package file stays for it.
using UpdateInstaller =
    std::function<util::Result<void>(const std::filesystem::path& package, const std::string& install_mode)>;

struct UpdaterOptions {
  std::optional<UpdaterSettings> settings;  // none: the configuration's "updater" entry
  UpdateInstaller installer;
  std::filesystem::path download_folder;  // empty: the system's temporary folder
};

Component updater_component(UpdaterOptions options);

// The configuration's "updater" entry: {endpoints, pubkey, windowsInstallMode}.
util::Result<UpdaterSettings> read_updater_settings(std::string_view config_json);

// Whether the configuration carries the release key update packages are verified with: a build
// without one offers no update.
bool has_release_key(std::string_view config_json);

// The release manifest's JSON; a failure says where the text stops being JSON.
util::Result<util::Json> parse_update_manifest(const std::string& text);

// Semantic versions (MAJOR.MINOR.PATCH with optional pre-release and build); false when either
// is not one.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace ruva::fw
