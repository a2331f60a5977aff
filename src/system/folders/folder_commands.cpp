#include "system/folders/folder_commands.hpp"

#include <algorithm>
#include <system_error>

#include "fw/core/app.hpp"
#include "fw/desktop/dialogs.hpp"
#include "fw/update/updater.hpp"
#include "system/diagnostics/setup.hpp"
#include "system/folders/app_folders.hpp"
#include "util/file.hpp"
#include "util/os_error.hpp"
#include "util/utf.hpp"
#include "util/wtf8.hpp"
#include "win32/thread.hpp"

namespace ruva::system::folders {

namespace {

using Path = std::filesystem::path;

constexpr win32::DWORD kFirstPathBuffer = 512;
// Windows' longest extended-length path, in UTF-16 units.
constexpr win32::DWORD kLongestPath = 32'767;

util::Result<void> make_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return util::fail(util::os_error_text(ec));
  return {};
}

// The dispatcher's own steps for a command that needs the session store: the state lookup
// before the arguments, then the gate.
core::FramedCommand with_app_data_folder(FolderServices services,
                                         util::Result<util::Json> (*body)(const FolderServices&, const Path&)) {
  return [services, body](const core::FramedCall& call) -> util::Result<core::CommandOutput> {
    auto folder = RUVA_TRY(services.app_data_folder(call.app));
    RUVA_TRY(core::read_command_args(call.spec, call.body));
    RUVA_TRY(call.gates.check(call.label, call.spec.gate));
    return core::CommandOutput(RUVA_TRY(body(services, folder)));
  };
}

}  // namespace

util::Result<std::string> executable_path() {
  // Grow the buffer until the path fits, as a path may be longer than the usual limit.
  for (win32::DWORD size = kFirstPathBuffer;; size = std::min(size * 2, kLongestPath + 1)) {
    std::u16string buffer;
    const win32::DWORD units = win32::thread().GetModuleFileNameW(0, buffer, size);
    if (units == 0) return util::fail(win32::os_error_text(win32::thread().GetLastError()));
    // The name that opens the file, lone surrogates kept: the autostart entry must start it.
    if (units < size) return util::utf16_to_wtf8(buffer.substr(0, units));
    if (size > kLongestPath) return util::fail(win32::os_error_text(win32::kERROR_INSUFFICIENT_BUFFER));
  }
}

util::Result<AppMetadata> app_metadata(std::string version) {
  AppMetadata metadata;
  metadata.version = std::move(version);
  metadata.build_date = diagnostics::kBuildDate;
  metadata.executable = util::path_text_shown(RUVA_TRY(executable_path()));
  return metadata;
}

util::Json app_metadata_json(const AppMetadata& metadata) {
  util::Json out = util::Json::object();
  out["version"] = metadata.version;
  out["build_date"] = metadata.build_date;
  out["executable"] = metadata.executable;
  out["distribution_channel"] = metadata.distribution_channel;
  out["os"] = metadata.os;
  out["updater_enabled"] = metadata.updater_enabled;
  return out;
}

void register_folder_commands(core::CommandTable& table, FolderServices services) {
  table.define("app_metadata", [](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    auto metadata = RUVA_TRY(app_metadata(call.app.context().version));
    metadata.updater_enabled = fw::has_release_key(call.app.context().config_json);
    return app_metadata_json(metadata);
  });

  // A refused caller gets null from the table's neutral answer; every failure here is null too.
  table.define("pick_folder", [](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    auto dialogs = call.app.state<fw::Dialogs>();
    if (!dialogs) return util::Json(nullptr);
    auto picked = dialogs->pick(fw::PickOptions{.folder = true});
    if (!picked || !*picked || (*picked)->empty()) return util::Json(nullptr);
    return util::Json(util::path_text_shown((*picked)->front()));
  });

  table.define("open_folder", [services](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    const auto& path = call.arg(0).get_ref<const std::string&>();
    std::error_code ec;
    // By its wide name on Windows: a narrow path there would read the text in the ANSI code page.
    if (!std::filesystem::is_directory(util::path_from_utf8(path), ec) || ec)
      return util::fail(kFolderDoesNotExist);  // links followed
    RUVA_TRY(services.open_folder(path));
    return util::Json(nullptr);
  });

  table.define("open_config_folder", [services](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    auto folder = RUVA_TRY(app_folder(win32::KnownFolder::RoamingAppData, call.app.context().identifier));
    RUVA_TRY(make_folder(folder));
    RUVA_TRY(services.open_folder(util::path_to_utf8(folder)));
    return util::Json(nullptr);
  });

  // Not touching the disk: the folder may not exist yet.
  table.define_framed("get_app_data_path", with_app_data_folder(services, [](const FolderServices&, const Path& folder)
                                                                    -> util::Result<util::Json> {
                        return util::Json(util::path_shown(folder));
                      }));

  table.define_framed("open_app_data_folder",
                      with_app_data_folder(services, [](const FolderServices& services, const Path& folder)
                                                         -> util::Result<util::Json> {
                        RUVA_TRY(make_folder(folder));
                        RUVA_TRY(services.open_folder(util::path_to_utf8(folder)));
                        return util::Json(nullptr);
                      }));
}

}  // namespace ruva::system::folders
