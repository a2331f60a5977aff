#pragma once
// The shell's open folder views, reached through COM as a desktop program reaches them: the
// ShellWindows collection (one entry per Explorer tab or pane, and the desktop), each entry's
// top-level browser and its active shell view, the view's window, and the folder view's
// selected items with their file-system paths. COM objects are handles; each one handed out is
// released with ShellObject_Release. The calling thread is in a COM apartment (win32/com.hpp).
#include <cstdint>
#include <string>

#include "win32/com.hpp"
#include "win32/types.hpp"

namespace ruva::win32 {

using ULONG = std::uint32_t;
using ComObject = std::uintptr_t;  // a COM interface pointer; 0 is none
using LPWSTR = char16_t*;          // a NUL-terminated UTF-16 text the callee allocated

inline constexpr HRESULT kE_NOTIMPL = static_cast<HRESULT>(0x80004001);

// The interfaces the view search asks objects for (QueryInterface and QueryService).
enum class ShellInterface { IDispatch, IServiceProvider, IShellBrowser, IShellView, IFolderView, IShellItemArray };
constexpr const char16_t* interface_name(ShellInterface iid) {
  switch (iid) {
    case ShellInterface::IDispatch:
      return u"IDispatch";
    case ShellInterface::IServiceProvider:
      return u"IServiceProvider";
    case ShellInterface::IShellBrowser:
      return u"IShellBrowser";
    case ShellInterface::IShellView:
      return u"IShellView";
    case ShellInterface::IFolderView:
      return u"IFolderView";
    case ShellInterface::IShellItemArray:
      return u"IShellItemArray";
  }
  return u"?";
}

inline constexpr int kSWC_DESKTOP = 8;
inline constexpr int kSWFO_NEEDDISPATCH = 1;
inline constexpr UINT kSVGIO_SELECTION = 1;
inline constexpr std::uint32_t SIGDN_FILESYSPATH = 0x80058000;
inline constexpr UINT kGA_ROOT = 2;

class ShellViews {
 public:
  virtual ~ShellViews() = default;

  // CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows);
  // CO_E_NOTINITIALIZED while the calling thread is in no apartment.
  virtual HRESULT CoCreateInstance_ShellWindows(ComObject* shell_windows) = 0;
  // IShellWindows::get_Count: the Explorer tabs and panes open now (the desktop is not counted).
  virtual HRESULT IShellWindows_get_Count(ComObject shell_windows, LONG* count) = 0;
  // IShellWindows::Item with a VT_I4 index: the entry's IDispatch; S_FALSE and none past the end.
  virtual HRESULT IShellWindows_Item(ComObject shell_windows, LONG index, ComObject* dispatch) = 0;
  // IShellWindows::FindWindowSW with VT_EMPTY location and root, of class `shell_class`
  // (SWC_DESKTOP); S_FALSE and none when no such window is open.
  virtual HRESULT IShellWindows_FindWindowSW(ComObject shell_windows, int shell_class, int options, LONG* hwnd,
                                             ComObject* dispatch) = 0;

  // IUnknown::QueryInterface; E_NOINTERFACE when the object has no such interface.
  virtual HRESULT IUnknown_QueryInterface(ComObject object, ShellInterface iid, ComObject* result) = 0;
  // IServiceProvider::QueryService(SID_STopLevelBrowser, `iid`).
  virtual HRESULT IServiceProvider_QueryService_TopLevelBrowser(ComObject provider, ShellInterface iid,
                                                                ComObject* result) = 0;
  // IShellBrowser::QueryActiveShellView.
  virtual HRESULT IShellBrowser_QueryActiveShellView(ComObject browser, ComObject* view) = 0;
  // IOleWindow::GetWindow of a shell view: the view's own window.
  virtual HRESULT IShellView_GetWindow(ComObject view, HWND* window) = 0;
  // IFolderView::Items(`svgio`, IID_IShellItemArray).
  virtual HRESULT IFolderView_Items(ComObject folder_view, UINT svgio, ComObject* items) = 0;
  virtual HRESULT IShellItemArray_GetCount(ComObject items, DWORD* count) = 0;
  virtual HRESULT IShellItemArray_GetItemAt(ComObject items, DWORD index, ComObject* item) = 0;
  // IShellItem::GetDisplayName: a text the caller frees with CoTaskMemFree. SIGDN_FILESYSPATH
  // fails (E_INVALIDARG) for an item without a file-system path.
  virtual HRESULT IShellItem_GetDisplayName(ComObject item, std::uint32_t sigdn, LPWSTR* name) = 0;
  virtual void CoTaskMemFree(void* memory) = 0;
  // IUnknown::Release of an object handed out above.
  virtual ULONG ShellObject_Release(ComObject object) = 0;

  // The window tree the view search needs: the top-level window above `window` (GA_ROOT; the
  // window itself when it is top-level, 0 for no window), and whether `child` lies below `parent`.
  virtual HWND GetAncestor(HWND window, UINT flags) = 0;
  virtual BOOL IsChild(HWND parent, HWND child) = 0;
};

ShellViews& shell_views();

}  // namespace ruva::win32
