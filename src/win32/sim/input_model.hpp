#pragma once
// The input stream: key events from SendInput and from the simulated user, and the user's mouse
// buttons, taken one at a time by SimWin's input thread through low-level keyboard hooks, the
// asynchronous key state, hot keys, the shell and the focused application (input_pipeline.hpp
// runs the thread; the buttons pass only the key state and the application). This model keeps
// the stream, the key state, the shell's lone-key tracking, the logs and which application
// owns which window, and the keyboard layout (US English).
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "util/clock.hpp"
#include "win32/input.hpp"
#include "win32/sim/desktop_lock.hpp"

namespace ruva::win32::sim {

namespace apps {
class SimApp;
class AppContext;
}

// One event of the stream as a low-level hook would see it; or a mouse button's, which no
// keyboard hook sees.
struct InputRecord {
  WORD vk = 0;         // the sided virtual key (VK_LCONTROL, not VK_CONTROL); 0 for a character
  char16_t unit = 0;   // the UTF-16 unit of a character
  bool up = false;
  bool injected = false;
  ULONG_PTR extra_info = 0;
  // KBDLLHOOKSTRUCT.time: the sender's own time when it gave one, else the tick count when the
  // event entered the stream. Events that wait behind others reach the hooks with older times.
  DWORD time = 0;
  bool mouse = false;  // a mouse button (vk kVK_LBUTTON, ...) pressed or let go
  // What happened, not when: logs compare equal whatever the clock read.
  bool operator==(const InputRecord& other) const {
    return vk == other.vk && unit == other.unit && up == other.up && injected == other.injected &&
           extra_info == other.extra_info && mouse == other.mouse;
  }
};

inline constexpr HKL kUsEnglishLayout = 0x04090409;

class InputModel {
 public:
  // ---- the stream ----
  // Appends events, stamping those without a time; answers the number of the last one (events
  // are numbered from 1).
  std::uint64_t enqueue(const DesktopLock&, const std::vector<InputRecord>& events);
  bool has_pending(const DesktopLock&) const { return !pending_.empty(); }
  InputRecord take_next(const DesktopLock&);
  // Counts one more event through the whole pipeline; `processed` is the number of the last one.
  void mark_processed(const DesktopLock&) { ++processed_; }
  std::uint64_t processed(const DesktopLock&) const { return processed_; }
  bool idle(const DesktopLock&) const { return pending_.empty() && processed_ == enqueued_; }
  void request_stop(const DesktopLock&) { stopping_ = true; }
  bool stopping(const DesktopLock&) const { return stopping_; }

  // ---- the pipeline's stages ----
  void log(const DesktopLock&, const InputRecord& event) { log_.push_back(event); }
  void update_key_state(const DesktopLock&, const InputRecord& event);
  // The shell: a lone tap of a Windows key (nothing else pressed from its down to its up) opens
  // the Start menu; a lone Alt tap activates the focused application's menu (answered true).
  bool shell_activates_menu(const DesktopLock&, const InputRecord& event);

  // The focused window's menu bar, once a lone Alt tap activated it: its menu loop takes every key
  // until Escape or another lone Alt tap ends it, and nothing reaches the window meanwhile.
  void enter_menu(const DesktopLock&, HWND window) { in_menu_.insert(window); }
  void leave_menu(const DesktopLock&, HWND window) { in_menu_.erase(window); }
  bool in_menu(const DesktopLock&, HWND window) const { return in_menu_.contains(window); }
  std::vector<HWND> windows_in_menu(const DesktopLock&) const { return {in_menu_.begin(), in_menu_.end()}; }

  // ---- the seam's calls ----
  SHORT GetAsyncKeyState(const DesktopLock&, int vk) const;
  static UINT MapVirtualKeyExW(UINT code, UINT map_type, HKL layout);
  static HKL GetKeyboardLayout() { return kUsEnglishLayout; }
  // What a SendInput keyboard event puts into the stream.
  static InputRecord record_of(const KEYBDINPUT& event);
  // The sided key for a key the user presses (VK_CONTROL is the left one).
  static WORD sided(WORD vk, bool extended);

  // ---- applications ----
  void attach_app(const DesktopLock&, HWND window, std::shared_ptr<apps::SimApp> app);
  std::shared_ptr<apps::SimApp> app_of(const DesktopLock&, HWND window) const;
  // Work an application left for later (apps::AppContext::after), in the order it falls due.
  struct TimedWork {
    util::Clock::Instant due;
    HWND window;
    std::function<void(apps::AppContext&)> work;
  };
  void schedule(const DesktopLock&, util::Clock::Instant due, HWND window,
                std::function<void(apps::AppContext&)> work);
  std::optional<TimedWork> take_due(const DesktopLock&, util::Clock::Instant now);

  // ---- readouts ----
  const std::vector<InputRecord>& log(const DesktopLock&) const { return log_; }
  unsigned start_menu_openings(const DesktopLock&) const { return start_menu_openings_; }
  std::vector<WORD> keys_down(const DesktopLock&) const { return {down_.begin(), down_.end()}; }

 private:
  std::deque<InputRecord> pending_;
  std::uint64_t enqueued_ = 0;
  std::uint64_t processed_ = 0;
  bool stopping_ = false;
  std::set<WORD> down_;
  WORD lone_key_ = 0;  // an Alt or Windows key pressed while nothing else was down
  unsigned start_menu_openings_ = 0;
  std::set<HWND> in_menu_;
  std::vector<InputRecord> log_;
  std::map<HWND, std::shared_ptr<apps::SimApp>> apps_;
  std::vector<TimedWork> timed_;
};

}  // namespace ruva::win32::sim
