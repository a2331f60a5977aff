#pragma once
// What the Windows backend's area files share: the system's own headers, and the conversions
// between the seam's integer handles and UTF-16 strings and the system's pointer types.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "win32/types.hpp"

namespace ruva::win32::windows {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

// A seam handle as the system's handle type (HWND, HANDLE, HKEY, HDC, ...), and back.
template <class SystemHandle>
SystemHandle system_handle(std::uintptr_t handle) {
  return reinterpret_cast<SystemHandle>(handle);
}
template <class SystemHandle>
std::uintptr_t seam_handle(SystemHandle handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

inline const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
// Optional texts travel as null pointers when empty: the system then takes none.
inline const wchar_t* optional_wide(const std::u16string& text) { return text.empty() ? nullptr : wide(text); }
inline std::u16string utf16(const wchar_t* text) {
  return text ? std::u16string(reinterpret_cast<const char16_t*>(text)) : std::u16string();
}
inline std::u16string utf16(const wchar_t* text, std::size_t units) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), units);
}

}  // namespace ruva::win32::windows
