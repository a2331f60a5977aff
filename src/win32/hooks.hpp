#pragma once
// Low-level keyboard hooks: a callback that sees every key event before the key state, hot keys
// and applications do, on the thread that installed it, while that thread waits in GetMessageW.
// A hook that takes longer than the system's time-out to answer a call is removed without notice
// (Windows 7 and later), so the hook times its own answers.
#include <cstdint>

#include "win32/input.hpp"
#include "win32/types.hpp"

namespace ruva::win32 {

using LRESULT = std::intptr_t;
using HHOOK = std::uintptr_t;  // 0 is no hook

inline constexpr int kWH_KEYBOARD_LL = 13;
inline constexpr int kHC_ACTION = 0;

inline constexpr UINT kWM_KEYDOWN = 0x0100;
inline constexpr UINT kWM_KEYUP = 0x0101;
inline constexpr UINT kWM_SYSKEYDOWN = 0x0104;
inline constexpr UINT kWM_SYSKEYUP = 0x0105;

inline constexpr DWORD kLLKHF_EXTENDED = 0x01;
inline constexpr DWORD kLLKHF_INJECTED = 0x10;
inline constexpr DWORD kLLKHF_ALTDOWN = 0x20;
inline constexpr DWORD kLLKHF_UP = 0x80;

// What lParam points to during a low-level keyboard hook call.
struct KBDLLHOOKSTRUCT {
  DWORD vkCode = 0;
  DWORD scanCode = 0;
  DWORD flags = 0;
  DWORD time = 0;  // when the event was made (or the time its sender gave), on the tick count's clock
  ULONG_PTR dwExtraInfo = 0;
};

// Nonzero withholds the event from the rest of the system.
using HOOKPROC = LRESULT (*)(int code, WPARAM w, LPARAM l);

class Hooks {
 public:
  virtual ~Hooks() = default;

  // Installs `proc` for the whole desktop (thread_id 0); 0 with the last error on failure.
  virtual HHOOK SetWindowsHookExW(int id, HOOKPROC proc, HMODULE module, DWORD thread_id) = 0;
  // Hands the event on to the hooks after this one; their answer (0 when none withholds it).
  virtual LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM w, LPARAM l) = 0;
  virtual BOOL UnhookWindowsHookEx(HHOOK hook) = 0;
  // Milliseconds since the system started, wrapping to 0 after 49.7 days: the clock of
  // KBDLLHOOKSTRUCT.time.
  virtual DWORD GetTickCount() = 0;
};

Hooks& hooks();

}  // namespace ruva::win32
