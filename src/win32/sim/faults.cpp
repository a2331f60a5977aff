#include "win32/sim/faults.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "util/panic.hpp"
#include "win32/sim/desktop.hpp"

namespace ruva::win32::sim {

std::string_view name_of(Op op) {
  switch (op) {
    case Op::IsWindow: return "IsWindow";
    case Op::IsWindowVisible: return "IsWindowVisible";
    case Op::IsIconic: return "IsIconic";
    case Op::GetWindowThreadProcessId: return "GetWindowThreadProcessId";
    case Op::GetClassNameW: return "GetClassNameW";
    case Op::GetForegroundWindow: return "GetForegroundWindow";
    case Op::SetForegroundWindow: return "SetForegroundWindow";
    case Op::BringWindowToTop: return "BringWindowToTop";
    case Op::AttachThreadInput: return "AttachThreadInput";
    case Op::GetGUIThreadInfo: return "GetGUIThreadInfo";
    case Op::CreateMessageWindow: return "CreateMessageWindow";
    case Op::DestroyWindow: return "DestroyWindow";
    case Op::SetWinEventHook: return "SetWinEventHook";
    case Op::UnhookWinEvent: return "UnhookWinEvent";
    case Op::OpenProcess: return "OpenProcess";
    case Op::QueryFullProcessImageNameW: return "QueryFullProcessImageNameW";
    case Op::OpenProcessToken: return "OpenProcessToken";
    case Op::GetTokenInformation: return "GetTokenInformation";
    case Op::TranslateMessage: return "TranslateMessage";
    case Op::DispatchMessageW: return "DispatchMessageW";
    case Op::PostThreadMessageW: return "PostThreadMessageW";
    case Op::GetMessageW: return "GetMessageW";
    case Op::PeekMessageW: return "PeekMessageW";
    case Op::PostQuitMessage: return "PostQuitMessage";
    case Op::CreateEventW: return "CreateEventW";
    case Op::SetEvent: return "SetEvent";
    case Op::CloseHandle: return "CloseHandle";
    case Op::WaitForSingleObject: return "WaitForSingleObject";
    case Op::OpenClipboard: return "OpenClipboard";
    case Op::CloseClipboard: return "CloseClipboard";
    case Op::EmptyClipboard: return "EmptyClipboard";
    case Op::SetClipboardData: return "SetClipboardData";
    case Op::GetClipboardData: return "GetClipboardData";
    case Op::IsClipboardFormatAvailable: return "IsClipboardFormatAvailable";
    case Op::EnumClipboardFormats: return "EnumClipboardFormats";
    case Op::RegisterClipboardFormatW: return "RegisterClipboardFormatW";
    case Op::GetClipboardSequenceNumber: return "GetClipboardSequenceNumber";
    case Op::GetOpenClipboardWindow: return "GetOpenClipboardWindow";
    case Op::GetClipboardOwner: return "GetClipboardOwner";
    case Op::GlobalAlloc: return "GlobalAlloc";
    case Op::GlobalLock: return "GlobalLock";
    case Op::GlobalUnlock: return "GlobalUnlock";
    case Op::GlobalSize: return "GlobalSize";
    case Op::GlobalFree: return "GlobalFree";
    case Op::FormatMessageW: return "FormatMessageW";
    case Op::GetModuleFileNameW: return "GetModuleFileNameW";
    case Op::SendInput: return "SendInput";
    case Op::GetAsyncKeyState: return "GetAsyncKeyState";
    case Op::MapVirtualKeyExW: return "MapVirtualKeyExW";
    case Op::GetKeyboardLayout: return "GetKeyboardLayout";
    case Op::SetWindowsHookExW: return "SetWindowsHookExW";
    case Op::CallNextHookEx: return "CallNextHookEx";
    case Op::UnhookWindowsHookEx: return "UnhookWindowsHookEx";
    case Op::RegisterHotKey: return "RegisterHotKey";
    case Op::UnregisterHotKey: return "UnregisterHotKey";
    case Op::SystemParametersInfoW: return "SystemParametersInfoW";
    case Op::GetDoubleClickTime: return "GetDoubleClickTime";
    case Op::PlaySoundW: return "PlaySoundW";
    case Op::ShellExecuteW: return "ShellExecuteW";
    case Op::SHGetKnownFolderPath: return "SHGetKnownFolderPath";
    case Op::GetEnvironmentVariableW: return "GetEnvironmentVariableW";
    case Op::RegOpenKeyExW: return "RegOpenKeyExW";
    case Op::RegCreateKeyExW: return "RegCreateKeyExW";
    case Op::RegCloseKey: return "RegCloseKey";
    case Op::RegGetValueW: return "RegGetValueW";
    case Op::RegQueryValueExW: return "RegQueryValueExW";
    case Op::RegSetValueExW: return "RegSetValueExW";
    case Op::RegDeleteValueW: return "RegDeleteValueW";
    case Op::RegNotifyChangeKeyValue: return "RegNotifyChangeKeyValue";
    case Op::CredReadW: return "CredReadW";
    case Op::CredWriteW: return "CredWriteW";
    case Op::CredDeleteW: return "CredDeleteW";
    case Op::CredEnumerateW: return "CredEnumerateW";
    case Op::RoGetActivationFactory: return "RoGetActivationFactory";
    case Op::CoIncrementMTAUsage: return "CoIncrementMTAUsage";
    case Op::ITaskbarManagerStatics_GetDefault: return "ITaskbarManagerStatics_GetDefault";
    case Op::ITaskbarManager_get_IsPinningAllowed: return "ITaskbarManager_get_IsPinningAllowed";
    case Op::ITaskbarManager_IsCurrentAppPinnedAsync: return "ITaskbarManager_IsCurrentAppPinnedAsync";
    case Op::ITaskbarManager_RequestPinCurrentAppAsync: return "ITaskbarManager_RequestPinCurrentAppAsync";
    case Op::IAsyncOperation_Wait: return "IAsyncOperation_Wait";
    case Op::IAsyncOperation_GetResults: return "IAsyncOperation_GetResults";
    case Op::IUnknown_Release: return "IUnknown_Release";
    case Op::EnumDisplayMonitors: return "EnumDisplayMonitors";
    case Op::GetMonitorInfoW: return "GetMonitorInfoW";
    case Op::EnumDisplaySettingsW: return "EnumDisplaySettingsW";
    case Op::MonitorFromPoint: return "MonitorFromPoint";
    case Op::GetProcessDpiAwareness: return "GetProcessDpiAwareness";
    case Op::GetDpiForMonitor: return "GetDpiForMonitor";
    case Op::CreateDCW: return "CreateDCW";
    case Op::GetDeviceCaps: return "GetDeviceCaps";
    case Op::GetDesktopWindow: return "GetDesktopWindow";
    case Op::GetWindowDC: return "GetWindowDC";
    case Op::ReleaseDC: return "ReleaseDC";
    case Op::CreateCompatibleDC: return "CreateCompatibleDC";
    case Op::DeleteDC: return "DeleteDC";
    case Op::CreateCompatibleBitmap: return "CreateCompatibleBitmap";
    case Op::SelectObject: return "SelectObject";
    case Op::DeleteObject: return "DeleteObject";
    case Op::BitBlt: return "BitBlt";
    case Op::GetDIBits: return "GetDIBits";
    case Op::GetSystemDirectoryW: return "GetSystemDirectoryW";
    case Op::CreateProcessW: return "CreateProcessW";
    case Op::CreatePipe: return "CreatePipe";
    case Op::ReadFile: return "ReadFile";
    case Op::WriteFile: return "WriteFile";
    case Op::CoCreateInstance_CUIAutomation: return "CoCreateInstance_CUIAutomation";
    case Op::IUIAutomation_CreateCacheRequest: return "IUIAutomation_CreateCacheRequest";
    case Op::IUIAutomationCacheRequest_AddProperty: return "IUIAutomationCacheRequest_AddProperty";
    case Op::IUIAutomation_GetFocusedElementBuildCache: return "IUIAutomation_GetFocusedElementBuildCache";
    case Op::IUIAutomation_ElementFromHandle: return "IUIAutomation_ElementFromHandle";
    case Op::IUIAutomation_get_RawViewWalker: return "IUIAutomation_get_RawViewWalker";
    case Op::IUIAutomation_CompareElements: return "IUIAutomation_CompareElements";
    case Op::IUIAutomationTreeWalker_GetParentElement: return "IUIAutomationTreeWalker_GetParentElement";
    case Op::IUIAutomationElement_GetCachedPropertyValue: return "IUIAutomationElement_GetCachedPropertyValue";
    case Op::IUIAutomationElement_get_CurrentProcessId: return "IUIAutomationElement_get_CurrentProcessId";
    case Op::IUIAutomationElement_get_CurrentControlType: return "IUIAutomationElement_get_CurrentControlType";
    case Op::IUIAutomationElement_get_CurrentIsPassword: return "IUIAutomationElement_get_CurrentIsPassword";
    case Op::IUIAutomationElement_get_CurrentIsEnabled: return "IUIAutomationElement_get_CurrentIsEnabled";
    case Op::IUIAutomationElement_get_CurrentIsKeyboardFocusable: return "IUIAutomationElement_get_CurrentIsKeyboardFocusable";
    case Op::IUIAutomationElement_get_CurrentHasKeyboardFocus: return "IUIAutomationElement_get_CurrentHasKeyboardFocus";
    case Op::IUIAutomationElement_get_CurrentIsOffscreen: return "IUIAutomationElement_get_CurrentIsOffscreen";
    case Op::IUIAutomationElement_GetCurrentPatternAs: return "IUIAutomationElement_GetCurrentPatternAs";
    case Op::IUIAutomationValuePattern_get_CurrentIsReadOnly: return "IUIAutomationValuePattern_get_CurrentIsReadOnly";
    case Op::IUIAutomationTextPattern_GetSelection: return "IUIAutomationTextPattern_GetSelection";
    case Op::IUIAutomationTextPattern_get_DocumentRange: return "IUIAutomationTextPattern_get_DocumentRange";
    case Op::IUIAutomationTextRangeArray_get_Length: return "IUIAutomationTextRangeArray_get_Length";
    case Op::IUIAutomationTextRangeArray_GetElement: return "IUIAutomationTextRangeArray_GetElement";
    case Op::IUIAutomationTextRange_Clone: return "IUIAutomationTextRange_Clone";
    case Op::IUIAutomationTextRange_Compare: return "IUIAutomationTextRange_Compare";
    case Op::IUIAutomationTextRange_CompareEndpoints: return "IUIAutomationTextRange_CompareEndpoints";
    case Op::IUIAutomationTextRange_MoveEndpointByRange: return "IUIAutomationTextRange_MoveEndpointByRange";
    case Op::IUIAutomationTextRange_MoveEndpointByUnit: return "IUIAutomationTextRange_MoveEndpointByUnit";
    case Op::IUIAutomationTextRange_ExpandToEnclosingUnit: return "IUIAutomationTextRange_ExpandToEnclosingUnit";
    case Op::IUIAutomationTextRange_GetText: return "IUIAutomationTextRange_GetText";
    case Op::IUIAutomationTextRange_GetAttributeValue: return "IUIAutomationTextRange_GetAttributeValue";
    case Op::SafeArrayGetDim: return "SafeArrayGetDim";
    case Op::SafeArrayGetLBound: return "SafeArrayGetLBound";
    case Op::SafeArrayGetUBound: return "SafeArrayGetUBound";
    case Op::SafeArrayGetElement: return "SafeArrayGetElement";
    case Op::GetErrorInfo: return "GetErrorInfo";
    case Op::UiaObject_Release: return "UiaObject_Release";
    case Op::CoInitializeEx: return "CoInitializeEx";
    case Op::CoUninitialize: return "CoUninitialize";
    case Op::CoCreateInstance_ShellWindows: return "CoCreateInstance_ShellWindows";
    case Op::IShellWindows_get_Count: return "IShellWindows_get_Count";
    case Op::IShellWindows_Item: return "IShellWindows_Item";
    case Op::IShellWindows_FindWindowSW: return "IShellWindows_FindWindowSW";
    case Op::IUnknown_QueryInterface: return "IUnknown_QueryInterface";
    case Op::IServiceProvider_QueryService_TopLevelBrowser: return "IServiceProvider_QueryService_TopLevelBrowser";
    case Op::IShellBrowser_QueryActiveShellView: return "IShellBrowser_QueryActiveShellView";
    case Op::IShellView_GetWindow: return "IShellView_GetWindow";
    case Op::IFolderView_Items: return "IFolderView_Items";
    case Op::IShellItemArray_GetCount: return "IShellItemArray_GetCount";
    case Op::IShellItemArray_GetItemAt: return "IShellItemArray_GetItemAt";
    case Op::IShellItem_GetDisplayName: return "IShellItem_GetDisplayName";
    case Op::CoTaskMemFree: return "CoTaskMemFree";
    case Op::ShellObject_Release: return "ShellObject_Release";
    case Op::GetAncestor: return "GetAncestor";
    case Op::IsChild: return "IsChild";
  }
  return "?";
}

FailureForm failure_form(Op op) {
  switch (op) {
    // No failure result on Windows either (a null answer there is an answer, not an error).
    case Op::IsWindow:
    case Op::IsWindowVisible:
    case Op::IsIconic:
    case Op::GetForegroundWindow:
    case Op::PostQuitMessage:
    case Op::TranslateMessage:
    case Op::DispatchMessageW:
    case Op::IUnknown_Release:
    case Op::GetAsyncKeyState:
    case Op::MapVirtualKeyExW:
    case Op::GetKeyboardLayout:
    case Op::CallNextHookEx:
    case Op::GetDoubleClickTime:
    case Op::MonitorFromPoint:
    case Op::GetDeviceCaps:
    case Op::GetDesktopWindow:
    case Op::SafeArrayGetDim:
    case Op::UiaObject_Release:
    case Op::CoUninitialize:
    case Op::CoTaskMemFree:
    case Op::ShellObject_Release:
    case Op::GetAncestor:
    case Op::IsChild:
      return FailureForm::None;
    case Op::ShellExecuteW:
      return FailureForm::ShellCode;
    case Op::SHGetKnownFolderPath:
    case Op::RoGetActivationFactory:
    case Op::CoIncrementMTAUsage:
    case Op::ITaskbarManagerStatics_GetDefault:
    case Op::ITaskbarManager_get_IsPinningAllowed:
    case Op::ITaskbarManager_IsCurrentAppPinnedAsync:
    case Op::ITaskbarManager_RequestPinCurrentAppAsync:
    case Op::IAsyncOperation_Wait:
    case Op::IAsyncOperation_GetResults:
    case Op::GetProcessDpiAwareness:
    case Op::GetDpiForMonitor:
    case Op::CoCreateInstance_CUIAutomation:
    case Op::IUIAutomation_CreateCacheRequest:
    case Op::IUIAutomationCacheRequest_AddProperty:
    case Op::IUIAutomation_GetFocusedElementBuildCache:
    case Op::IUIAutomation_ElementFromHandle:
    case Op::IUIAutomation_get_RawViewWalker:
    case Op::IUIAutomation_CompareElements:
    case Op::IUIAutomationTreeWalker_GetParentElement:
    case Op::IUIAutomationElement_GetCachedPropertyValue:
    case Op::IUIAutomationElement_get_CurrentProcessId:
    case Op::IUIAutomationElement_get_CurrentControlType:
    case Op::IUIAutomationElement_get_CurrentIsPassword:
    case Op::IUIAutomationElement_get_CurrentIsEnabled:
    case Op::IUIAutomationElement_get_CurrentIsKeyboardFocusable:
    case Op::IUIAutomationElement_get_CurrentHasKeyboardFocus:
    case Op::IUIAutomationElement_get_CurrentIsOffscreen:
    case Op::IUIAutomationElement_GetCurrentPatternAs:
    case Op::IUIAutomationValuePattern_get_CurrentIsReadOnly:
    case Op::IUIAutomationTextPattern_GetSelection:
    case Op::IUIAutomationTextPattern_get_DocumentRange:
    case Op::IUIAutomationTextRangeArray_get_Length:
    case Op::IUIAutomationTextRangeArray_GetElement:
    case Op::IUIAutomationTextRange_Clone:
    case Op::IUIAutomationTextRange_Compare:
    case Op::IUIAutomationTextRange_CompareEndpoints:
    case Op::IUIAutomationTextRange_MoveEndpointByRange:
    case Op::IUIAutomationTextRange_MoveEndpointByUnit:
    case Op::IUIAutomationTextRange_ExpandToEnclosingUnit:
    case Op::IUIAutomationTextRange_GetText:
    case Op::IUIAutomationTextRange_GetAttributeValue:
    case Op::SafeArrayGetLBound:
    case Op::SafeArrayGetUBound:
    case Op::SafeArrayGetElement:
    case Op::GetErrorInfo:
    case Op::CoInitializeEx:
    case Op::CoCreateInstance_ShellWindows:
    case Op::IShellWindows_get_Count:
    case Op::IShellWindows_Item:
    case Op::IShellWindows_FindWindowSW:
    case Op::IUnknown_QueryInterface:
    case Op::IServiceProvider_QueryService_TopLevelBrowser:
    case Op::IShellBrowser_QueryActiveShellView:
    case Op::IShellView_GetWindow:
    case Op::IFolderView_Items:
    case Op::IShellItemArray_GetCount:
    case Op::IShellItemArray_GetItemAt:
    case Op::IShellItem_GetDisplayName:
      return FailureForm::Hresult;
    case Op::RegOpenKeyExW:
    case Op::RegCreateKeyExW:
    case Op::RegCloseKey:
    case Op::RegGetValueW:
    case Op::RegQueryValueExW:
    case Op::RegSetValueExW:
    case Op::RegDeleteValueW:
    case Op::RegNotifyChangeKeyValue:
      return FailureForm::Status;
    default:
      return FailureForm::LastError;
  }
}

namespace {

// Why `code` cannot be a failure of `op`, or empty when it can.
std::string unusable_code(Op op, std::int64_t code) {
  switch (failure_form(op)) {
    case FailureForm::None: return "it has no failure result";
    case FailureForm::LastError:
      return code > 0 && code <= 0xFFFFFFFFLL ? "" : "its last error must be a nonzero DWORD";
    case FailureForm::Status:
      return code != 0 && code >= INT32_MIN && code <= INT32_MAX ? "" : "its status must be a nonzero LSTATUS";
    case FailureForm::Hresult: return code < 0 && code >= INT32_MIN ? "" : "its HRESULT must be negative";
    case FailureForm::ShellCode: return code >= 0 && code <= 32 ? "" : "its result must be 32 or less";
  }
  return "";
}

void check_calls(Op op, unsigned from_call, unsigned times) {
  if (from_call == 0 || times == 0)
    util::panic(fmt::format("a fault for {} covers no call: calls count from 1 and times must be at least 1",
                            name_of(op)));
}

}  // namespace

void Faults::fail(Op op, Failure failure) {
  check_calls(op, failure.from_call, failure.times);
  if (failure.accepted != 0 && op != Op::SendInput)
    util::panic(fmt::format("{} inserts no events: only a SendInput failure can accept some", name_of(op)));
  if (auto why = unusable_code(op, failure.code); !why.empty())
    util::panic(fmt::format("{} cannot fail with code {}: {}", name_of(op), failure.code, why));
  DesktopLock lock(desktop_);
  desktop_.faults.add(lock, op, failure);
}

void Faults::delay(Op op, Delay delay) {
  check_calls(op, delay.from_call, delay.times);
  DesktopLock lock(desktop_);
  desktop_.faults.add(lock, op, delay);
}

void Faults::before(Op op, unsigned call, std::function<void()> change) {
  check_calls(op, call, 1);
  if (!change) util::panic(fmt::format("a change before {} must do something", name_of(op)));
  DesktopLock lock(desktop_);
  desktop_.faults.add(lock, op, call, std::move(change));
}

void Faults::clear(Op op) {
  DesktopLock lock(desktop_);
  desktop_.faults.clear(lock, op);
}

Hold Faults::hold(Op op) { return hold(op, until_cleared); }

Hold Faults::hold(Op op, unsigned attempts) {
  if (attempts == 0) util::panic(fmt::format("a hold of {} that refuses no call holds nothing", name_of(op)));
  switch (op) {
    case Op::OpenClipboard: {
      DesktopLock lock(desktop_);
      std::optional<unsigned> limit;
      if (attempts != until_cleared) limit = attempts;
      unsigned id = desktop_.clipboard.hold_for_other_program(lock, limit);
      return Hold([&desktop = desktop_, id] {
        DesktopLock lock(desktop);
        desktop.clipboard.release_from_other_program(lock, id);
      });
    }
    case Op::ITaskbarManager_RequestPinCurrentAppAsync: {
      if (attempts != until_cleared) util::panic("a held pin request ends only when the hold is released");
      DesktopLock lock(desktop_);
      desktop_.taskbar.hold_requests(lock);
      return Hold([&desktop = desktop_] {
        DesktopLock lock(desktop);
        desktop.taskbar.release_requests(lock);
      });
    }
    default:
      util::panic(fmt::format("{} acquires nothing another program could hold", name_of(op)));
  }
}

Hold Faults::hold(Op op, util::Clock::Duration span) {
  if (op != Op::OpenClipboard) util::panic(fmt::format("a hold of {} cannot end by itself after a time", name_of(op)));
  if (span <= util::Clock::Duration::zero())
    util::panic(fmt::format("a hold of {} that ends at once holds nothing", name_of(op)));
  DesktopLock lock(desktop_);
  unsigned id = desktop_.clipboard.hold_for_other_program(lock, std::nullopt, util::clock().now() + span);
  return Hold([&desktop = desktop_, id] {
    DesktopLock lock(desktop);
    desktop.clipboard.release_from_other_program(lock, id);
  });
}

Hold::Hold(Hold&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}

Hold& Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    release_ = std::exchange(other.release_, nullptr);
  }
  return *this;
}

Hold::~Hold() { release(); }

void Hold::release() {
  if (auto release = std::exchange(release_, nullptr)) release();
}

}  // namespace ruva::win32::sim
