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

inline constexpr DWORD kERROR_HOTKEY_ALREADY_REGISTERED = 1409;
inline constexpr DWORD kERROR_HOTKEY_NOT_REGISTERED = 1419;

class Hotkeys {
 public:
  virtual ~Hotkeys() = default;

  // With no window (0), the hot key belongs to the calling thread: WM_HOTKEY (wParam the id,
  // lParam the modifiers in the low and the key in the high word) goes to its queue. FALSE with
  // ERROR_HOTKEY_ALREADY_REGISTERED when any thread holds the combination. Registering an id the
  // thread holds again keeps the old combination along with the new one.
  virtual BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) = 0;
  // Frees one registration of `id`; FALSE with ERROR_HOTKEY_NOT_REGISTERED when the calling
  // thread holds no hot key `id`.
  virtual BOOL UnregisterHotKey(HWND hwnd, int id) = 0;
};

Hotkeys& hotkeys();

}  // namespace ruva::win32
