#pragma once
// The seam's Windows backend: every area answered by the Windows API itself, as
// the mingw-w64 headers declare it. One object serves the whole process; the
// calls of each area live in the file of that area's name. SimWin models the
// same areas for the tests, and one conformance suite per area
// (tests/win32/conformance/) holds both to the behaviour Windows documents.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "win32/api.hpp"

namespace ruva::win32::windows {

class WindowsApi final : public Api {
 public:
  WindowsApi() = default;
  WindowsApi(const WindowsApi &) = delete;
  WindowsApi &operator=(const WindowsApi &) = delete;

  // ---- thread (thread.cpp) ----
  DWORD GetLastError() override;
  void SetLastError(DWORD code) override;
  DWORD GetCurrentProcessId() override;
  DWORD GetCurrentThreadId() override;
  DWORD FormatMessageW(DWORD flags, DWORD message_id, DWORD language_id, std::u16string &buffer) override;
  DWORD GetModuleFileNameW(HMODULE module, std::u16string &buffer, DWORD size) override;
  HMODULE GetModuleHandleW(const char16_t *name) override;

  // ---- window manager (window_manager.cpp) ----
  BOOL IsWindow(HWND hwnd) override;
  BOOL IsWindowVisible(HWND hwnd) override;
  BOOL IsIconic(HWND hwnd) override;
  DWORD GetWindowThreadProcessId(HWND hwnd, DWORD *process_id) override;
  int GetClassNameW(HWND hwnd, std::u16string &class_name, int max_units) override;
  HWND GetForegroundWindow() override;
  BOOL SetForegroundWindow(HWND hwnd) override;
  BOOL BringWindowToTop(HWND hwnd) override;
  BOOL AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach) override;
  BOOL GetGUIThreadInfo(DWORD thread_id, GUITHREADINFO *info) override;

  // ---- messages (messages.cpp) ----
  BOOL PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM w, LPARAM l) override;
  BOOL GetMessageW(MSG *msg, HWND hwnd, UINT min, UINT max) override;
  BOOL PeekMessageW(MSG *msg, HWND hwnd, UINT min, UINT max, bool remove) override;
  void PostQuitMessage(int exit_code) override;
  BOOL TranslateMessage(const MSG *msg) override;
  LRESULT DispatchMessageW(const MSG *msg) override;

  // ---- sync (sync.cpp) ----
  HANDLE CreateEventW(bool manual_reset, bool initial_state) override;
  BOOL SetEvent(HANDLE event) override;
  BOOL CloseHandle(HANDLE handle) override;
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;

  // ---- clipboard (clipboard.cpp) ----
  BOOL OpenClipboard(HWND owner) override;
  BOOL CloseClipboard() override;
  BOOL EmptyClipboard() override;
  HANDLE SetClipboardData(UINT format, HANDLE memory) override;
  HANDLE GetClipboardData(UINT format) override;
  BOOL IsClipboardFormatAvailable(UINT format) override;
  UINT EnumClipboardFormats(UINT previous) override;
  UINT RegisterClipboardFormatW(const std::u16string &name) override;
  DWORD GetClipboardSequenceNumber() override;
  HWND GetOpenClipboardWindow() override;
  HWND GetClipboardOwner() override;
  HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) override;
  std::uint8_t *GlobalLock(HGLOBAL memory) override;
  BOOL GlobalUnlock(HGLOBAL memory) override;
  SIZE_T GlobalSize(HGLOBAL memory) override;
  HGLOBAL GlobalFree(HGLOBAL memory) override;

  // ---- message-only windows (message_windows.cpp) ----
  HWND CreateMessageWindow() override;
  BOOL DestroyWindow(HWND hwnd) override;

  // ---- system settings (system_settings.cpp) ----
  BOOL SystemParametersInfoW(UINT action, UINT ui_param, void *pv_param, UINT win_ini) override;
  UINT GetDoubleClickTime() override;

  // ---- shell (shell.cpp) ----
  std::intptr_t ShellExecuteW(HWND owner, const std::u16string &verb, const std::u16string &file,
                              const std::u16string &parameters, const std::u16string &directory, int show) override;
  HRESULT SHGetKnownFolderPath(KnownFolder folder, std::u16string *path) override;

  // ---- environment (environment.cpp) ----
  DWORD GetEnvironmentVariableW(const std::u16string &name, std::u16string &value) override;

  // ---- registry (registry.cpp) ----
  LSTATUS RegOpenKeyExW(HKEY root, const std::u16string &subkey, HKEY *result) override;
  LSTATUS RegCreateKeyExW(HKEY root, const std::u16string &subkey, HKEY *result) override;
  LSTATUS RegCloseKey(HKEY key) override;
  LSTATUS RegGetValueW(HKEY root, const std::u16string &subkey, const std::u16string &value_name, DWORD flags,
                       RegValue *value, DWORD *size) override;
  LSTATUS RegQueryValueExW(HKEY key, const std::u16string &value_name, DWORD *type, std::vector<std::uint8_t> *data,
                           DWORD *size) override;
  LSTATUS RegSetValueExW(HKEY key, const std::u16string &value_name, DWORD type,
                         const std::vector<std::uint8_t> &data) override;
  LSTATUS RegDeleteValueW(HKEY key, const std::u16string &value_name) override;
  LSTATUS RegNotifyChangeKeyValue(HKEY key, bool watch_subtree, DWORD filter, HANDLE event, bool asynchronous) override;

  // ---- credentials (credentials.cpp) ----
  BOOL CredReadW(const std::u16string &target_name, DWORD type, DWORD flags,
                 std::optional<CREDENTIALW> *credential) override;
  BOOL CredWriteW(const CREDENTIALW &credential, DWORD flags) override;
  BOOL CredDeleteW(const std::u16string &target_name, DWORD type, DWORD flags) override;
  BOOL CredEnumerateW(const std::optional<std::u16string> &filter, DWORD flags,
                      std::vector<CREDENTIALW> *credentials) override;

  // ---- input (input.cpp) ----
  UINT SendInput(std::span<const INPUT> inputs) override;
  SHORT GetAsyncKeyState(int vk) override;
  UINT MapVirtualKeyExW(UINT code, UINT map_type, HKL layout) override;
  HKL GetKeyboardLayout(DWORD thread_id) override;

  // ---- hooks (hooks.cpp) ----
  HHOOK SetWindowsHookExW(int id, HOOKPROC proc, HMODULE module, DWORD thread_id) override;
  LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM w, LPARAM l) override;
  BOOL UnhookWindowsHookEx(HHOOK hook) override;
  DWORD GetTickCount() override;

  // ---- hotkeys (hotkeys.cpp) ----
  BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) override;
  BOOL UnregisterHotKey(HWND hwnd, int id) override;

  // ---- taskbar (taskbar.cpp) ----
  HRESULT RoGetActivationFactory(const std::u16string &class_id, IInspectable *factory) override;
  HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE *cookie) override;
  HRESULT ITaskbarManagerStatics_GetDefault(IInspectable factory, IInspectable *manager) override;
  HRESULT ITaskbarManager_get_IsPinningAllowed(IInspectable manager, BOOL *allowed) override;
  HRESULT
  ITaskbarManager_IsCurrentAppPinnedAsync(IInspectable manager, IInspectable *operation) override;
  HRESULT
  ITaskbarManager_RequestPinCurrentAppAsync(IInspectable manager, IInspectable *operation) override;
  HRESULT IAsyncOperation_Wait(IInspectable operation) override;
  HRESULT IAsyncOperation_GetResults(IInspectable operation, BOOL *result) override;
  ULONG IUnknown_Release(IInspectable object) override;

  // ---- sound (sound.cpp) ----
  BOOL PlaySoundW(const void *sound, HMODULE module, DWORD flags) override;

  // ---- win events (win_events.cpp) ----
  HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE module, WINEVENTPROC callback,
                                DWORD process_id, DWORD thread_id, DWORD flags) override;
  BOOL UnhookWinEvent(HWINEVENTHOOK hook) override;

  // ---- process info (process_info.cpp) ----
  HANDLE OpenProcess(DWORD desired_access, BOOL inherit_handle, DWORD process_id) override;
  BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, std::u16string &name, DWORD *size) override;
  BOOL OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE *token) override;
  BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void *information, DWORD length,
                           DWORD *return_length) override;

  // ---- monitors (monitors.cpp) ----
  BOOL EnumDisplayMonitors(HDC dc, const RECT *clip, const MonitorEnumProc &callback) override;
  BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW *info) override;
  BOOL EnumDisplaySettingsW(const std::u16string &device_name, DWORD mode, DEVMODEW *devmode) override;
  HMONITOR MonitorFromPoint(POINT point, DWORD flags) override;
  HRESULT GetProcessDpiAwareness(HANDLE process, PROCESS_DPI_AWARENESS *awareness) override;
  HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT *dpi_x, UINT *dpi_y) override;

  // ---- gdi (gdi.cpp) ----
  HDC CreateDCW(const std::u16string &driver, const std::u16string &device) override;
  int GetDeviceCaps(HDC dc, int index) override;
  HWND GetDesktopWindow() override;
  HDC GetWindowDC(HWND window) override;
  int ReleaseDC(HWND window, HDC dc) override;
  HDC CreateCompatibleDC(HDC dc) override;
  BOOL DeleteDC(HDC dc) override;
  HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) override;
  HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) override;
  BOOL DeleteObject(HGDIOBJ object) override;
  BOOL BitBlt(HDC destination, int x, int y, int width, int height, HDC source, int source_x, int source_y,
              DWORD rop) override;
  int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, std::span<std::uint8_t> bits, BITMAPINFOHEADER *header,
                UINT usage) override;

  // ---- process spawn (process_spawn.cpp) ----
  UINT GetSystemDirectoryW(std::u16string &buffer) override;
  BOOL CreateProcessW(const std::u16string &application_name, const std::u16string &command_line, DWORD creation_flags,
                      const ChildStdio &stdio, ChildProcess *child) override;
  BOOL ReadFile(HANDLE file, void *buffer, DWORD to_read, DWORD *read) override;
  BOOL WriteFile(HANDLE file, const void *buffer, DWORD to_write, DWORD *written) override;

  // ---- com (com.cpp) ----
  HRESULT CoInitializeEx(void *reserved, DWORD coinit) override;
  void CoUninitialize() override;

  // ---- uia (uia.cpp) ----
  HRESULT
  CoCreateInstance_CUIAutomation(DWORD cls_context, ComRef<IUIAutomation> *automation) override;
  HRESULT IUIAutomation_CreateCacheRequest(IUIAutomation automation,
                                           ComRef<IUIAutomationCacheRequest> *request) override;
  HRESULT
  IUIAutomationCacheRequest_AddProperty(IUIAutomationCacheRequest request, PROPERTYID property) override;
  HRESULT IUIAutomation_GetFocusedElementBuildCache(IUIAutomation automation, IUIAutomationCacheRequest request,
                                                    ComRef<IUIAutomationElement> *element) override;
  HRESULT IUIAutomation_ElementFromHandle(IUIAutomation automation, HWND window,
                                          ComRef<IUIAutomationElement> *element) override;
  HRESULT IUIAutomation_get_RawViewWalker(IUIAutomation automation, ComRef<IUIAutomationTreeWalker> *walker) override;
  HRESULT IUIAutomation_CompareElements(IUIAutomation automation, IUIAutomationElement first,
                                        IUIAutomationElement second, BOOL *same) override;
  HRESULT IUIAutomationTreeWalker_GetParentElement(IUIAutomationTreeWalker walker, IUIAutomationElement element,
                                                   ComRef<IUIAutomationElement> *parent) override;
  HRESULT
  IUIAutomationElement_GetCachedPropertyValue(IUIAutomationElement element, PROPERTYID property,
                                              VARIANT *value) override;
  HRESULT
  IUIAutomationElement_get_CurrentProcessId(IUIAutomationElement element, int *process_id) override;
  HRESULT IUIAutomationElement_get_CurrentControlType(IUIAutomationElement element,
                                                      CONTROLTYPEID *control_type) override;
  HRESULT
  IUIAutomationElement_get_CurrentIsPassword(IUIAutomationElement element, BOOL *value) override;
  HRESULT
  IUIAutomationElement_get_CurrentIsEnabled(IUIAutomationElement element, BOOL *value) override;
  HRESULT IUIAutomationElement_get_CurrentIsKeyboardFocusable(IUIAutomationElement element, BOOL *value) override;
  HRESULT
  IUIAutomationElement_get_CurrentHasKeyboardFocus(IUIAutomationElement element, BOOL *value) override;
  HRESULT
  IUIAutomationElement_get_CurrentIsOffscreen(IUIAutomationElement element, BOOL *value) override;
  HRESULT IUIAutomationElement_GetCurrentPatternAs(IUIAutomationElement element, PATTERNID pattern,
                                                   ComRef<IUIAutomationValuePattern> *value_pattern) override;
  HRESULT IUIAutomationElement_GetCurrentPatternAs(IUIAutomationElement element, PATTERNID pattern,
                                                   ComRef<IUIAutomationTextPattern> *text_pattern) override;
  HRESULT IUIAutomationValuePattern_get_CurrentIsReadOnly(IUIAutomationValuePattern pattern, BOOL *read_only) override;
  HRESULT IUIAutomationTextPattern_GetSelection(IUIAutomationTextPattern pattern,
                                                ComRef<IUIAutomationTextRangeArray> *ranges) override;
  HRESULT IUIAutomationTextPattern_get_DocumentRange(IUIAutomationTextPattern pattern,
                                                     ComRef<IUIAutomationTextRange> *range) override;
  HRESULT
  IUIAutomationTextRangeArray_get_Length(IUIAutomationTextRangeArray ranges, int *length) override;
  HRESULT IUIAutomationTextRangeArray_GetElement(IUIAutomationTextRangeArray ranges, int index,
                                                 ComRef<IUIAutomationTextRange> *range) override;
  HRESULT
  IUIAutomationTextRange_Clone(IUIAutomationTextRange range, ComRef<IUIAutomationTextRange> *clone) override;
  HRESULT IUIAutomationTextRange_Compare(IUIAutomationTextRange range, IUIAutomationTextRange other,
                                         BOOL *same) override;
  HRESULT IUIAutomationTextRange_CompareEndpoints(IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
                                                  IUIAutomationTextRange target,
                                                  TextPatternRangeEndpoint target_endpoint, int *comparison) override;
  HRESULT IUIAutomationTextRange_MoveEndpointByRange(IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
                                                     IUIAutomationTextRange target,
                                                     TextPatternRangeEndpoint target_endpoint) override;
  HRESULT IUIAutomationTextRange_MoveEndpointByUnit(IUIAutomationTextRange range, TextPatternRangeEndpoint endpoint,
                                                    TextUnit unit, int count, int *moved) override;
  HRESULT
  IUIAutomationTextRange_ExpandToEnclosingUnit(IUIAutomationTextRange range, TextUnit unit) override;
  HRESULT IUIAutomationTextRange_GetText(IUIAutomationTextRange range, int max_length, std::u16string *text) override;
  HRESULT IUIAutomationTextRange_GetAttributeValue(IUIAutomationTextRange range, TEXTATTRIBUTEID attribute,
                                                   VARIANT *value) override;
  UINT SafeArrayGetDim(SAFEARRAY array) override;
  HRESULT SafeArrayGetLBound(SAFEARRAY array, UINT dimension, LONG *bound) override;
  HRESULT SafeArrayGetUBound(SAFEARRAY array, UINT dimension, LONG *bound) override;
  HRESULT SafeArrayGetElement(SAFEARRAY array, LONG index, LONG *value) override;
  HRESULT GetErrorInfo(DWORD reserved, ComRef<IErrorInfo> *info) override;
  ULONG UiaObject_Release(std::uintptr_t object) override;

  // ---- shell views (shell_views.cpp) ----
  HRESULT CoCreateInstance_ShellWindows(ComObject *shell_windows) override;
  HRESULT IShellWindows_get_Count(ComObject shell_windows, LONG *count) override;
  HRESULT IShellWindows_Item(ComObject shell_windows, LONG index, ComObject *dispatch) override;
  HRESULT IShellWindows_FindWindowSW(ComObject shell_windows, int shell_class, int options, LONG *hwnd,
                                     ComObject *dispatch) override;
  HRESULT IUnknown_QueryInterface(ComObject object, ShellInterface iid, ComObject *result) override;
  HRESULT IServiceProvider_QueryService_TopLevelBrowser(ComObject provider, ShellInterface iid,
                                                        ComObject *result) override;
  HRESULT IShellBrowser_QueryActiveShellView(ComObject browser, ComObject *view) override;
  HRESULT IShellView_GetWindow(ComObject view, HWND *window) override;
  HRESULT IFolderView_Items(ComObject folder_view, UINT svgio, ComObject *items) override;
  HRESULT IShellItemArray_GetCount(ComObject items, DWORD *count) override;
  HRESULT IShellItemArray_GetItemAt(ComObject items, DWORD index, ComObject *item) override;
  HRESULT IShellItem_GetDisplayName(ComObject item, std::uint32_t sigdn, LPWSTR *name) override;
  void CoTaskMemFree(void *memory) override;
  ULONG ShellObject_Release(ComObject object) override;
  HWND GetAncestor(HWND window, UINT flags) override;
  BOOL IsChild(HWND parent, HWND child) override;
};

// The process's backend.
WindowsApi &windows_api();

}  // namespace ruva::win32::windows
