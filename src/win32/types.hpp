#pragma once
// The Win32 scalar types, handles, result types and the error codes every area of the seam shares.
#include <cstdint>

namespace ruva::win32 {

using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using BOOL = int;
using LSTATUS = std::int32_t;
using HRESULT = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using HWND = std::uintptr_t;    // 0 is the null window
using HANDLE = std::uintptr_t;  // 0 is the null handle
using HKEY = std::uintptr_t;
using HMODULE = std::uintptr_t;  // 0 is the program's own executable
using LONG = std::int32_t;

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};

inline constexpr BOOL kTRUE = 1;
inline constexpr BOOL kFALSE = 0;

inline constexpr HRESULT kS_OK = 0;
inline constexpr HRESULT kE_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT kE_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT kE_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT kCO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);

// Error and status codes (one numbering for last errors and LSTATUS results).
inline constexpr DWORD kERROR_SUCCESS = 0;
inline constexpr DWORD kERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD kERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD kERROR_ACCESS_DENIED = 5;
inline constexpr DWORD kERROR_INVALID_HANDLE = 6;
inline constexpr DWORD kERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD kERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD kERROR_MORE_DATA = 234;
inline constexpr DWORD kERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD kERROR_CLIPBOARD_NOT_OPEN = 1418;
inline constexpr DWORD kERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD kERROR_UNSUPPORTED_TYPE = 1630;
inline constexpr DWORD kERROR_NOT_ENOUGH_QUOTA = 1816;

}  // namespace ruva::win32
