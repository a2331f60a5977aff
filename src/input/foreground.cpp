/*
 * Remembers the last foreground window of another process and chooses a window to act on when the
 * current one is unsuitable. Both foreground readers offer what they see to
 * remember_external_foreground, and last_external_window tests the stored handle again, since the
 * window may have closed or been minimised meanwhile. The state belongs to a shared_ptr changed
 * under a mutex, with an atomic pointer beside it for lock-free access; the two must be changed
 * together.
 */
#include "input/foreground.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "util/utf.hpp"
#include "win32/thread.hpp"
#include "win32/window_manager.hpp"

namespace ruva::input {

namespace {

constexpr int kClassNameUnits = 128;
// Entries must be lower case, because names are folded before the search and a capital here would
// never match.
constexpr std::array<std::string_view, 4> kTaskbarClasses = {
    "shell_traywnd", "shell_secondarytraywnd", "notifyiconoverflowwindow", "toplevelwindowforoverflowxamlisland"};
// Tested only when a remembered window is handed out; is_shell_window does not cover the desktop.
constexpr std::array<std::string_view, 2> kDesktopClasses = {"progman", "workerw"};

// Only A to Z fold: class names with other letters compare as they are.
std::string ascii_lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_one_of(std::string_view name, std::span<const std::string_view> list) {
  return std::ranges::find(list, name) != list.end();
}

}  // namespace

namespace {
std::mutex current_mutex;
// Call it with current_mutex held. The reference is to the owning pointer itself, so assigning to
// it replaces the state.
std::shared_ptr<ForegroundState>& current_owner() {
  static auto owner = std::make_shared<ForegroundState>();
  return owner;
}
std::atomic<ForegroundState*> current_state{nullptr};
}  // namespace

std::shared_ptr<ForegroundState> shared_foreground_state() {
  std::lock_guard g(current_mutex);
  auto& owner = current_owner();
  current_state.store(owner.get());
  return owner;
}

// Null only before first use, when the slower path creates the state. The reference does not keep
// the state alive, so it must not outlive a ScopedForegroundState that supplied it.
ForegroundState& foreground_state() {
  if (auto* state = current_state.load(std::memory_order_acquire)) return *state;
  return *shared_foreground_state();
}

// Scopes may nest, but must end in reverse order, because each puts back the owner it found.
ScopedForegroundState::ScopedForegroundState() {
  std::lock_guard g(current_mutex);
  auto& owner = current_owner();
  previous_ = std::exchange(owner, std::make_shared<ForegroundState>());
  current_state.store(owner.get());
}

ScopedForegroundState::~ScopedForegroundState() {
  std::lock_guard g(current_mutex);
  current_owner() = std::move(previous_);
  current_state.store(current_owner().get());
}

// Sets the two conditions that last_external_window checks, without starting a thread.
void ScopedForegroundState::pretend_tracking() {
  auto& state = foreground_state();
  state.tracker_start_result.init();
  state.tracking_active = true;
}

bool is_foreign_process_window(win32::HWND hwnd) {
  if (hwnd == 0) return false;
  auto& windows = win32::window_manager();
  if (windows.IsWindow(hwnd) == win32::kFALSE) return false;
  win32::DWORD process_id = 0;
  // A thread id of zero means the call failed, so process_id holds nothing to compare.
  if (windows.GetWindowThreadProcessId(hwnd, &process_id) == 0) return false;
  return process_id != win32::thread().GetCurrentProcessId();
}

bool is_window_usable(win32::HWND hwnd) {
  if (hwnd == 0) return false;
  auto& windows = win32::window_manager();
  // A minimised window still counts as visible to the system, so it needs a test of its own.
  return windows.IsWindow(hwnd) != win32::kFALSE && windows.IsWindowVisible(hwnd) != win32::kFALSE &&
         windows.IsIconic(hwnd) == win32::kFALSE;
}

std::optional<std::string> window_class_name(win32::HWND hwnd) {
  if (hwnd == 0) return std::nullopt;
  std::u16string units;
  int copied = win32::window_manager().GetClassNameW(hwnd, units, kClassNameUnits);
  if (copied <= 0) return std::nullopt;
  // The smaller length is taken so that resizing can cut the string but never pad it.
  units.resize(std::min(units.size(), static_cast<std::size_t>(copied)));
  return util::utf16_to_utf8_lossy(units);
}

bool is_shell_window(win32::HWND hwnd) {
  auto name = window_class_name(hwnd);
  return name && is_one_of(ascii_lower(*name), kTaskbarClasses);
}

void remember_external_foreground(win32::HWND hwnd) {
  // A window whose class cannot be read does not count as a shell window and is kept.
  if (!is_foreign_process_window(hwnd) || is_shell_window(hwnd)) return;
  if (auto last = foreground_state().last_external.lock()) **last = hwnd;
}

std::optional<win32::HWND> last_external_window() {
  auto& state = foreground_state();
  const auto* started = state.tracker_start_result.get();
  // The start result is null until the start has finished, so nothing is handed out before then,
  // after a failed start or once the loop has ended.
  if (!started || !*started || !state.tracking_active.load()) return std::nullopt;
  std::optional<win32::HWND> remembered;
  {
    auto last = state.last_external.lock();
    if (!last) return std::nullopt;
    remembered = **last;
  }
  // The tests below run without the lock: they ask the system.
  if (!remembered || !is_window_usable(*remembered) || !is_foreign_process_window(*remembered)) return std::nullopt;
  auto name = window_class_name(*remembered);
  if (!name) return remembered;
  auto lower = ascii_lower(*name);
  if (is_one_of(lower, kTaskbarClasses) || is_one_of(lower, kDesktopClasses)) return std::nullopt;
  return remembered;
}

std::optional<win32::HWND> foreground_window_raw() {
  win32::HWND hwnd = win32::window_manager().GetForegroundWindow();
  if (hwnd == 0) return std::nullopt;
  remember_external_foreground(hwnd);
  return hwnd;
}

std::optional<win32::HWND> foreground_window_usable() {
  win32::HWND hwnd = win32::window_manager().GetForegroundWindow();
  // The system may name no foreground window while activation passes from one window to another.
  if (hwnd == 0) return last_external_window();
  remember_external_foreground(hwnd);
  if (is_foreign_process_window(hwnd) && is_window_usable(hwnd) && !is_shell_window(hwnd)) return hwnd;
  return last_external_window();
}

}  // namespace ruva::input
