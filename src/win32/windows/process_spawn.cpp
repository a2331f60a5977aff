#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

UINT WindowsApi::GetSystemDirectoryW(std::u16string &buffer) {
  return not_yet<UINT>();
}

BOOL WindowsApi::CreateProcessW(const std::u16string &application_name,
                                const std::u16string &command_line,
                                DWORD creation_flags, const ChildStdio &stdio,
                                ChildProcess *child) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::ReadFile(HANDLE file, void *buffer, DWORD to_read,
                          DWORD *read) {
  return not_yet<BOOL>();
}

BOOL WindowsApi::WriteFile(HANDLE file, const void *buffer, DWORD to_write,
                           DWORD *written) {
  return not_yet<BOOL>();
}

} // namespace ruva::win32::windows
