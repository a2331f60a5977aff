#pragma once
// The one interface through which the back-end reaches the operating system: 42 operations in a
// fixed slot order (a second implementation fills the same slots in the same order), and the
// Windows implementation over the win32 seam. Operations only other systems implement answer
// fixed values here. Failures are plain texts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "capture/shell_selection.hpp"
#include "capture/system_screenshot_keys.hpp"
#include "core/capture_options.hpp"
#include "core/captured_screen.hpp"
#include "fw/core/app.hpp"
#include "input/insertion_outcome.hpp"
#include "input/selection.hpp"
#include "system/capabilities/capabilities.hpp"
#include "system/colors/system_colors.hpp"
#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::platform {

using system::capabilities::CapabilityProbe;
using system::capabilities::PermissionKind;
using system::capabilities::PermissionStatus;
using system::capabilities::PlatformCapabilities;
using system::colors::SystemColors;

// Ordered file-system paths as UTF-8 texts.
using PathList = std::vector<std::string>;

// A clipboard picture as PNG.
struct ClipboardImage {
  std::vector<std::uint8_t> png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The one-call system screenshot: an image, none within the wait, or a method the system tool
// does not serve.
using capture::ScreenshotImage;
using capture::ScreenshotNoImage;
using capture::ScreenshotUnsupported;
using SystemScreenshot = capture::SystemScreenshotResult;

// What the user has selected: nothing, a text, or files.
using SelectedContent = std::variant<std::monostate, std::string, PathList>;

// The foreground window as the target of a text action; `detail` stays empty on this platform.
struct ForegroundTarget {
  std::optional<win32::HWND> window;
  std::optional<std::string> detail;
};

class Platform {
 public:
  virtual ~Platform() = default;

  /* 0 */ virtual PlatformCapabilities capability_report() const = 0;
  /* 1 */ virtual CapabilityProbe capability_snapshot() const = 0;
  /* 2 */ virtual std::vector<PermissionStatus> list_permission_statuses() const = 0;
  /* 3 */ virtual util::Result<void> open_permission_settings_page(PermissionKind kind) const = 0;
  /* 4 */ virtual bool fixed_false_4() const = 0;
  /* 5 */ virtual util::Result<std::optional<std::string>> read_selected_text() const = 0;
  /* 6 */ virtual std::optional<std::string> read_clipboard_text_normalized() const = 0;
  /* 7 */ virtual std::optional<ClipboardImage> read_clipboard_image_method() const = 0;
  /* 8 */ virtual PathList read_explorer_selection_powershell() const = 0;
  /* 9 */ virtual util::Result<PathList> read_selected_files(bool via_clipboard) const = 0;
  /* 10 */ virtual void warm_up_powershell() const = 0;
  /* 11 */ virtual util::Result<void> shell_open_url(std::string_view url) const = 0;
  /* 12 */ virtual util::Result<void> open_folder_path(std::string_view path) const = 0;
  /* 13 */ virtual util::Result<bool> is_startup_enabled() const = 0;
  /* 14 */ virtual util::Result<void> set_startup_enabled_method(bool enabled) const = 0;
  /* 15 */ virtual bool detect_legacy_install() const = 0;
  /* 16 */ virtual util::Result<void> ensure_startup_entry() const = 0;
  /* 17 */ virtual util::Result<void> apply_startup_default_once(bool existing_install) const = 0;
  /* 18 */ virtual bool launched_hidden(std::span<const std::string> args) const = 0;
  // Slot 19 is a second operation with slot 18's body here; other systems fill it differently.
  /* 19 */ virtual bool launched_hidden_19(std::span<const std::string> args) const = 0;
  /* 20 */ virtual util::Result<win32::DWORD> send_system_screenshot_keys() const = 0;
  /* 21 */ virtual util::Result<std::optional<std::string>> fixed_none_21() const = 0;
  /* 22 */ virtual util::Result<std::optional<std::vector<std::uint8_t>>> wait_clipboard_screenshot(
      win32::DWORD sequence_before) const = 0;
  /* 23 */ virtual util::Result<SystemScreenshot> take_system_screenshot_png(core::ScreenshotMethod method) const = 0;
  /* 24 */ virtual util::Result<SelectedContent> read_selected_files_or_text(bool via_clipboard) const = 0;
  /* 25 */ virtual util::Result<std::vector<core::CapturedScreen>> capture_monitors_method() const = 0;
  // The colour cache is state of the running application, so slot 26 is given it too.
  /* 26 */ virtual SystemColors system_colors_method(fw::App& app) const = 0;
  /* 27 */ virtual SystemColors system_colors_cached(fw::App& app) const = 0;
  /* 28 */ virtual util::Result<void> sync_system_colors_to_store(fw::App& app) const = 0;
  /* 29 */ virtual bool watch_color_registry_change(bool personalize) const = 0;
  /* 30 */ virtual std::optional<win32::HWND> foreground_window_raw() const = 0;
  /* 31 */ virtual std::optional<win32::HWND> usable_foreground_window() const = 0;
  /* 32 */ virtual std::optional<std::string> fixed_none_32() const = 0;
  /* 33 */ virtual ForegroundTarget foreground_target() const = 0;
  /* 34 */ virtual util::Result<void> activate_target_method(win32::HWND window) const = 0;
  /* 35 */ virtual util::Result<void> insert_text_method(std::optional<win32::HWND> target, std::string_view text,
                                                        std::optional<std::string_view> expected_selection) const = 0;
  /* 36 */ virtual util::Result<void> write_clipboard_text_method(std::string_view text,
                                                                 std::optional<std::string_view> html) const = 0;
  /* 37 */ virtual util::Result<void> copy_files_unsupported(const PathList& paths) const = 0;
  /* 38 */ virtual bool fixed_false_38() const = 0;
  /* 39 */ virtual bool fixed_true_39() const = 0;
  /* 40 */ virtual util::Result<void> paste_unsupported(std::optional<win32::HWND> target) const = 0;
  /* 41 */ virtual util::Result<void> drag_files_unsupported(const PathList& paths) const = 0;
};

// The Windows implementation. It holds no data; every operation may run on any thread, and
// those that touch the clipboard, the shell or other processes block.
class WindowsPlatform : public Platform {
 public:
  PlatformCapabilities capability_report() const override;
  CapabilityProbe capability_snapshot() const override;
  std::vector<PermissionStatus> list_permission_statuses() const override;
  util::Result<void> open_permission_settings_page(PermissionKind kind) const override;
  bool fixed_false_4() const override;
  util::Result<std::optional<std::string>> read_selected_text() const override;
  std::optional<std::string> read_clipboard_text_normalized() const override;
  std::optional<ClipboardImage> read_clipboard_image_method() const override;
  PathList read_explorer_selection_powershell() const override;
  util::Result<PathList> read_selected_files(bool via_clipboard) const override;
  void warm_up_powershell() const override;
  util::Result<void> shell_open_url(std::string_view url) const override;
  util::Result<void> open_folder_path(std::string_view path) const override;
  util::Result<bool> is_startup_enabled() const override;
  util::Result<void> set_startup_enabled_method(bool enabled) const override;
  bool detect_legacy_install() const override;
  util::Result<void> ensure_startup_entry() const override;
  util::Result<void> apply_startup_default_once(bool existing_install) const override;
  bool launched_hidden(std::span<const std::string> args) const override;
  bool launched_hidden_19(std::span<const std::string> args) const override;
  util::Result<win32::DWORD> send_system_screenshot_keys() const override;
  util::Result<std::optional<std::string>> fixed_none_21() const override;
  util::Result<std::optional<std::vector<std::uint8_t>>> wait_clipboard_screenshot(
      win32::DWORD sequence_before) const override;
  util::Result<SystemScreenshot> take_system_screenshot_png(core::ScreenshotMethod method) const override;
  util::Result<SelectedContent> read_selected_files_or_text(bool via_clipboard) const override;
  util::Result<std::vector<core::CapturedScreen>> capture_monitors_method() const override;
  SystemColors system_colors_method(fw::App& app) const override;
  SystemColors system_colors_cached(fw::App& app) const override;
  util::Result<void> sync_system_colors_to_store(fw::App& app) const override;
  bool watch_color_registry_change(bool personalize) const override;
  std::optional<win32::HWND> foreground_window_raw() const override;
  std::optional<win32::HWND> usable_foreground_window() const override;
  std::optional<std::string> fixed_none_32() const override;
  ForegroundTarget foreground_target() const override;
  util::Result<void> activate_target_method(win32::HWND window) const override;
  util::Result<void> insert_text_method(std::optional<win32::HWND> target, std::string_view text,
                                        std::optional<std::string_view> expected_selection) const override;
  util::Result<void> write_clipboard_text_method(std::string_view text,
                                                 std::optional<std::string_view> html) const override;
  util::Result<void> copy_files_unsupported(const PathList& paths) const override;
  bool fixed_false_38() const override;
  bool fixed_true_39() const override;
  util::Result<void> paste_unsupported(std::optional<win32::HWND> target) const override;
  util::Result<void> drag_files_unsupported(const PathList& paths) const override;
};

// The interface object: the one stateless instance, so handing it to a task allocates nothing.
const Platform& platform_object();

// ---- the forwarding slots' own mappings ----

// Slot 5: a selected text answers it; files or no selection answer nothing; a failure passes.
util::Result<std::optional<std::string>> selected_text_from(util::Result<SelectedContent> probed);
// Slot 9: the shell's files; a window the shell selection does not read, or no usable answer,
// is the empty list.
PathList selected_files_from(capture::ShellSelection selection);
// Slot 24: the selection as text, files or nothing; a failure passes.
util::Result<SelectedContent> selected_content_from(util::Result<input::SelectionProbeResult> selected);
// Slot 35: inserted or dispatched succeed; clipboard_only and failed fail with the outcome's
// message, or "The text could not be inserted." without one.
util::Result<void> insertion_result(input::InsertionOutcome outcome);

}  // namespace ruva::platform
