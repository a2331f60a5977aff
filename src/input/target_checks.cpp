/*
 * Decides whether input can go to a window and how. The window's class, process, focus and
 * elevation are read afresh from the system on each call; check_before_dispatch combines the
 * identity, menu and elevation checks, and ensure_target_focused brings a window forward when it
 * isn't there yet. lacks_editable_field and choose_paste_chord work only from the values passed
 * in, comparing class names in lower case. Where the system gives no answer, the queries return an
 * empty or unknown result rather than an error.
 */
#include "input/target_checks.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <string_view>

#include "input/foreground.hpp"
#include "util/clock.hpp"
#include "util/utf.hpp"
#include "util/windows_path.hpp"
#include "win32/process_info.hpp"
#include "win32/sync.hpp"
#include "win32/thread.hpp"
#include "win32/window_manager.hpp"

namespace ruva::input {

namespace {

// In UTF-16 units, the terminator included. A longer path makes the query fail, and
// target_process_name then gives no name.
constexpr win32::DWORD kImagePathUnits = 512;
constexpr auto kFocusSettle = std::chrono::milliseconds(30);

// Compared with text from target_ascii_lower, so entries here and in the lists below must be lower
// case.
constexpr std::array<std::string_view, 4> kEditableFocusClasses = {"edit", "scintilla", "chrome_renderwidgethosthwnd",
                                                                   "consolewindowclass"};
constexpr std::string_view kEditableFocusPrefix = "richedit";
constexpr std::string_view kBrowserTopLevelPrefix = "chrome_widgetwin_";
constexpr std::array<std::string_view, 5> kShellWindowClasses = {"cabinetwclass", "explorewclass", "progman", "workerw",
                                                                 "shell_traywnd"};
constexpr std::array<std::string_view, 3> kTargetTerminalClasses = {"putty", "kitty", "mintty"};

std::string target_ascii_lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool target_is_one_of(std::string_view name, std::span<const std::string_view> list) {
  return std::ranges::find(list, name) != list.end();
}

// Closes a kernel handle when it goes out of scope, so every path closes what it opened.
class ScopedHandle {
 public:
  explicit ScopedHandle(win32::HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (handle_ != 0) win32::sync().CloseHandle(handle_);
  }
  // A copy would close the same handle twice.
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  win32::HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != 0; }

 private:
  win32::HANDLE handle_;
};

win32::DWORD thread_of(win32::HWND hwnd) {
  return hwnd == 0 ? 0 : win32::window_manager().GetWindowThreadProcessId(hwnd, nullptr);
}

}  // namespace

WindowProcess window_process_id(win32::HWND hwnd) {
  if (hwnd == 0) return {};
  win32::DWORD process_id = 0;
  const win32::DWORD thread_id = win32::window_manager().GetWindowThreadProcessId(hwnd, &process_id);
  if (thread_id == 0 || process_id == 0) return {};
  return {true, process_id};
}

// Cuts at the last dot only: "C:\Tools\app.v2.exe" gives "app.v2", and ".profile" stays whole. A
// path without a file name, such as a bare drive root, gives nothing.
std::optional<std::string> executable_stem(std::string_view path) {
  auto parts = util::windows_path_components(path);
  if (parts.empty()) return std::nullopt;
  const auto& last = parts.back();
  if (last.kind != util::WindowsPathPart::Name && last.kind != util::WindowsPathPart::Parent) return std::nullopt;
  std::string_view name = last.text;
  // Without this test ".." would lose its last dot and become ".".
  if (name != "..") {
    // A name whose only dot is its first character has no extension.
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  }
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> target_process_name(win32::HWND hwnd) {
  const auto process = window_process_id(hwnd);
  if (!process.found) return std::nullopt;
  auto& info = win32::process_info();
  ScopedHandle handle(info.OpenProcess(win32::kPROCESS_QUERY_LIMITED_INFORMATION, win32::kFALSE, process.process_id));
  if (!handle) return std::nullopt;
  std::u16string units;
  win32::DWORD size = kImagePathUnits;
  if (!info.QueryFullProcessImageNameW(handle.get(), 0, units, &size) || size == 0) return std::nullopt;
  // The call sets `size` to the number of units written, without the terminator; what the buffer
  // holds beyond that is dropped. The minimum keeps resize from growing the string.
  units.resize(std::min<std::size_t>(units.size(), size));
  return executable_stem(util::utf16_to_utf8_lossy(units));
}

Elevation is_process_elevated(win32::DWORD process_id) {
  auto& info = win32::process_info();
  ScopedHandle process(info.OpenProcess(win32::kPROCESS_QUERY_LIMITED_INFORMATION, win32::kFALSE, process_id));
  if (!process) return Elevation::Unknown;
  win32::HANDLE raw_token = 0;
  if (!info.OpenProcessToken(process.get(), win32::kTOKEN_QUERY, &raw_token)) return Elevation::Unknown;
  ScopedHandle token(raw_token);
  win32::TOKEN_ELEVATION elevation;
  win32::DWORD returned = 0;
  if (!info.GetTokenInformation(token.get(), win32::TokenElevation, &elevation, sizeof elevation, &returned))
    return Elevation::Unknown;
  return elevation.TokenIsElevated != 0 ? Elevation::Yes : Elevation::No;
}

bool target_requires_elevation(bool found, win32::DWORD process_id) {
  const win32::DWORD own = win32::thread().GetCurrentProcessId();
  if (!found || process_id == own) return false;
  // Both answers must be certain: Unknown on either side gives false, so a failed query doesn't
  // block the input.
  return is_process_elevated(process_id) == Elevation::Yes && is_process_elevated(own) == Elevation::No;
}

// Fills what it can: on an early return the window class is kept and the focus fields stay at
// their defaults.
FocusSnapshot read_focus_snapshot(win32::HWND hwnd) {
  FocusSnapshot snapshot;
  snapshot.window_class = window_class_name(hwnd);
  const win32::DWORD thread = thread_of(hwnd);
  if (thread == 0) return snapshot;
  win32::GUITHREADINFO info;
  // GetGUIThreadInfo fails unless cbSize holds the structure's size.
  info.cbSize = win32::kGuiThreadInfoSize;
  if (!win32::window_manager().GetGUIThreadInfo(thread, &info)) return snapshot;
  snapshot.focus_class = window_class_name(info.hwndFocus);
  snapshot.caret = info.hwndCaret != 0;
  snapshot.has_focus = info.hwndFocus != 0;
  snapshot.target_is_focus = info.hwndFocus != 0 && info.hwndFocus == hwnd;
  return snapshot;
}

bool identity_still_valid(const TargetIdentity& identity, win32::HWND hwnd, bool allow_own_window) {
  if (!is_window_usable(hwnd)) return false;
  if (!allow_own_window && !is_foreign_process_window(hwnd)) return false;
  const auto current = window_process_id(hwnd);
  if (!current.found) return false;
  // Windows reuses window handles, so the handle alone doesn't prove it is the same window; a
  // changed process id shows that it now belongs to another process. An identity without a
  // recorded process passes this test.
  return !identity.process_found || identity.process_id == current.process_id;
}

bool target_in_menu_mode(win32::HWND hwnd) {
  const win32::DWORD thread = thread_of(hwnd);
  if (thread == 0) return false;
  win32::GUITHREADINFO info;
  info.cbSize = win32::kGuiThreadInfoSize;
  if (!win32::window_manager().GetGUIThreadInfo(thread, &info)) return false;
  return (info.flags & (win32::kGUI_INMENUMODE | win32::kGUI_SYSTEMMENUMODE | win32::kGUI_POPUPMENUMODE)) != 0;
}

util::Result<void> check_before_dispatch(const TargetIdentity& identity, win32::HWND hwnd, bool allow_own_window) {
  // The window must also still be in front, because injected input goes to the foreground window,
  // not to a chosen handle.
  if (!identity_still_valid(identity, hwnd, allow_own_window) || win32::window_manager().GetForegroundWindow() != hwnd)
    return util::fail("The target window changed before input dispatch.");
  // A menu (a lone Alt tap of the user's opens one) has the keyboard: the chord would go to it.
  if (target_in_menu_mode(hwnd)) return util::fail(std::string(kTargetMenuOpen));
  const auto current = window_process_id(hwnd);
  if (target_requires_elevation(current.found, current.process_id)) return util::fail("target_requires_elevation");
  return {};
}

// Windows restricts which process may take the foreground. Attaching this thread's input to the
// foreground thread and to the target's thread makes them share input state while
// SetForegroundWindow runs, which helps the request through.
util::Result<void> activate_target_window(win32::HWND hwnd) {
  if (!is_window_usable(hwnd)) return util::fail("The target window is no longer visible or usable.");
  auto& windows = win32::window_manager();
  const win32::HWND foreground = windows.GetForegroundWindow();
  if (foreground == hwnd) return {};

  const win32::DWORD self = win32::thread().GetCurrentThreadId();
  const win32::DWORD foreground_thread = thread_of(foreground);
  bool attached_to_foreground = false;
  if (foreground_thread != 0 && foreground_thread != self)
    attached_to_foreground = windows.AttachThreadInput(self, foreground_thread, win32::kTRUE) != win32::kFALSE;

  const win32::DWORD target_thread = thread_of(hwnd);
  // When the foreground thread also owns the target, the attachment above already covers it;
  // attaching and detaching again here would end it early.
  if (target_thread != 0 && target_thread != self && target_thread != foreground_thread) {
    const bool attached = windows.AttachThreadInput(self, target_thread, win32::kTRUE) != win32::kFALSE;
    windows.BringWindowToTop(hwnd);
    windows.SetForegroundWindow(hwnd);
    if (attached) windows.AttachThreadInput(self, target_thread, win32::kFALSE);
  } else {
    windows.BringWindowToTop(hwnd);
    windows.SetForegroundWindow(hwnd);
  }
  if (attached_to_foreground) windows.AttachThreadInput(self, foreground_thread, win32::kFALSE);

  // Success is read from the actual foreground window, as the return values of the activation
  // calls are ignored.
  if (windows.GetForegroundWindow() == hwnd) return {};
  return util::fail("Windows could not activate the target window.");
}

util::Result<void> ensure_target_focused(win32::HWND hwnd) {
  auto& windows = win32::window_manager();
  if (windows.GetForegroundWindow() == hwnd) return {};
  RUVA_TRY(activate_target_window(hwnd));
  // Another window can take the focus right after activation, so the foreground is tested again
  // after 30 ms.
  util::clock().sleep_for(kFocusSettle);
  if (windows.GetForegroundWindow() != hwnd) return util::fail("The target window lost focus after activation.");
  return {};
}

bool lacks_editable_field(InsertMethod method, bool selection_verified, const FocusSnapshot& snapshot) {
  // Only the automatic method is ever held back; a verified selection or a caret is proof enough
  // of a field.
  if (method != InsertMethod::Auto || selection_verified || snapshot.caret) return false;
  if (snapshot.focus_class) {
    const std::string focus = target_ascii_lower(*snapshot.focus_class);
    // Accepted only when the focus is on the target window itself, not on another window of that
    // class family.
    if (snapshot.target_is_focus && focus.size() >= kBrowserTopLevelPrefix.size() &&
        focus.starts_with(kBrowserTopLevelPrefix))
      return false;
    if (target_is_one_of(focus, kEditableFocusClasses) || focus.starts_with(kEditableFocusPrefix)) return false;
  }
  // An unfamiliar window gets the benefit of the doubt: only the listed shell classes count as
  // lacking a field.
  return snapshot.window_class && target_is_one_of(target_ascii_lower(*snapshot.window_class), kShellWindowClasses);
}

std::optional<PasteChord> choose_paste_chord(InsertMethod method, const std::optional<std::string>& window_class,
                                             const std::optional<std::string>& focus_class) {
  switch (method) {
    case InsertMethod::PasteCtrlV: return PasteChord::CtrlV;
    case InsertMethod::PasteCtrlShiftV: return PasteChord::CtrlShiftV;
    case InsertMethod::PasteShiftInsert: return PasteChord::ShiftInsert;
    case InsertMethod::SendInput: return std::nullopt;
    default: break;  // auto (the other methods never reach the chord choice)
  }
  auto is_terminal = [](const std::optional<std::string>& name) {
    return name && target_is_one_of(target_ascii_lower(*name), kTargetTerminalClasses);
  };
  // Either class is enough: a focus class "PuTTY" lowers to "putty" and gives Shift+Insert
  // whatever the window class is.
  return is_terminal(window_class) || is_terminal(focus_class) ? PasteChord::ShiftInsert : PasteChord::CtrlV;
}

std::optional<win32::HWND> capture_target_of_window(const fw::App& app, const core::Label& label) {
  auto targets = core::lock_state_field(app, &core::AppState::window_targets);
  // The result is empty both when the state can't be locked and when no target is stored for the
  // label, so callers can't tell the two apart.
  if (!targets) return std::nullopt;
  auto it = (*targets)->find(label);
  if (it == (*targets)->end()) return std::nullopt;
  return it->second;
}

}  // namespace ruva::input
