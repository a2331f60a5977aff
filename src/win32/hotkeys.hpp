#pragma once
// System-wide hot keys: a key combination registered by one thread, reported to that thread's
// queue as WM_HOTKEY while the combination is pressed, withheld from every application.
#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr UINT kWM_HOTKEY = 0x0312;

inline constexpr UINT kMOD_ALT = 0x0001;
inline constexpr UINT kMOD_CONTROL = 0x0002;
inline constexpr UINT kMOD_SHIFT = 0x0004;
inline constexpr UINT kMOD_WIN = 0x0008;
inline constexpr UINT kMOD_NOREPEAT = 0x4000;

// The ids an application may register (RegisterHotKey; 0xC000 through 0xFFFF are for shared DLLs).
inline constexpr int kMinApplicationHotkeyId = 0x0000;
inline constexpr int kMaxApplicationHotkeyId = 0xBFFF;

inline constexpr DWORD kERROR_HOTKEY_ALREADY_REGISTERED = 1409;
inline constexpr DWORD kERROR_HOTKEY_NOT_REGISTERED = 1419;

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;

  // With no window (0), the hot key belongs to the calling thread: WM_HOTKEY (wParam the id,
  // lParam the modifiers in the low and the key in the high word) goes to its queue. FALSE with
  // ERROR_HOTKEY_ALREADY_REGISTERED when any thread holds the combination. Registering an id the
  // thread holds again keeps the old combination along with the new one. An application's id is
  // 0x0000 to 0xBFFF; SimWin refuses another with ERROR_INVALID_PARAMETER (Windows names no error).
  virtual BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) = 0;
  // Frees one registration of `id`; FALSE with ERROR_HOTKEY_NOT_REGISTERED when the calling
  // thread holds no hot key `id`.
  virtual BOOL UnregisterHotKey(HWND hwnd, int id) = 0;
};

Hotkeys& hotkeys();

}  // namespace ruva::win32
