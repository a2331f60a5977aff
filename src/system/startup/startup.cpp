/*
 * Manages whether the program starts with Windows, with the registry as the only place where that
 * state is kept. The Run entry holds the quoted executable path and a flag, and reading it back
 * compares just the path. Enabling, checking and repairing the entry first test whether the
 * program runs from a temporary folder. A marker under the program's own key makes the default
 * apply once, on a background thread, while the pages reach the operations through the function
 * pointers given at registration.
 */
#include "system/startup/startup.hpp"

#include <algorithm>
#include <filesystem>

#include "system/diagnostics/diagnostics.hpp"
#include "system/folders/folder_commands.hpp"
#include "system/startup/registry.hpp"
#include "util/file.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"
#include "util/utf.hpp"
#include "util/windows_path.hpp"
#include "util/wtf8.hpp"
#include "win32/environment.hpp"

namespace ruva::system::startup {

namespace {

// Only A to Z are folded, independent of the locale; other letters must match byte for byte, so
// "Ä" and "ä" differ.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

void warn_startup_entry(std::string message, std::string operation, std::string error) {
  namespace diagnostics = system::diagnostics;
  diagnostics::diagnostics_event(
      diagnostics::DiagnosticCategory::Startup, diagnostics::LogLevel::Warn, "startup_entry", std::move(message),
      diagnostics::fields::OperationTiming{std::move(operation), 0, diagnostics::CallStatus::failed(std::move(error))});
}

}  // namespace

util::Result<std::string> current_exe_path() { return folders::executable_path(); }

std::optional<std::string> environment_text(std::u16string_view name) {
  std::u16string value;
  if (win32::environment().GetEnvironmentVariableW(std::u16string(name), value) == 0) return std::nullopt;
  // A folder's name as the system holds it, lone surrogates included (compared with the
  // executable's path, which keeps them too).
  return util::utf16_to_wtf8(value);
}

// One match is enough: a path component named exactly "temp" or "tmp", such a folder anywhere in
// the raw text, or a path beginning with the TEMP or TMP variable. "C:\Tools\tmp\app.exe" matches
// by name, while "C:\Templates\app.exe" does not.
bool is_in_temp_folder(std::string_view path) {
  const std::string lower = ascii_lowercase(path);
  for (const auto& part : util::windows_path_components(path))
    if (equal_ignoring_ascii_case(part.text, "temp") || equal_ignoring_ascii_case(part.text, "tmp")) return true;
  // This searches the text as it stands, so it also finds a folder inside a quoted command line.
  for (std::string_view inner : {"\\temp\\", "/temp/", "\\tmp\\", "/tmp/"})
    if (lower.find(inner) != std::string::npos) return true;
  if (lower.size() >= 5 && (lower.ends_with("\\temp") || lower.ends_with("/temp"))) return true;
  if (lower.size() >= 4 && (lower.ends_with("\\tmp") || lower.ends_with("/tmp"))) return true;
  // A plain prefix: a sibling folder whose name only begins like the variable's last folder counts too.
  for (std::u16string_view variable : {u"TEMP", u"TMP"}) {
    auto value = environment_text(variable);
    // Every text starts with the empty text, so an empty variable must be left out or each path
    // would count as temporary.
    if (value && !value->empty() && lower.starts_with(ascii_lowercase(*value))) return true;
  }
  return false;
}

// For a quoted command only the part between the quotes counts, so the flags after it don't
// matter. An unquoted command is compared as a whole and matches only if nothing follows the path.
bool same_exe_path(std::string_view stored, std::string_view exe) {
  std::string_view command = util::trim_whitespace(stored);
  if (command.starts_with('"')) {
    command.remove_prefix(1);
    // When the closing quote is missing, find gives npos and the rest of the text is taken as the
    // path.
    command = command.substr(0, command.find('"'));
  }
  if (command.empty()) return false;
  return equal_ignoring_ascii_case(command, exe);
}

bool has_hidden_flag(std::span<const std::string> args) {
  return std::ranges::any_of(args, [](const std::string& arg) { return arg == "--hidden"; });
}

// The quotes keep a path with spaces together as one argument when Windows runs the entry.
std::string run_entry_data(std::string_view exe) { return "\"" + std::string(exe) + "\" --hidden"; }

util::Result<void> set_startup_autostart(bool enabled) {
  // Switching off needs neither the executable's path nor the folder test, so it also works from a
  // temporary folder.
  if (!enabled) return registry_delete_value(kRunKey, kRunValue);
  const std::string exe = RUVA_TRY(current_exe_path());
  if (is_in_temp_folder(exe))
    return util::fail("Autostart cannot be enabled from a temporary path: " + util::path_text_shown(exe));
  return registry_write_string(kRunKey, kRunValue, run_entry_data(exe));
}

util::Result<bool> is_startup_enabled() {
  const std::string exe = RUVA_TRY(current_exe_path());
  if (is_in_temp_folder(exe)) return false;
  // A failed query is passed on as a failure, not reported as "off".
  auto stored = RUVA_TRY(registry_query_string(kRunKey, kRunValue));
  // An entry that names another copy of the program reads as not enabled for this one.
  return stored && same_exe_path(*stored, exe);
}

bool detect_legacy_install() {
  // A failed query counts as no entry here, and the folder test below still gets its turn.
  if (auto entry = registry_query_string(kRunKey, kLegacyRunValue); entry && *entry) return true;
  auto appdata = environment_text(u"APPDATA");
  if (!appdata) return false;
  std::error_code ec;
  (void)std::filesystem::symlink_status(util::path_from_utf8(*appdata) / kLegacyAppIdentifier, ec);
  return !ec;
}

// Writes only when the entry already names this executable but its text differs, for example in
// letter case or because "--hidden" is missing. An entry the user removed, or one for another
// copy, stays untouched.
util::Result<void> ensure_startup_entry() {
  const std::string exe = RUVA_TRY(current_exe_path());
  if (is_in_temp_folder(exe)) return {};
  auto stored = RUVA_TRY(registry_query_string(kRunKey, kRunValue));
  if (!stored || !same_exe_path(*stored, exe)) return {};
  const std::string expected = run_entry_data(exe);
  if (*stored == expected) return {};
  return registry_write_string(kRunKey, kRunValue, expected);
}

util::Result<void> apply_startup_default_once(bool existing_install) {
  // Any stored text marks the default as applied, whatever it says. If the query fails, nothing is
  // changed and a later start tries again.
  if (RUVA_TRY(registry_query_string(kOwnKey, kDefaultAppliedValue))) return {};
  // An existing install gets just the marker; its Run entry stays as the user left it.
  if (existing_install) return registry_write_string(kOwnKey, kDefaultAppliedValue, "1");
  const std::string exe = RUVA_TRY(current_exe_path());
  // Nothing is marked, so a later start from the installed place applies the default.
  if (is_in_temp_folder(exe)) return {};
  // The result is held back until the marker is written, so a failed attempt is not repeated at
  // each start. If writing the marker fails as well, that failure is the one returned.
  auto autostart = set_startup_autostart(true);
  RUVA_TRY(registry_write_string(kOwnKey, kDefaultAppliedValue, "1"));
  return autostart;
}

void apply_autostart_default(bool existing_install) {
  if (auto applied = apply_startup_default_once(existing_install); !applied)
    warn_startup_entry("autostart default could not be applied", "startup_default", applied.error());
}

bool existing_install(const util::Result<std::filesystem::path>& roaming_folder) {
  // When the folder is unknown, the careful answer is "existing": the default is then marked as
  // applied without switching autostart on.
  if (!roaming_folder) return true;
  std::error_code ec;
  (void)std::filesystem::symlink_status(*roaming_folder / "settings.json", ec);
  return !ec;
}

util::Result<void> start_autostart_default_thread(bool existing_install, std::function<void()> done) {
  return util::try_spawn_detached({}, [existing_install, done = std::move(done)] {
    apply_autostart_default(existing_install);
    // Runs whether or not the default could be applied. Calling an empty std::function would
    // throw, hence the test.
    if (done) done();
  });
}

// Each command keeps its own copy of `ops`, so the caller's struct need not outlive this call. The
// pointers are called without a test and must all be set.
void register_startup_commands(core::CommandTable& table, StartupOperations ops) {
  table.define("startup_enabled", [ops](core::CommandCall&) -> util::Result<core::CommandOutput> {
    return util::Json(RUVA_TRY(ops.is_startup_enabled()));
  });
  table.define("set_startup_enabled", [ops](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    RUVA_TRY(ops.set_startup_enabled(call.arg(0).get<bool>()));
    return util::Json(nullptr);
  });
  // A refused caller gets the contract's neutral false from the table.
  table.define("legacy_app_installed", [ops](core::CommandCall&) -> util::Result<core::CommandOutput> {
    return util::Json(ops.detect_legacy_install());
  });
}

}  // namespace ruva::system::startup
