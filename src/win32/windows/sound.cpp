#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"
// windows_calls.hpp first: the multimedia header needs the system's types.
#include <mmsystem.h>

namespace ruva::win32::windows {

BOOL WindowsApi::PlaySoundW(const void *sound, HMODULE module, DWORD flags) {
  // With SND_MEMORY the "name" is the sound's bytes, passed through the name's pointer.
  return ::PlaySoundW(static_cast<const wchar_t *>(sound), system_handle<::HMODULE>(module), flags);
}

}  // namespace ruva::win32::windows
