#pragma once
// Taskbar pinning through the Windows Runtime class "Windows.UI.Shell.TaskbarManager", reached
// as a desktop program reaches it: the class's activation factory (which needs the calling
// thread in a COM apartment), its static GetDefault, the manager's IsPinningAllowed property and
// its two asynchronous operations. Runtime objects are handles; each one handed out is released
// with IUnknown_Release.
#include <cstdint>
#include <string>

#include "win32/types.hpp"

namespace ruva::win32 {

using ULONG = std::uint32_t;
using IInspectable = std::uintptr_t;  // a Windows Runtime object; 0 is none
using CO_MTA_USAGE_COOKIE = std::uintptr_t;

inline constexpr HRESULT kE_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT kE_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000E);
inline constexpr HRESULT kREGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);

inline constexpr const char16_t* RuntimeClass_Windows_UI_Shell_TaskbarManager = u"Windows.UI.Shell.TaskbarManager";

class Taskbar {
 public:
  virtual ~Taskbar() = default;

  // The activation factory of `class_id` (ITaskbarManagerStatics for the taskbar manager).
  // CO_E_NOTINITIALIZED while the calling thread is in no apartment and the process has no
  // multithreaded one.
  virtual HRESULT RoGetActivationFactory(const std::u16string& class_id, IInspectable* factory) = 0;
  // Keeps the process's multithreaded apartment alive; threads in no apartment then join it.
  virtual HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) = 0;

  // ITaskbarManagerStatics::GetDefault
  virtual HRESULT ITaskbarManagerStatics_GetDefault(IInspectable factory, IInspectable* manager) = 0;
  // ITaskbarManager::get_IsPinningAllowed
  virtual HRESULT ITaskbarManager_get_IsPinningAllowed(IInspectable manager, BOOL* allowed) = 0;
  // ITaskbarManager::IsCurrentAppPinnedAsync: an IAsyncOperation<bool>.
  virtual HRESULT ITaskbarManager_IsCurrentAppPinnedAsync(IInspectable manager, IInspectable* operation) = 0;
  // ITaskbarManager::RequestPinCurrentAppAsync: an IAsyncOperation<bool>, true when pinned.
  virtual HRESULT ITaskbarManager_RequestPinCurrentAppAsync(IInspectable manager, IInspectable* operation) = 0;

  // Blocks the calling thread until the IAsyncOperation<bool> has completed, failed or been
  // cancelled, with no time limit.
  virtual HRESULT IAsyncOperation_Wait(IInspectable operation) = 0;
  // IAsyncOperation<bool>::GetResults: the result, or the error the operation ended with
  // (E_ILLEGAL_METHOD_CALL while it still runs).
  virtual HRESULT IAsyncOperation_GetResults(IInspectable operation, BOOL* result) = 0;

  virtual ULONG IUnknown_Release(IInspectable object) = 0;
};

Taskbar& taskbar();

}  // namespace ruva::win32
