#pragma once
// SimWin's one fault-injection vocabulary. Operations are named by their Win32 names; a rule
// covers some calls of one operation, counted from when the rule is added:
//
//   os.faults().fail(Op::PostThreadMessageW, {.from_call = 2, .code = ERROR_NOT_ENOUGH_QUOTA});
//   os.faults().delay(Op::OpenClipboard, {.times = 3, .duration = 50ms});
//   auto held = os.faults().hold(Op::OpenClipboard);  // until held.release() or its end
//   auto busy = os.faults().hold(Op::OpenClipboard, 300ms);  // lets go 300 ms (util::clock()) from now
//   os.faults().fail(Op::CredWriteW, {.times = 2, .code = 1312, .target = u"api-key.app"});  // one target
//   os.faults().fail(Op::GetClipboardData, {.from_call = 2, .code = 5, .format = CF_UNICODETEXT});
//   os.faults().fail(Op::SendInput, {.code = ERROR_ACCESS_DENIED, .accepted = 3});  // 3 events got in
//   os.faults().before(Op::MonitorFromPoint, 1, [&] { os.remove_monitor(second); });  // unplugged meanwhile
//
// A failure's code lands where Win32 puts it: the thread's last error beside the failure value
// for BOOL-style calls (FALSE, 0, NULL, -1, WAIT_FAILED), the result itself for LSTATUS, HRESULT
// and ShellExecuteW codes. A delay makes the call take that long on the injected util::Clock
// (without holding the desktop), then the call goes on (and fails, if a failure covers it too).
// A hold has another program take the resource the operation acquires; the operation then fails
// as Windows fails it when that resource is taken.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "util/clock.hpp"

namespace ruva::win32::sim {

class Desktop;

enum class Op {
  // Windows.
  IsWindow,
  IsWindowVisible,
  IsIconic,
  GetWindowThreadProcessId,
  GetClassNameW,
  GetForegroundWindow,
  SetForegroundWindow,
  BringWindowToTop,
  AttachThreadInput,
  GetGUIThreadInfo,
  CreateMessageWindow,
  DestroyWindow,
  // Accessibility event hooks.
  SetWinEventHook,
  UnhookWinEvent,
  // Processes and tokens.
  OpenProcess,
  QueryFullProcessImageNameW,
  OpenProcessToken,
  GetTokenInformation,
  // Message queues.
  PostThreadMessageW,
  GetMessageW,
  PeekMessageW,
  PostQuitMessage,
  TranslateMessage,
  DispatchMessageW,
  // Kernel events.
  CreateEventW,
  SetEvent,
  CloseHandle,
  WaitForSingleObject,
  // Clipboard.
  OpenClipboard,
  CloseClipboard,
  EmptyClipboard,
  SetClipboardData,
  GetClipboardData,
  IsClipboardFormatAvailable,
  EnumClipboardFormats,
  RegisterClipboardFormatW,
  GetClipboardSequenceNumber,
  GetOpenClipboardWindow,
  GetClipboardOwner,
  // Global memory (the clipboard's data blocks).
  GlobalAlloc,
  GlobalLock,
  GlobalUnlock,
  GlobalSize,
  GlobalFree,
  // Error messages.
  FormatMessageW,
  // Modules.
  GetModuleFileNameW,
  // Keyboard input.
  SendInput,
  GetAsyncKeyState,
  MapVirtualKeyExW,
  GetKeyboardLayout,
  // Low-level keyboard hooks and hot keys.
  SetWindowsHookExW,
  CallNextHookEx,
  UnhookWindowsHookEx,
  RegisterHotKey,
  UnregisterHotKey,
  // System settings.
  SystemParametersInfoW,
  GetDoubleClickTime,
  // Sound.
  PlaySoundW,
  // Shell.
  ShellExecuteW,
  SHGetKnownFolderPath,
  // Environment.
  GetEnvironmentVariableW,
  // Registry.
  RegOpenKeyExW,
  RegCreateKeyExW,
  RegCloseKey,
  RegGetValueW,
  RegQueryValueExW,
  RegSetValueExW,
  RegDeleteValueW,
  RegNotifyChangeKeyValue,
  // Credential manager.
  CredReadW,
  CredWriteW,
  CredDeleteW,
  CredEnumerateW,
  // Taskbar pinning (Windows Runtime).
  RoGetActivationFactory,
  CoIncrementMTAUsage,
  ITaskbarManagerStatics_GetDefault,
  ITaskbarManager_get_IsPinningAllowed,
  ITaskbarManager_IsCurrentAppPinnedAsync,
  ITaskbarManager_RequestPinCurrentAppAsync,
  IAsyncOperation_Wait,
  IAsyncOperation_GetResults,
  IUnknown_Release,
  // Displays.
  EnumDisplayMonitors,
  GetMonitorInfoW,
  EnumDisplaySettingsW,
  MonitorFromPoint,
  GetProcessDpiAwareness,
  GetDpiForMonitor,
  // GDI.
  CreateDCW,
  GetDeviceCaps,
  GetDesktopWindow,
  GetWindowDC,
  ReleaseDC,
  CreateCompatibleDC,
  DeleteDC,
  CreateCompatibleBitmap,
  SelectObject,
  DeleteObject,
  BitBlt,
  GetDIBits,
  // Child processes and their pipes. CreatePipe counts the pipes CreateProcessW makes, by the
  // target u"stdin" or u"stdout"; a failed one leaves the child without that pipe.
  GetSystemDirectoryW,
  CreateProcessW,
  CreatePipe,
  ReadFile,
  WriteFile,
  // UI Automation, its VARIANT arrays and error information. GetCurrentPatternAs names its
  // pattern as the target: u"ValuePattern" or u"TextPattern".
  CoCreateInstance_CUIAutomation,
  IUIAutomation_CreateCacheRequest,
  IUIAutomationCacheRequest_AddProperty,
  IUIAutomation_GetFocusedElementBuildCache,
  IUIAutomation_ElementFromHandle,
  IUIAutomation_get_RawViewWalker,
  IUIAutomation_CompareElements,
  IUIAutomationTreeWalker_GetParentElement,
  IUIAutomationElement_GetCachedPropertyValue,
  IUIAutomationElement_get_CurrentProcessId,
  IUIAutomationElement_get_CurrentControlType,
  IUIAutomationElement_get_CurrentIsPassword,
  IUIAutomationElement_get_CurrentIsEnabled,
  IUIAutomationElement_get_CurrentIsKeyboardFocusable,
  IUIAutomationElement_get_CurrentHasKeyboardFocus,
  IUIAutomationElement_get_CurrentIsOffscreen,
  IUIAutomationElement_GetCurrentPatternAs,
  IUIAutomationValuePattern_get_CurrentIsReadOnly,
  IUIAutomationTextPattern_GetSelection,
  IUIAutomationTextPattern_get_DocumentRange,
  IUIAutomationTextRangeArray_get_Length,
  IUIAutomationTextRangeArray_GetElement,
  IUIAutomationTextRange_Clone,
  IUIAutomationTextRange_Compare,
  IUIAutomationTextRange_CompareEndpoints,
  IUIAutomationTextRange_MoveEndpointByRange,
  IUIAutomationTextRange_MoveEndpointByUnit,
  IUIAutomationTextRange_ExpandToEnclosingUnit,
  IUIAutomationTextRange_GetText,
  IUIAutomationTextRange_GetAttributeValue,
  SafeArrayGetDim,
  SafeArrayGetLBound,
  SafeArrayGetUBound,
  SafeArrayGetElement,
  GetErrorInfo,
  UiaObject_Release,
  // COM apartments.
  CoInitializeEx,
  CoUninitialize,
  // The shell's folder views (COM). IUnknown_QueryInterface and
  // IServiceProvider_QueryService_TopLevelBrowser name the interface asked for as their target
  // (u"IFolderView"); the others fail with their HRESULT.
  CoCreateInstance_ShellWindows,
  IShellWindows_get_Count,
  IShellWindows_Item,
  IShellWindows_FindWindowSW,
  IUnknown_QueryInterface,
  IServiceProvider_QueryService_TopLevelBrowser,
  IShellBrowser_QueryActiveShellView,
  IShellView_GetWindow,
  IFolderView_Items,
  IShellItemArray_GetCount,
  IShellItemArray_GetItemAt,
  IShellItem_GetDisplayName,
  CoTaskMemFree,
  ShellObject_Release,
  GetAncestor,
  IsChild,
};

// How a failure of an operation reaches its caller.
enum class FailureForm {
  LastError,  // the failure value, with the code as the thread's last error
  Status,     // an LSTATUS result (nonzero)
  Hresult,    // an HRESULT result (negative)
  ShellCode,  // a ShellExecuteW result (32 or less)
  None,       // the operation cannot fail; only delays apply
};

std::string_view name_of(Op op);
FailureForm failure_form(Op op);

// For `times`: every covered call until the rule is cleared.
inline constexpr unsigned until_cleared = std::numeric_limits<unsigned>::max();

// Fails the `from_call`-th call (1 is the next one) and the calls after it, `times` calls in all.
// With a `target`, only calls about that credential target name count (compared without regard
// to case); calls of operations that name no target never match such a rule. Registry calls name
// a target too: the key's path below HKEY_CURRENT_USER for RegOpenKeyExW and RegCreateKeyExW
// (u"Software\Classes\ruvadi"), the key's path, "\" and the value's name for RegQueryValueExW,
// RegSetValueExW and RegDeleteValueW (u"Software\Classes\ruvadi\URL Protocol"; a default
// value ends in "\"), and EnumDisplaySettingsW the device name (u"\\.\DISPLAY2"). With a `format`,
// only calls about that clipboard format count: SetClipboardData and GetClipboardData by their
// argument, GlobalLock, GlobalUnlock and GlobalSize by the format whose clipboard block they get.
struct Failure {
  unsigned from_call = 1;
  unsigned times = 1;
  std::int64_t code = 0;  // a last error, LSTATUS, HRESULT or ShellExecuteW code, by the operation
  std::u16string target;
  std::uint32_t format = 0;
  // SendInput only: how many of the call's events still get in before the failure.
  unsigned accepted = 0;
};

// Makes the covered calls take `duration` each.
struct Delay {
  unsigned from_call = 1;
  unsigned times = 1;
  util::Clock::Duration duration{};
  std::u16string target;
  std::uint32_t format = 0;
};

// Another program holding an operation's resource; it lets go on release() or destruction.
class [[nodiscard]] Hold {
 public:
  Hold(Hold&& other) noexcept;
  Hold& operator=(Hold&& other) noexcept;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold();

  void release();

 private:
  friend class Faults;
  explicit Hold(std::function<void()> release) : release_(std::move(release)) {}
  std::function<void()> release_;
};

class Faults {
 public:
  explicit Faults(Desktop& desktop) : desktop_(desktop) {}

  // A scenario mistake (a success code, a failure for an operation that cannot fail, no calls
  // covered) panics: the scenario would not test what it says.
  void fail(Op op, Failure failure);
  void delay(Op op, Delay delay);
  // The user or another program changes the desktop (`change` calls the scenario controls) right
  // before the `call`-th call of `op` from now (1 is the next) goes on.
  void before(Op op, unsigned call, std::function<void()> change);
  // Holdable: OpenClipboard (the clipboard, opened by another program: ERROR_ACCESS_DENIED);
  // ITaskbarManager_RequestPinCurrentAppAsync (the user has not answered yet: the requests stay
  // running until the hold ends).
  Hold hold(Op op);
  // The same, but the other program lets go by itself after refusing `attempts` calls.
  Hold hold(Op op, unsigned attempts);
  // The same, but the other program lets go by itself once `span` has passed on util::clock()
  // (OpenClipboard only): a call at or after that moment finds the resource free. Nothing is
  // woken when the span ends; the next call sees it.
  Hold hold(Op op, util::Clock::Duration span);
  // Drops the failures and delays of `op` that are still to come.
  void clear(Op op);

 private:
  Desktop& desktop_;
};

}  // namespace ruva::win32::sim
