#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

BOOL WindowsApi::PlaySoundW(const void *sound, HMODULE module, DWORD flags) {
  return not_yet<BOOL>();
}

} // namespace ruva::win32::windows
