#pragma once
// What a process is: its executable's path and its token's elevation. Handles are closed with
// CloseHandle (sync.hpp).
#include <string>

#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr DWORD kPROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD kTOKEN_QUERY = 0x0008;

enum TOKEN_INFORMATION_CLASS : int { TokenElevation = 20 };

struct TOKEN_ELEVATION {
  DWORD TokenIsElevated = 0;
};

class ProcessInfo {
 public:
  virtual ~ProcessInfo() = default;

  // Null with the last error when the process does not exist or may not be opened.
  virtual HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id) = 0;
  // `*size` holds the buffer's capacity in UTF-16 units (room for the zero unit included) and
  // receives the path's length; ERROR_INSUFFICIENT_BUFFER when the path does not fit.
  virtual BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, std::u16string& name, DWORD* size) = 0;
  virtual BOOL OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token) = 0;
  // Copies at most `length` bytes of the class's structure into `information`.
  virtual BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* information,
                                   DWORD length, DWORD* return_length) = 0;
};

ProcessInfo& process_info();

}  // namespace ruva::win32
