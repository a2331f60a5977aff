#pragma once
// Accessibility event hooks (SetWinEventHook). Out-of-context callbacks run on the hooking
// thread while it waits in GetMessageW, never on another thread.
#include <cstdint>

#include "win32/types.hpp"

namespace ruva::win32 {

using HWINEVENTHOOK = HANDLE;

inline constexpr DWORD kEVENT_SYSTEM_FOREGROUND = 0x0003;
inline constexpr DWORD kWINEVENT_OUTOFCONTEXT = 0x0000;
inline constexpr DWORD kWINEVENT_SKIPOWNTHREAD = 0x0001;
inline constexpr DWORD kWINEVENT_SKIPOWNPROCESS = 0x0002;

using WINEVENTPROC = void (*)(HWINEVENTHOOK hook, DWORD event, HWND hwnd, std::int32_t id_object,
                              std::int32_t id_child, DWORD event_thread, DWORD event_time);

class WinEvents {
 public:
  virtual ~WinEvents() = default;

  // Null with the last error when the hook cannot be installed.
  virtual HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE module, WINEVENTPROC callback,
                                        DWORD process_id, DWORD thread_id, DWORD flags) = 0;
  virtual BOOL UnhookWinEvent(HWINEVENTHOOK hook) = 0;
};

WinEvents& win_events();

}  // namespace ruva::win32
