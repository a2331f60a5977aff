#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

HRESULT WindowsApi::RoGetActivationFactory(const std::u16string &class_id,
                                           IInspectable *factory) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE *cookie) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::ITaskbarManagerStatics_GetDefault(IInspectable factory,
                                                      IInspectable *manager) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::ITaskbarManager_get_IsPinningAllowed(IInspectable manager,
                                                         BOOL *allowed) {
  return not_yet<HRESULT>();
}

HRESULT
WindowsApi::ITaskbarManager_IsCurrentAppPinnedAsync(IInspectable manager,
                                                    IInspectable *operation) {
  return not_yet<HRESULT>();
}

HRESULT
WindowsApi::ITaskbarManager_RequestPinCurrentAppAsync(IInspectable manager,
                                                      IInspectable *operation) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IAsyncOperation_Wait(IInspectable operation) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IAsyncOperation_GetResults(IInspectable operation,
                                               BOOL *result) {
  return not_yet<HRESULT>();
}

ULONG WindowsApi::IUnknown_Release(IInspectable object) {
  return not_yet<ULONG>();
}

} // namespace ruva::win32::windows
