/*
 * Asks Windows whether the current app is pinned to the taskbar and requests pinning, through
 * Windows Runtime interfaces declared by hand. The activation factory gives the manager, and the
 * manager starts operations that are handed out as IAsyncOperation<Boolean>. A caller waits for an
 * operation with IAsyncOperation_Wait and then reads its answer with IAsyncOperation_GetResults.
 * Factory, manager and operation are separate references, each given back through
 * IUnknown_Release.
 */
#include "win32/windows/windows_api.hpp"
#include "win32/windows/windows_calls.hpp"
// windows_calls.hpp first: the runtime's headers need the system's types.
#include <asyncinfo.h>
#include <inspectable.h>
#include <roapi.h>
#include <winstring.h>

#include <thread>

namespace ruva::win32::windows {

namespace {

// The runtime interfaces the pinning calls use, declared from their documented members in the
// order of their vtables. The installed headers declare none of them.
struct TaskbarManager : ::IInspectable {
  // IInspectable takes vtable slots 0 to 5, so this method is slot 6 and RequestPinCurrentAppAsync
  // is slot 10. Uncalled methods must stay declared, since removing one would shift those after it
  // and send calls to the wrong function.
  virtual ::HRESULT STDMETHODCALLTYPE get_IsSupported(::boolean *supported) = 0;
  virtual ::HRESULT STDMETHODCALLTYPE get_IsPinningAllowed(::boolean *allowed) = 0;
  virtual ::HRESULT STDMETHODCALLTYPE IsCurrentAppPinnedAsync(::IInspectable **operation) = 0;
  virtual ::HRESULT STDMETHODCALLTYPE IsAppListEntryPinnedAsync(::IInspectable *entry, ::IInspectable **operation) = 0;
  virtual ::HRESULT STDMETHODCALLTYPE RequestPinCurrentAppAsync(::IInspectable **operation) = 0;
  virtual ::HRESULT STDMETHODCALLTYPE RequestPinAppListEntryAsync(::IInspectable *entry,
                                                                  ::IInspectable **operation) = 0;
};

struct TaskbarManagerStatics : ::IInspectable {
  virtual ::HRESULT STDMETHODCALLTYPE GetDefault(TaskbarManager **manager) = 0;
};

// IAsyncOperation<Boolean>.
struct BooleanOperation : ::IInspectable {
  // The two handler accessors are not called here, but they keep GetResults in its place at slot
  // 8.
  virtual ::HRESULT STDMETHODCALLTYPE put_Completed(::IUnknown *handler) = 0;
  virtual ::HRESULT STDMETHODCALLTYPE get_Completed(::IUnknown **handler) = 0;
  virtual ::HRESULT STDMETHODCALLTYPE GetResults(::boolean *result) = 0;
};

constexpr ::GUID kITaskbarManagerStatics = {
    0xdb32ab74, 0xde52, 0x4fe6, {0xb7, 0xb6, 0x95, 0xff, 0x9f, 0x83, 0x95, 0xdf}};
// IAsyncOperation<Boolean>: the parameterized interface's identifier for a Boolean result.
constexpr ::GUID kIAsyncOperationOfBoolean = {
    0xcdb5efb3, 0x5788, 0x509d, {0x9b, 0xe1, 0x71, 0xcc, 0xb8, 0xa3, 0x36, 0x2a}};
constexpr ::GUID kIAsyncInfo = {0x00000036, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

template <class Interface>
Interface *object(IInspectable handle) {
  return reinterpret_cast<Interface *>(handle);
}

// An asynchronous operation handed out as the seam's handle: asked for as IAsyncOperation<Boolean>,
// so later calls may use its methods directly.
HRESULT as_operation(::IInspectable *got, IInspectable *operation) {
  // The query adds a reference of its own, so the one received is released whether or not the
  // query succeeds. On failure the handle keeps the 0 the callers stored first.
  void *typed = nullptr;
  HRESULT hr = got->QueryInterface(kIAsyncOperationOfBoolean, &typed);
  got->Release();
  if (SUCCEEDED(hr)) *operation = seam_handle(typed);
  return hr;
}

}  // namespace

// The class name is a parameter, but the interface requested is always the taskbar manager's
// statics, so only a class whose factory implements it can succeed.
HRESULT WindowsApi::RoGetActivationFactory(const std::u16string &class_id, IInspectable *factory) {
  if (!factory) return E_POINTER;
  *factory = 0;
  ::HSTRING name = nullptr;
  HRESULT hr = ::WindowsCreateString(wide(class_id), static_cast<::UINT32>(class_id.size()), &name);
  if (FAILED(hr)) return hr;
  void *got = nullptr;
  // The string is needed only during this call and is deleted before the result is looked at,
  // which covers both outcomes.
  hr = ::RoGetActivationFactory(name, kITaskbarManagerStatics, &got);
  ::WindowsDeleteString(name);
  if (SUCCEEDED(hr)) *factory = seam_handle(got);
  return hr;
}

// The cookie is written only on success. It stands for one count on the multithreaded apartment,
// which stays alive while that count is held.
HRESULT WindowsApi::CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE *cookie) {
  if (!cookie) return E_POINTER;
  ::CO_MTA_USAGE_COOKIE got = nullptr;
  HRESULT hr = ::CoIncrementMTAUsage(&got);
  if (SUCCEEDED(hr)) *cookie = seam_handle(got);
  return hr;
}

HRESULT WindowsApi::ITaskbarManagerStatics_GetDefault(IInspectable factory, IInspectable *manager) {
  if (!manager) return E_POINTER;
  *manager = 0;
  TaskbarManager *got = nullptr;
  HRESULT hr = object<TaskbarManagerStatics>(factory)->GetDefault(&got);
  if (SUCCEEDED(hr)) *manager = seam_handle(got);
  return hr;
}

HRESULT WindowsApi::ITaskbarManager_get_IsPinningAllowed(IInspectable manager, BOOL *allowed) {
  if (!allowed) return E_POINTER;
  ::boolean got = 0;
  HRESULT hr = object<TaskbarManager>(manager)->get_IsPinningAllowed(&got);
  if (SUCCEEDED(hr)) *allowed = got ? TRUE : FALSE;
  return hr;
}

HRESULT WindowsApi::ITaskbarManager_IsCurrentAppPinnedAsync(IInspectable manager, IInspectable *operation) {
  if (!operation) return E_POINTER;
  *operation = 0;
  ::IInspectable *got = nullptr;
  HRESULT hr = object<TaskbarManager>(manager)->IsCurrentAppPinnedAsync(&got);
  return FAILED(hr) ? hr : as_operation(got, operation);
}

HRESULT WindowsApi::ITaskbarManager_RequestPinCurrentAppAsync(IInspectable manager, IInspectable *operation) {
  if (!operation) return E_POINTER;
  *operation = 0;
  ::IInspectable *got = nullptr;
  HRESULT hr = object<TaskbarManager>(manager)->RequestPinCurrentAppAsync(&got);
  return FAILED(hr) ? hr : as_operation(got, operation);
}

// Blocks the calling thread until the operation leaves the Started state, checking about every 10
// milliseconds. S_OK means only that it has ended, perhaps by error or cancellation; GetResults
// tells whether there is an answer.
HRESULT WindowsApi::IAsyncOperation_Wait(IInspectable operation) {
  ::IAsyncInfo *info = nullptr;
  // The status lives on IAsyncInfo, a separate interface of the same object, so it has to be
  // queried for and released here.
  HRESULT hr = object<::IInspectable>(operation)->QueryInterface(kIAsyncInfo, reinterpret_cast<void **>(&info));
  if (FAILED(hr)) return hr;
  // The status is polled rather than a completion handler set: an operation takes one handler
  // only, and a handler may be called on a thread of the runtime's choosing.
  ::AsyncStatus status = ::Started;
  while (SUCCEEDED(hr = info->get_Status(&status)) && status == ::Started)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  info->Release();
  return FAILED(hr) ? hr : S_OK;
}

HRESULT WindowsApi::IAsyncOperation_GetResults(IInspectable operation, BOOL *result) {
  if (!result) return E_POINTER;
  ::boolean got = 0;
  HRESULT hr = object<BooleanOperation>(operation)->GetResults(&got);
  if (SUCCEEDED(hr)) *result = got ? TRUE : FALSE;
  return hr;
}

// The parameter hides the helper template of the same name, hence the qualified call.
ULONG WindowsApi::IUnknown_Release(IInspectable object) { return windows::object<::IInspectable>(object)->Release(); }

}  // namespace ruva::win32::windows
