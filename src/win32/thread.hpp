#pragma once
// The calling thread's last error, the system's message text for an error code, the ids of the
// current process and thread, and the file and module handle the process runs from.
#include <string>

#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr DWORD kFORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD kFORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD kLANG_NEUTRAL_SUBLANG_DEFAULT = 0x0400;  // MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT)
inline constexpr DWORD kERROR_MR_MID_NOT_FOUND = 317;

class Thread {
 public:
  virtual ~Thread() = default;

  virtual DWORD GetLastError() = 0;
  virtual void SetLastError(DWORD code) = 0;
  virtual DWORD GetCurrentProcessId() = 0;
  virtual DWORD GetCurrentThreadId() = 0;
  // Puts the message for `message_id` into `buffer` (as the system words it, line end included)
  // and answers its length in UTF-16 units; 0 with the last error when there is none.
  virtual DWORD FormatMessageW(DWORD flags, DWORD message_id, DWORD language_id, std::u16string& buffer) = 0;
  // Puts the full path of `module` (0: the executable) into `buffer`, at most `size` units, and
  // answers its length. A path that does not fit is cut to `size` units and answers `size` with
  // ERROR_INSUFFICIENT_BUFFER; 0 with the last error on failure.
  virtual DWORD GetModuleFileNameW(HMODULE module, std::u16string& buffer, DWORD size) = 0;
  // The handle of the loaded module `name` (nullptr: the executable's own, never 0); 0 with the
  // last error when no such module is loaded.
  virtual HMODULE GetModuleHandleW(const char16_t* name) = 0;
};

Thread& thread();

// The system's message for `code` in its first line, with the code: "The pipe is being closed.
// (os error 232)"; "Unknown error." stands in for a code the system has no message for.
std::string os_error_text(DWORD code);

}  // namespace ruva::win32
