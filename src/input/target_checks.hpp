#pragma once
// Checks on the external window that the program reads from or types into: its process and
// executable, its elevation, its focus and caret, its activation, whether it has an editable
// field, and which keys paste into it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::input {

enum class Elevation { Yes, No, Unknown };

// The requested way of inserting text.
enum class InsertMethod : std::uint8_t {
  Auto = 0,
  PasteCtrlV = 1,
  PasteCtrlShiftV = 2,
  PasteShiftInsert = 3,
  SendInput = 4,
  ClipboardOnly = 5,
  Accessibility = 6,
};

enum class PasteChord : std::uint8_t { CtrlV = 0, CtrlShiftV = 1, ShiftInsert = 2 };

// Who the target is, taken once at the start of an insertion.
struct TargetIdentity {
  std::optional<std::string> executable_name;  // the image's file name without its extension
  bool process_found = false;
  win32::DWORD process_id = 0;
};

// The focus state of the target window's GUI thread.
struct FocusSnapshot {
  std::optional<std::string> window_class;
  std::optional<std::string> focus_class;
  bool caret = false;
  bool has_focus = false;
  bool target_is_focus = false;
};

struct WindowProcess {
  bool found = false;
  win32::DWORD process_id = 0;
};

// Found when the window exists and both its thread and process ids are known.
WindowProcess window_process_id(win32::HWND hwnd);
// The executable's file stem ("Code" for "...\Code.exe"); nothing when it cannot be read.
std::optional<std::string> target_process_name(win32::HWND hwnd);
// The stem of an executable path as target_process_name takes it.
std::optional<std::string> executable_stem(std::string_view path);
Elevation is_process_elevated(win32::DWORD process_id);
// True only when the found process is not ours, runs elevated, and ours is known not to.
bool target_requires_elevation(bool found, win32::DWORD process_id);

FocusSnapshot read_focus_snapshot(win32::HWND hwnd);
// Still usable, foreign (unless allowed), and owned by the process the identity names.
bool identity_still_valid(const TargetIdentity& identity, win32::HWND hwnd, bool allow_own_window);
// Whether the window's thread is in menu mode (its menu bar, a pop-up or its system menu has the
// keyboard).
bool target_in_menu_mode(win32::HWND hwnd);
inline constexpr std::string_view kTargetMenuOpen = "A menu is open in the target window; no keys were sent to it.";
// The window is still the target and in front, its thread is in no menu, and its process does not
// need elevation.
util::Result<void> check_before_dispatch(const TargetIdentity& identity, win32::HWND hwnd, bool allow_own_window);

// Brings the window to the foreground, attaching to the foreground's and the target's input
// threads for the call (every attach is paired with its detach).
util::Result<void> activate_target_window(win32::HWND hwnd);
// Activates the window when it is not in front and checks 30 ms later that it still is.
util::Result<void> ensure_target_focused(win32::HWND hwnd);

// Whether the target clearly has no editable field (a shell window without caret or editable
// focus), so that pasting into it would do nothing.
bool lacks_editable_field(InsertMethod method, bool selection_verified, const FocusSnapshot& snapshot);
// The paste chord for the method, or nothing for typed input.
std::optional<PasteChord> choose_paste_chord(InsertMethod method, const std::optional<std::string>& window_class,
                                             const std::optional<std::string>& focus_class);

// The external window remembered for the window `label` when it was opened; nothing when there
// is none, AppState is missing or its lock is poisoned.
std::optional<win32::HWND> capture_target_of_window(const fw::App& app, const core::Label& label);

}  // namespace ruva::input
