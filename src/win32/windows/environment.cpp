#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

DWORD WindowsApi::GetEnvironmentVariableW(const std::u16string &name, std::u16string &value) {
  std::wstring buffer(256, L'\0');
  for (;;) {
    // 0 answers both a missing and an empty variable, and only a missing one sets the last
    // error: a stale error from before must not read as "missing".
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(wide(name), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_SUCCESS) value.clear();
      return 0;
    }
    // Too small a buffer answers the size it needs, the terminating null included.
    if (length < buffer.size()) {
      value = utf16(buffer.data(), length);
      return length;
    }
    buffer.resize(length);
  }
}

}  // namespace ruva::win32::windows
