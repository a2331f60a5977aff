#include "win32/windows/windows_api.hpp"

namespace ruva::win32::windows {

WindowsApi& windows_api() {
  static WindowsApi api;
  return api;
}

}  // namespace ruva::win32::windows
