#pragma once
// Thread message queues. A thread has a queue once it called GetMessageW or PeekMessageW.
#include <cstdint>

#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr UINT kWM_QUIT = 0x0012;
inline constexpr UINT kWM_USER = 0x0400;

using LRESULT = std::intptr_t;

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class Messages {
 public:
  virtual ~Messages() = default;

  virtual BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM w, LPARAM l) = 0;
  // Blocks for the next message: > 0 for a message, 0 for WM_QUIT, -1 on failure.
  virtual BOOL GetMessageW(MSG* msg, HWND hwnd, UINT min, UINT max) = 0;
  virtual BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT min, UINT max, bool remove) = 0;
  virtual void PostQuitMessage(int exit_code) = 0;
  virtual BOOL TranslateMessage(const MSG* msg) = 0;
  // Hands a window message to its window's procedure; thread messages (no window) go nowhere.
  virtual LRESULT DispatchMessageW(const MSG* msg) = 0;
};

Messages& messages();

}  // namespace ruva::win32
