#pragma once
// What the input, hook and hot key suites share: key events to send, a bounded wait for what
// another thread does with them, a thread that holds a low-level keyboard hook, and a window of
// another thread in the foreground that takes the keyboard (the rig: SimWin's text editor, or a
// real window).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "conformance.hpp"

namespace ruva::conformance {

using win32::WORD;

// dwExtraInfo of every event the suites send, so hooks tell them from anything else.
inline constexpr win32::ULONG_PTR kSuiteMark = 0x52564449;

inline win32::INPUT key_event(WORD vk, bool up, DWORD flags = 0) {
  win32::INPUT in;
  in.ki.wVk = vk;
  in.ki.dwFlags = flags | (up ? win32::kKEYEVENTF_KEYUP : 0);
  in.ki.dwExtraInfo = kSuiteMark;
  return in;
}

inline win32::INPUT unit_event(char16_t unit, bool up) {
  win32::INPUT in;
  in.ki.wScan = unit;
  in.ki.dwFlags = win32::kKEYEVENTF_UNICODE | (up ? win32::kKEYEVENTF_KEYUP : 0);
  in.ki.dwExtraInfo = kSuiteMark;
  return in;
}

// Polls `done` until it holds or a few seconds pass: SendInput answers once the events are
// queued, and other threads take them in their own time (SimWin's input thread too).
// Named apart from the window manager rig's `eventually`, which checks once on SimWin: one name
// for both would be one function to the linker.
inline bool comes_true(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// What a low-level keyboard hook was called with.
struct HookCallSeen {
  UINT message = 0;
  win32::KBDLLHOOKSTRUCT data;
};

// A thread that installs a low-level keyboard hook and waits in GetMessageW, where the hook runs,
// until it is destroyed (which unhooks it).
class HookThread {
 public:
  HookThread(win32::Api& os, win32::HOOKPROC proc) : os_(os) {
    ready_ = os_.CreateEventW(true, false);
    thread_ = std::thread([this, proc] {
      hook_ = os_.SetWindowsHookExW(win32::kWH_KEYBOARD_LL, proc, os_.GetModuleHandleW(nullptr), 0);
      win32::MSG msg;
      os_.PeekMessageW(&msg, 0, 0, 0, false);  // makes the queue the quit goes to
      id_ = os_.GetCurrentThreadId();
      os_.SetEvent(ready_);
      while (os_.GetMessageW(&msg, 0, 0, 0) > 0) {
      }
      if (hook_) os_.UnhookWindowsHookEx(hook_);
    });
    os_.WaitForSingleObject(ready_, 10000);
  }
  ~HookThread() {
    os_.PostThreadMessageW(id_, win32::kWM_QUIT, 0, 0);
    thread_.join();
    os_.CloseHandle(ready_);
  }
  HookThread(const HookThread&) = delete;
  HookThread& operator=(const HookThread&) = delete;
  win32::HHOOK hook() const { return hook_; }

 private:
  win32::Api& os_;
  HANDLE ready_ = 0;
  std::atomic<DWORD> id_ = 0;
  win32::HHOOK hook_ = 0;
  std::thread thread_;
};

// What reached the foreground window: a key (the virtual key as a window's thread gets it, the
// modifiers without sides) or a character (vk 0).
struct Arrival {
  WORD vk = 0;
  char16_t unit = 0;
  bool up = false;
  bool operator==(const Arrival&) const = default;
};

// The rig: a window of another thread, put in the foreground, that takes the keyboard. It has a menu
// bar (File) as an editor has.
class KeyTarget {
 public:
  virtual ~KeyTarget() = default;
  virtual std::vector<Arrival> arrivals() = 0;
  // Its thread stops taking messages until release(), as a busy application does.
  virtual void hold() = 0;
  virtual void release() = 0;
  // The thread that owns the window.
  virtual win32::DWORD thread_id() = 0;
};
std::unique_ptr<KeyTarget> open_key_target();

}  // namespace ruva::conformance
