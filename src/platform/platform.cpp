/*
 * Answers the interface's slots by forwarding to the capture, input, startup and colour code,
 * keeping no state between calls. Where a helper's result type differs from the slot's, a free
 * mapping function turns it into a plain value or a failure text. Selections take up to two such
 * steps: a probe becomes SelectedContent, and slot 5 narrows that to a text. Other slots answer a
 * constant or a fixed failure, so callers can use them without asking which system they run on.
 */
#include "platform/platform.hpp"

#include <algorithm>

#include "capture/monitor_capture.hpp"
#include "capture/native_context.hpp"
#include "capture/powershell_worker.hpp"
#include "capture/shell_selection.hpp"
#include "input/clipboard.hpp"
#include "input/clipboard_text.hpp"
#include "input/foreground.hpp"
#include "input/target_checks.hpp"
#include "input/text_insert.hpp"
#include "system/startup/startup.hpp"

namespace ruva::platform {

namespace caps = system::capabilities;
namespace startup = system::startup;

// The function-local static is built on the first call; if threads race to it, one builds it and
// the others wait. The reference belongs to the program, so no caller may delete it.
const Platform& platform_object() {
  static const WindowsPlatform instance;
  return instance;
}

// ---- mappings of the forwarding slots ----

util::Result<std::optional<std::string>> selected_text_from(util::Result<SelectedContent> probed) {
  if (!probed) return util::fail(std::move(probed.error()));
  // get_if gives null for the empty state and for a file list alike, so a selected file and no
  // selection both end as a success without a value.
  if (auto* text = std::get_if<std::string>(&*probed)) return std::optional(std::move(*text));
  return std::optional<std::string>();
}

// Takes the selection by value so that the paths can be moved out instead of copied. An answer
// without files becomes an empty list rather than a failure.
PathList selected_files_from(capture::ShellSelection selection) {
  if (auto* files = std::get_if<capture::ShellFiles>(&selection)) return std::move(files->paths);
  return PathList();
}

util::Result<SelectedContent> selected_content_from(util::Result<input::SelectionProbeResult> selected) {
  if (!selected) return util::fail(std::move(selected.error()));
  using Probe = input::SelectionProbeResult;
  // The value holds one alternative at a time, so the order of these two tests does not matter;
  // what is neither text nor files becomes the empty state.
  if (auto* text = std::get_if<Probe::Text>(&selected->value)) return SelectedContent(std::move(text->text));
  if (auto* files = std::get_if<Probe::Files>(&selected->value)) return SelectedContent(std::move(files->paths));
  return SelectedContent();
}

util::Result<void> insertion_result(input::InsertionOutcome outcome) {
  // With no default label, a compiler that checks enum switches can point out a status added
  // later; until it is handled here, it ends in the failure below.
  switch (outcome.status) {
    case input::InsertionStatus::Inserted:
    case input::InsertionStatus::Dispatched: return {};
    case input::InsertionStatus::ClipboardOnly:
    case input::InsertionStatus::Failed: break;
  }
  return util::fail(outcome.user_message.value_or("The text could not be inserted."));
}

// ---- capabilities and permissions ----

PlatformCapabilities WindowsPlatform::capability_report() const { return caps::capability_report(); }

CapabilityProbe WindowsPlatform::capability_snapshot() const { return {caps::capability_report(), {}}; }

std::vector<PermissionStatus> WindowsPlatform::list_permission_statuses() const { return {}; }

util::Result<void> WindowsPlatform::open_permission_settings_page(PermissionKind) const {
  return util::fail("Permission settings are not available on this platform.");
}

bool WindowsPlatform::fixed_false_4() const { return false; }

// ---- selection and clipboard ----

util::Result<std::optional<std::string>> WindowsPlatform::read_selected_text() const {
  // A probe that found files becomes a PathList and then no value, while a failed probe keeps its
  // error text through both mappings.
  return selected_text_from(selected_content_from(input::probe_foreground_selection()));
}

std::optional<std::string> WindowsPlatform::read_clipboard_text_normalized() const {
  return input::read_clipboard_text_normalized();
}

std::optional<ClipboardImage> WindowsPlatform::read_clipboard_image_method() const { return std::nullopt; }

PathList WindowsPlatform::read_explorer_selection_powershell() const {
  return capture::explorer_selection_via_powershell();
}

util::Result<PathList> WindowsPlatform::read_selected_files(bool via_clipboard) const {
  // The mapping has no failure to pass on, so this slot succeeds even when nothing could be read,
  // with an empty list.
  return selected_files_from(capture::read_shell_selection(via_clipboard));
}

void WindowsPlatform::warm_up_powershell() const { capture::warm_up_powershell(); }

// Slots 11 and 12 are in shell_open.cpp.

// ---- start with Windows ----

util::Result<bool> WindowsPlatform::is_startup_enabled() const { return startup::is_startup_enabled(); }

util::Result<void> WindowsPlatform::set_startup_enabled_method(bool enabled) const {
  return startup::set_startup_autostart(enabled);
}

bool WindowsPlatform::detect_legacy_install() const { return startup::detect_legacy_install(); }

util::Result<void> WindowsPlatform::ensure_startup_entry() const { return startup::ensure_startup_entry(); }

util::Result<void> WindowsPlatform::apply_startup_default_once(bool existing_install) const {
  return startup::apply_startup_default_once(existing_install);
}

bool WindowsPlatform::launched_hidden(std::span<const std::string> args) const { return startup::has_hidden_flag(args); }

bool WindowsPlatform::launched_hidden_19(std::span<const std::string> args) const {
  return startup::has_hidden_flag(args);
}

// ---- screenshots and monitors ----

util::Result<win32::DWORD> WindowsPlatform::send_system_screenshot_keys() const {
  return capture::send_system_screenshot_keys();
}

util::Result<std::optional<std::string>> WindowsPlatform::fixed_none_21() const { return std::optional<std::string>(); }

util::Result<std::optional<std::vector<std::uint8_t>>> WindowsPlatform::wait_clipboard_screenshot(
    win32::DWORD sequence_before) const {
  return capture::wait_clipboard_screenshot(sequence_before);
}

util::Result<SystemScreenshot> WindowsPlatform::take_system_screenshot_png(core::ScreenshotMethod method) const {
  return capture::take_system_screenshot_png(method);
}

util::Result<SelectedContent> WindowsPlatform::read_selected_files_or_text(bool via_clipboard) const {
  return selected_content_from(capture::read_selected_files_or_text(via_clipboard));
}

util::Result<std::vector<core::CapturedScreen>> WindowsPlatform::capture_monitors_method() const {
  return capture::capture_all_monitors();
}

// ---- system colours ----

SystemColors WindowsPlatform::system_colors_method(fw::App& app) const { return system::colors::system_colors_method(app); }

SystemColors WindowsPlatform::system_colors_cached(fw::App& app) const { return system::colors::system_colors_cached(app); }

util::Result<void> WindowsPlatform::sync_system_colors_to_store(fw::App& app) const {
  return system::colors::sync_system_colors_to_store(app);
}

bool WindowsPlatform::watch_color_registry_change(bool personalize) const {
  return system::colors::watch_color_registry_change(personalize);
}

// ---- foreground, activation, insertion ----

std::optional<win32::HWND> WindowsPlatform::foreground_window_raw() const { return input::foreground_window_raw(); }

std::optional<win32::HWND> WindowsPlatform::usable_foreground_window() const {
  return input::foreground_window_usable();
}

std::optional<std::string> WindowsPlatform::fixed_none_32() const { return std::nullopt; }

// Goes through foreground_window_raw, not foreground_window_usable, so a caller that needs a
// usable window has to ask slot 31.
ForegroundTarget WindowsPlatform::foreground_target() const { return {foreground_window_raw(), std::nullopt}; }

util::Result<void> WindowsPlatform::activate_target_method(win32::HWND window) const {
  return input::activate_target_window(window);
}

util::Result<void> WindowsPlatform::insert_text_method(std::optional<win32::HWND> target, std::string_view text,
                                                       std::optional<std::string_view> expected_selection) const {
  input::InsertionRequest request;
  // The optional is split into a flag and a handle. Without a target the handle is 0, which only
  // fills the field: has_target tells the two cases apart.
  request.has_target = target.has_value();
  request.target = target.value_or(0);
  // The request owns copies of the texts, so it does not depend on the caller's buffers once it is
  // moved on.
  request.text = std::string(text);
  // An expected selection of "" is still passed on as an empty string; with none given, the field
  // keeps its default.
  if (expected_selection) request.original_selection = std::string(*expected_selection);
  const input::InsertionResult result = input::insert_text(std::move(request));
  // Just status and message decide the answer: Dispatched gives success, and ClipboardOnly without
  // a message gives the standard failure text.
  return insertion_result({result.status, result.message});
}

util::Result<void> WindowsPlatform::write_clipboard_text_method(std::string_view text,
                                                                std::optional<std::string_view> html) const {
  return input::write_clipboard_text_method(text, html);
}

// ---- operations other systems implement ----

util::Result<void> WindowsPlatform::copy_files_unsupported(const PathList&) const {
  // Fails whatever the paths, even for an empty list, so a caller cannot take it for a finished
  // copy.
  return util::fail("Copying files is not implemented on this platform.");
}

bool WindowsPlatform::fixed_false_38() const { return false; }

bool WindowsPlatform::fixed_true_39() const { return true; }

util::Result<void> WindowsPlatform::paste_unsupported(std::optional<win32::HWND>) const {
  return util::fail("Pasting is not implemented on this platform.");
}

util::Result<void> WindowsPlatform::drag_files_unsupported(const PathList&) const {
  return util::fail("Dragging files is not implemented on this platform.");
}

}  // namespace ruva::platform
