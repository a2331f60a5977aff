/*
 * Wraps the COM calls that lead from the list of open shell windows to the items shown in one of
 * them, plus a few plain window calls. Objects cross the seam as opaque handles, which object_as
 * casts back to the interface a method needs, so a handle must already point to that interface. An
 * entry's IDispatch can be queried for IServiceProvider, which yields the browser, then its active
 * view, then the view's items and their names. Each object handed out carries a reference that the
 * caller gives back through ShellObject_Release.
 */
#include "win32/windows/windows_calls.hpp"
// windows_calls.hpp keeps <windows.h> lean, which leaves COM and the shell's interfaces out.
#include <exdisp.h>
#include <objbase.h>
#include <servprov.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "win32/windows/windows_api.hpp"

namespace ruva::win32::windows {

namespace {

// SID_STopLevelBrowser, the service of a shell view's frame, as documented.
constexpr GUID kSID_STopLevelBrowser{0x4c96be40, 0x915c, 0x11cf, {0x99, 0xd3, 0x00, 0xaa, 0x00, 0x4a, 0xe8, 0x37}};

template <class Interface>
Interface* object_as(ComObject object) {
  return reinterpret_cast<Interface*>(object);
}

// The switch has no default, so a compiler can warn when an enumerator is added without a case. A
// value outside the enumeration falls through to IID_NULL, which names no usable interface.
const IID& iid_of(ShellInterface iid) {
  switch (iid) {
    case ShellInterface::IDispatch:
      return IID_IDispatch;
    case ShellInterface::IServiceProvider:
      return IID_IServiceProvider;
    case ShellInterface::IShellBrowser:
      return IID_IShellBrowser;
    case ShellInterface::IShellView:
      return IID_IShellView;
    case ShellInterface::IFolderView:
      return IID_IFolderView;
    case ShellInterface::IShellItemArray:
      return IID_IShellItemArray;
  }
  return IID_NULL;
}

// Calls that hand out one interface pointer: the seam's out parameter holds it, or none.
template <class Call>
HRESULT hand_out(ComObject* result, Call call) {
  // Checked before the call runs, since an object obtained with nowhere to store it could not be
  // released.
  if (!result) return E_POINTER;
  void* object = nullptr;
  // The pointer starts null and is stored whatever the call returns, so a failure does not leave
  // an old handle in the caller's variable. A success code such as S_FALSE may also come without
  // an object, so callers need to test the handle as well as the HRESULT.
  HRESULT hr = call(&object);
  *result = reinterpret_cast<ComObject>(object);
  return hr;
}

}  // namespace

HRESULT WindowsApi::CoCreateInstance_ShellWindows(ComObject* shell_windows) {
  return hand_out(shell_windows, [](void** object) {
    return ::CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows, object);
  });
}

HRESULT WindowsApi::IShellWindows_get_Count(ComObject shell_windows, LONG* count) {
  return object_as<::IShellWindows>(shell_windows)->get_Count(reinterpret_cast<::LONG*>(count));
}

// Indexes start at 0, so a count of 3 allows 0, 1 and 2. Windows can close after the count was
// read, and an index may then have no object.
HRESULT WindowsApi::IShellWindows_Item(ComObject shell_windows, LONG index, ComObject* dispatch) {
  return hand_out(dispatch, [&](void** object) {
    ::VARIANT at;
    ::VariantInit(&at);
    // The type tag must match the member filled in below, because the callee reads the index
    // according to it.
    at.vt = VT_I4;
    at.lVal = index;
    return object_as<::IShellWindows>(shell_windows)->Item(at, reinterpret_cast<::IDispatch**>(object));
  });
}

HRESULT WindowsApi::IShellWindows_FindWindowSW(ComObject shell_windows, int shell_class, int options, LONG* hwnd,
                                               ComObject* dispatch) {
  // Both variants stay VT_EMPTY, so the window class and the options alone steer the search. The
  // window handle goes straight to the caller's hwnd, while the dispatch pointer passes through
  // hand_out.
  return hand_out(dispatch, [&](void** object) {
    ::VARIANT location;
    ::VARIANT root;
    ::VariantInit(&location);
    ::VariantInit(&root);
    return object_as<::IShellWindows>(shell_windows)
        ->FindWindowSW(&location, &root, shell_class, reinterpret_cast<::LONG*>(hwnd), options,
                       reinterpret_cast<::IDispatch**>(object));
  });
}

HRESULT WindowsApi::IUnknown_QueryInterface(ComObject object, ShellInterface iid, ComObject* result) {
  return hand_out(result, [&](void** out) { return object_as<::IUnknown>(object)->QueryInterface(iid_of(iid), out); });
}

HRESULT WindowsApi::IServiceProvider_QueryService_TopLevelBrowser(ComObject provider, ShellInterface iid,
                                                                  ComObject* result) {
  return hand_out(result, [&](void** out) {
    return object_as<::IServiceProvider>(provider)->QueryService(kSID_STopLevelBrowser, iid_of(iid), out);
  });
}

HRESULT WindowsApi::IShellBrowser_QueryActiveShellView(ComObject browser, ComObject* view) {
  return hand_out(view, [&](void** out) {
    return object_as<::IShellBrowser>(browser)->QueryActiveShellView(reinterpret_cast<::IShellView**>(out));
  });
}

// The window still belongs to the view: the handle is only borrowed and is not released by the
// caller.
HRESULT WindowsApi::IShellView_GetWindow(ComObject view, HWND* window) {
  if (!window) return E_POINTER;
  ::HWND found = nullptr;
  HRESULT hr = object_as<::IShellView>(view)->GetWindow(&found);
  *window = seam_handle(found);
  return hr;
}

// The flags choose which of the view's items are returned. The interface asked for is fixed, so
// the result fits the IShellItemArray calls below.
HRESULT WindowsApi::IFolderView_Items(ComObject folder_view, UINT svgio, ComObject* items) {
  return hand_out(
      items, [&](void** out) { return object_as<::IFolderView>(folder_view)->Items(svgio, IID_IShellItemArray, out); });
}

HRESULT WindowsApi::IShellItemArray_GetCount(ComObject items, DWORD* count) {
  return object_as<::IShellItemArray>(items)->GetCount(reinterpret_cast<::DWORD*>(count));
}

HRESULT WindowsApi::IShellItemArray_GetItemAt(ComObject items, DWORD index, ComObject* item) {
  return hand_out(item, [&](void** out) {
    return object_as<::IShellItemArray>(items)->GetItemAt(index, reinterpret_cast<::IShellItem**>(out));
  });
}

// The text is allocated by the shell with the COM task allocator, and the caller must free it with
// CoTaskMemFree. It is null when the call leaves no text.
HRESULT WindowsApi::IShellItem_GetDisplayName(ComObject item, std::uint32_t sigdn, LPWSTR* name) {
  if (!name) return E_POINTER;
  ::LPWSTR text = nullptr;
  HRESULT hr = object_as<::IShellItem>(item)->GetDisplayName(static_cast<::SIGDN>(sigdn), &text);
  *name = reinterpret_cast<LPWSTR>(text);
  return hr;
}

void WindowsApi::CoTaskMemFree(void* memory) { ::CoTaskMemFree(memory); }

ULONG WindowsApi::ShellObject_Release(ComObject object) { return object_as<::IUnknown>(object)->Release(); }

HWND WindowsApi::GetAncestor(HWND window, UINT flags) {
  return seam_handle(::GetAncestor(system_handle<::HWND>(window), flags));
}

BOOL WindowsApi::IsChild(HWND parent, HWND child) {
  return ::IsChild(system_handle<::HWND>(parent), system_handle<::HWND>(child));
}

}  // namespace ruva::win32::windows
