#include "win32/windows/windows_api.hpp"

#include "win32/windows/windows_calls.hpp"

namespace ruva::win32::windows {

HRESULT WindowsApi::CoCreateInstance_ShellWindows(ComObject *shell_windows) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IShellWindows_get_Count(ComObject shell_windows,
                                            LONG *count) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IShellWindows_Item(ComObject shell_windows, LONG index,
                                       ComObject *dispatch) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IShellWindows_FindWindowSW(ComObject shell_windows,
                                               int shell_class, int options,
                                               LONG *hwnd,
                                               ComObject *dispatch) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IUnknown_QueryInterface(ComObject object,
                                            ShellInterface iid,
                                            ComObject *result) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IServiceProvider_QueryService_TopLevelBrowser(
    ComObject provider, ShellInterface iid, ComObject *result) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IShellBrowser_QueryActiveShellView(ComObject browser,
                                                       ComObject *view) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IShellView_GetWindow(ComObject view, HWND *window) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IFolderView_Items(ComObject folder_view, UINT svgio,
                                      ComObject *items) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IShellItemArray_GetCount(ComObject items, DWORD *count) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IShellItemArray_GetItemAt(ComObject items, DWORD index,
                                              ComObject *item) {
  return not_yet<HRESULT>();
}

HRESULT WindowsApi::IShellItem_GetDisplayName(ComObject item,
                                              std::uint32_t sigdn,
                                              LPWSTR *name) {
  return not_yet<HRESULT>();
}

void WindowsApi::CoTaskMemFree(void *memory) { return not_yet<void>(); }

ULONG WindowsApi::ShellObject_Release(ComObject object) {
  return not_yet<ULONG>();
}

HWND WindowsApi::GetAncestor(HWND window, UINT flags) {
  return not_yet<HWND>();
}

BOOL WindowsApi::IsChild(HWND parent, HWND child) { return not_yet<BOOL>(); }

} // namespace ruva::win32::windows
