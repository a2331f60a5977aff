#pragma once
// Synthesized keyboard input, the asynchronous key state and the keyboard layout's key mapping.
#include <cstdint>
#include <span>

#include "win32/types.hpp"

namespace ruva::win32 {

using WORD = std::uint16_t;
using SHORT = std::int16_t;
using ULONG_PTR = std::uintptr_t;
using HKL = std::uintptr_t;

inline constexpr DWORD kINPUT_KEYBOARD = 1;

inline constexpr DWORD kKEYEVENTF_EXTENDEDKEY = 0x0001;
inline constexpr DWORD kKEYEVENTF_KEYUP = 0x0002;
inline constexpr DWORD kKEYEVENTF_UNICODE = 0x0004;
inline constexpr DWORD kKEYEVENTF_SCANCODE = 0x0008;

inline constexpr UINT kMAPVK_VK_TO_VSC = 0;
inline constexpr UINT kMAPVK_VSC_TO_VK = 1;
inline constexpr UINT kMAPVK_VK_TO_CHAR = 2;
inline constexpr UINT kMAPVK_VSC_TO_VK_EX = 3;
inline constexpr UINT kMAPVK_VK_TO_VSC_EX = 4;

// Virtual keys; the mouse buttons have theirs too (for GetAsyncKeyState).
inline constexpr WORD kVK_LBUTTON = 0x01;
inline constexpr WORD kVK_RBUTTON = 0x02;
inline constexpr WORD kVK_MBUTTON = 0x04;
inline constexpr WORD kVK_BACK = 0x08;
inline constexpr WORD kVK_TAB = 0x09;
inline constexpr WORD kVK_RETURN = 0x0D;
inline constexpr WORD kVK_SHIFT = 0x10;
inline constexpr WORD kVK_CONTROL = 0x11;
inline constexpr WORD kVK_MENU = 0x12;
inline constexpr WORD kVK_ESCAPE = 0x1B;
inline constexpr WORD kVK_SPACE = 0x20;
inline constexpr WORD kVK_PRIOR = 0x21;
inline constexpr WORD kVK_NEXT = 0x22;
inline constexpr WORD kVK_END = 0x23;
inline constexpr WORD kVK_HOME = 0x24;
inline constexpr WORD kVK_LEFT = 0x25;
inline constexpr WORD kVK_UP = 0x26;
inline constexpr WORD kVK_RIGHT = 0x27;
inline constexpr WORD kVK_DOWN = 0x28;
inline constexpr WORD kVK_INSERT = 0x2D;
inline constexpr WORD kVK_DELETE = 0x2E;
inline constexpr WORD kVK_LWIN = 0x5B;
inline constexpr WORD kVK_RWIN = 0x5C;
inline constexpr WORD kVK_APPS = 0x5D;
inline constexpr WORD kVK_LSHIFT = 0xA0;
inline constexpr WORD kVK_RSHIFT = 0xA1;
inline constexpr WORD kVK_LCONTROL = 0xA2;
inline constexpr WORD kVK_RCONTROL = 0xA3;
inline constexpr WORD kVK_LMENU = 0xA4;
inline constexpr WORD kVK_RMENU = 0xA5;
inline constexpr WORD kVK_PACKET = 0xE7;
// Letters and digits are their ASCII capitals: 'A' (0x41) to 'Z', '0' (0x30) to '9'.

struct KEYBDINPUT {
  WORD wVk = 0;
  WORD wScan = 0;
  DWORD dwFlags = 0;
  DWORD time = 0;
  ULONG_PTR dwExtraInfo = 0;
};

// Keyboard input only: the program synthesizes no mouse or hardware input.
struct INPUT {
  DWORD type = kINPUT_KEYBOARD;
  KEYBDINPUT ki;
};

class Input {
 public:
  virtual ~Input() = default;

  // Inserts the events into the input stream in order; answers how many were inserted (fewer
  // than given when the stream refused the rest, with the reason as last error).
  virtual UINT SendInput(std::span<const INPUT> inputs) = 0;
  // The key's state at this moment: the high bit is set while it is down. For a mouse button
  // (kVK_LBUTTON, ...) that of the physical button, whether or not the user swapped the buttons.
  virtual SHORT GetAsyncKeyState(int vk) = 0;
  // Translates between virtual keys, scan codes (extended ones as 0xE0nn) and characters under
  // `layout`; 0 when there is no translation.
  virtual UINT MapVirtualKeyExW(UINT code, UINT map_type, HKL layout) = 0;
  // The active layout of `thread_id` (0: the calling thread).
  virtual HKL GetKeyboardLayout(DWORD thread_id) = 0;
};

Input& input();

}  // namespace ruva::win32
