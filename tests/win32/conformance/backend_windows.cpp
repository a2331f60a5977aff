#include "conformance.hpp"
#include "win32/windows/windows_api.hpp"
#include "windows_rig.hpp"

namespace ruva::conformance {

Backend backend() { return Backend::Windows; }

bool under_wine() {
  // Wine's ntdll exports its version; Windows' does not.
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

namespace detail {
win32::Api &begin_test() { return win32::windows::windows_api(); }
void end_test() {}
}  // namespace detail

}  // namespace ruva::conformance
