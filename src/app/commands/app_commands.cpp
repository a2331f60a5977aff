#include "app/commands/app_commands.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "app/window_state.hpp"
#include "core/app_state.hpp"
#include "platform/platform.hpp"
#include "system/folders/app_folders.hpp"
#include "util/utf.hpp"

namespace ruva::app {

namespace {

// Why a freshly opened window was opened: a stored session to open first ("restore" after its
// page was loaded again), else a retention reminder text, else a pending hotkey event, else
// nothing. Each value is handed out once.
util::Result<core::CommandOutput> take_pending_startup(core::CommandCall& call) {
  std::optional<core::PendingSession> session;
  {
    auto sessions = RUVA_TRY(core::lock_state_field(call.app, &core::AppState::pending_sessions));
    session = window_map_remove(*sessions, call.label);
  }
  if (session) return util::Json{{"kind", "restore"}, {"sessionId", session->session_id}};

  std::optional<std::string> text;
  {
    auto startups = RUVA_TRY(core::lock_state_field(call.app, &core::AppState::pending_startups));
    text = window_map_remove(*startups, call.label);
  }
  if (text && !text->empty()) return util::Json{{"kind", "retention"}, {"text", *text}};

  std::optional<std::uint64_t> sequence;
  {
    auto events = RUVA_TRY(core::lock_state_field(call.app, &core::AppState::pending_hotkey_events));
    sequence = window_map_remove(*events, call.label);
  }
  if (sequence) return util::Json{{"kind", "capture"}, {"sequence", *sequence}};
  return util::Json(nullptr);
}

constexpr std::size_t kSettingsPayloadLimit = 524'288;
constexpr std::array<std::string_view, 21> kSettingsGroups = {
    "version",        "revision",           "modelSource",   "general",         "shortcuts",
    "providers",      "modelSlots",         "defaultSlot",   "service",         "advanced",
    "history",        "webSearch",          "prompts",       "promptChips",     "diagnostics",
    "migrationNotices", "legacyUninstallHintShown", "parkedSlots", "parkedWebSearch", "onboardingCompleted",
    "readyNoticeShown",
};

// Broadcasts a window's new settings to every window; the back-end neither keeps nor reads them.
util::Result<core::CommandOutput> emit_settings_changed(core::CommandCall& call) {
  const auto& payload = call.arg(0);
  if (!payload.is_object()) return util::fail("Payload muss ein Objekt sein");
  std::string text;
  try {
    text = payload.dump();
  } catch (const util::Json::exception&) {
    return util::fail("Payload ist zu groß");
  }
  if (text.size() > kSettingsPayloadLimit) return util::fail("Payload ist zu groß");
  for (auto it = payload.begin(); it != payload.end(); ++it)
    if (std::find(kSettingsGroups.begin(), kSettingsGroups.end(), it.key()) == kSettingsGroups.end())
      return util::fail("Payload enthält unbekannte Top-Level-Gruppen");
  RUVA_TRY(call.app.emit("settings-changed", text));
  return util::Json(nullptr);
}

util::Result<core::CommandOutput> open_external_url(core::CommandCall& call) {
  static constexpr const char* kRefusal = "Only http://, https:// and mailto: links can be opened.";
  const auto& arg = call.arg(0);
  auto url = util::trim_whitespace(arg.get_ref<const std::string&>());
  if (url.empty() || url.find('\0') != std::string_view::npos || url.size() < 7) return util::fail(kRefusal);
  if (!url.starts_with("https://") && !url.starts_with("http://") && !url.starts_with("mailto:"))
    return util::fail(kRefusal);
  RUVA_TRY(platform::WindowsPlatform().shell_open_url(url));
  return util::Json(nullptr);
}

// True once when the marker that announces a settings-store migration was there (and is now gone).
util::Result<core::CommandOutput> take_store_migration_notice(core::CommandCall& call) {
  auto folder =
      RUVA_TRY(system::folders::app_folder(win32::KnownFolder::RoamingAppData, call.app.context().identifier));
  auto marker = folder / ".store-migration-notice";
  std::error_code ec;
  auto status = std::filesystem::symlink_status(marker, ec);
  if (ec || !std::filesystem::exists(status)) return util::Json(false);
  if (!std::filesystem::remove(marker, ec) || ec) return util::fail(ec ? ec.message() : "the marker could not be removed");
  return util::Json(true);
}

}  // namespace

void register_app_commands(core::CommandTable& table) {
  table.define("emit_settings_changed", emit_settings_changed);
  table.define("open_external_url", open_external_url);
  table.define("take_store_migration_notice", take_store_migration_notice);
  table.define("take_pending_startup", take_pending_startup);
}

}  // namespace ruva::app
