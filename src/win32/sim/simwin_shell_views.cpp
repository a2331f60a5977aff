// SimWin's shell folder views: the COM operations and scenario controls over ShellViewsModel.
#include "util/panic.hpp"
#include "win32/sim/simwin.hpp"

namespace ruva::win32::sim {

namespace {
// Simulates Explorer's folder views and the COM calls that read a selection from them. Scenario
// controls attach views to an existing root window; this class name check tells the model whether
// that root is the desktop. A caller then starts at CoCreateInstance_ShellWindows, goes from an
// item or the desktop to its browser, active view, item array and item names, and gives each
// object back through ShellObject_Release. Object calls clear their result before anything can
// fail. GetAncestor and IsChild climb the parent links kept by the same views model.
bool is_desktop_class(const std::u16string& class_name) { return class_name == u"Progman" || class_name == u"WorkerW"; }
}  // namespace

// ---- scenario controls ----

void SimWin::add_file_manager_views(HWND root, const apps::FileManagerSpec& spec) {
  // Copied because the views are moved out one by one below, while the spec belongs to the caller.
  std::vector<ShellViewSpec> views = spec.views;
  // With no views listed, the plain list of selected paths becomes one view: two paths give one
  // view with two file items. When views are listed, spec.selected is not used.
  if (views.empty()) {
    ShellViewSpec only;
    for (const auto& path : spec.selected) only.selected.push_back(ShellItem::file(path));
    views.push_back(std::move(only));
  }
  // No lock is held around the loop, since add_shell_view takes it for each view. Another thread
  // can thus see the first view before the second exists.
  for (auto& view : views) add_shell_view(root, std::move(view));
}

ShellViewWindows SimWin::add_shell_view(HWND root, ShellViewSpec spec) {
  DesktopLock lock(desktop_);
  DWORD process = 0;
  DWORD thread = desktop_.windows.GetWindowThreadProcessId(lock, root, &process);
  // A thread id of zero means there is no such window. That is a mistake in the scenario, not a
  // result to simulate, so it panics.
  if (thread == 0) util::panic("a shell view needs a window that exists");
  std::u16string root_class;
  desktop_.windows.GetClassNameW(lock, root, root_class, 256);
  // Both windows get the root's process and thread, so an ownership query on them gives the same
  // answer as on the root. Braced initializers run left to right, so the SHELLDLL_DefView window
  // is made first.
  ShellViewWindows windows{
      desktop_.windows.add(lock, {.process_id = process, .class_name = u"SHELLDLL_DefView", .visible = spec.visible},
                           thread),
      desktop_.windows.add(lock, {.process_id = process, .class_name = u"DirectUIHWND", .visible = spec.visible},
                           thread)};
  // The root's class was read under this same hold of the lock, and the model stores the views
  // with the windows just made.
  desktop_.shell_views.add_view(lock, root, windows, std::move(spec.selected), is_desktop_class(root_class));
  return windows;
}

std::vector<ShellViewWindows> SimWin::shell_views_of(HWND root) const {
  DesktopLock lock(desktop_);
  return desktop_.shell_views.views_of(lock, root);
}

void SimWin::select_in_view(HWND view, std::vector<ShellItem> selected) {
  DesktopLock lock(desktop_);
  desktop_.shell_views.select(lock, view, std::move(selected));
}

ShellObjectCounts SimWin::shell_object_counts() const {
  DesktopLock lock(desktop_);
  return desktop_.shell_views.counts(lock);
}

// ---- ShellViews ----

HRESULT SimWin::CoCreateInstance_ShellWindows(ComObject* shell_windows) {
  if (shell_windows) *shell_windows = 0;
  if (auto failed = injected<HRESULT>(Op::CoCreateInstance_ShellWindows)) return *failed;
  DesktopLock lock(desktop_);
  // The calling thread must have entered an apartment through CoInitializeEx. The check comes
  // after the injection, so an injected failure wins even on a thread without one.
  if (!desktop_.com.in_apartment(lock, desktop_.threads.current_thread_id(lock))) return kCO_E_NOTINITIALIZED;
  return desktop_.shell_views.create_shell_windows(lock, shell_windows);
}

HRESULT SimWin::IShellWindows_get_Count(ComObject shell_windows, LONG* count) {
  // The count is not cleared beforehand, unlike object results, so after an injected failure it
  // still holds the caller's old value.
  if (auto failed = injected<HRESULT>(Op::IShellWindows_get_Count)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell_views.get_count(lock, shell_windows, count);
}

HRESULT SimWin::IShellWindows_Item(ComObject shell_windows, LONG index, ComObject* dispatch) {
  if (dispatch) *dispatch = 0;
  if (auto failed = injected<HRESULT>(Op::IShellWindows_Item)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell_views.item(lock, shell_windows, index, dispatch);
}

HRESULT SimWin::IShellWindows_FindWindowSW(ComObject shell_windows, int shell_class, int, LONG* hwnd,
                                           ComObject* dispatch) {
  // Only the object is cleared here; hwnd is left to the model. The unnamed int argument has no
  // effect.
  if (dispatch) *dispatch = 0;
  if (auto failed = injected<HRESULT>(Op::IShellWindows_FindWindowSW)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell_views.find_desktop(lock, shell_windows, shell_class, hwnd, dispatch);
}

HRESULT SimWin::IUnknown_QueryInterface(ComObject object, ShellInterface iid, ComObject* result) {
  if (result) *result = 0;
  // The interface name is the injection's target, so a failure can hit the query for one interface
  // and let the others through.
  if (auto failed = injected<HRESULT>(Op::IUnknown_QueryInterface, 0, interface_name(iid))) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell_views.query_interface(lock, object, iid, result);
}

HRESULT SimWin::IServiceProvider_QueryService_TopLevelBrowser(ComObject provider, ShellInterface iid,
                                                              ComObject* result) {
  if (result) *result = 0;
  if (auto failed = injected<HRESULT>(Op::IServiceProvider_QueryService_TopLevelBrowser, 0, interface_name(iid)))
    return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell_views.query_top_level_browser(lock, provider, iid, result);
}

HRESULT SimWin::IShellBrowser_QueryActiveShellView(ComObject browser, ComObject* view) {
  if (view) *view = 0;
  if (auto failed = injected<HRESULT>(Op::IShellBrowser_QueryActiveShellView)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell_views.active_shell_view(lock, browser, view);
}

HRESULT SimWin::IShellView_GetWindow(ComObject view, HWND* window) {
  if (window) *window = 0;
  if (auto failed = injected<HRESULT>(Op::IShellView_GetWindow)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell_views.view_window(lock, view, window);
}

HRESULT SimWin::IFolderView_Items(ComObject folder_view, UINT svgio, ComObject* items) {
  if (items) *items = 0;
  if (auto failed = injected<HRESULT>(Op::IFolderView_Items)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell_views.items(lock, folder_view, svgio, items);
}

HRESULT SimWin::IShellItemArray_GetCount(ComObject items, DWORD* count) {
  if (auto failed = injected<HRESULT>(Op::IShellItemArray_GetCount)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell_views.item_count(lock, items, count);
}

HRESULT SimWin::IShellItemArray_GetItemAt(ComObject items, DWORD index, ComObject* item) {
  if (item) *item = 0;
  if (auto failed = injected<HRESULT>(Op::IShellItemArray_GetItemAt)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell_views.item_at(lock, items, index, item);
}

// On success the model hands out a name that the caller gives back through CoTaskMemFree, which
// leads to the same model.
HRESULT SimWin::IShellItem_GetDisplayName(ComObject item, std::uint32_t sigdn, LPWSTR* name) {
  if (name) *name = nullptr;
  if (auto failed = injected<HRESULT>(Op::IShellItem_GetDisplayName)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell_views.display_name(lock, item, sigdn, name);
}

void SimWin::CoTaskMemFree(void* memory) {
  delayed(Op::CoTaskMemFree);
  DesktopLock lock(desktop_);
  desktop_.shell_views.free_name(lock, memory);
}

ULONG SimWin::ShellObject_Release(ComObject object) {
  // No failure can be injected into a release, so the model's reference count follows each call
  // made here.
  delayed(Op::ShellObject_Release);
  DesktopLock lock(desktop_);
  return desktop_.shell_views.release(lock, object);
}

HWND SimWin::GetAncestor(HWND window, UINT flags) {
  delayed(Op::GetAncestor);
  DesktopLock lock(desktop_);
  // Only the GA_ROOT lookup is simulated; other flags give zero, as does a window that doesn't
  // exist.
  if (flags != kGA_ROOT || !desktop_.windows.IsWindow(lock, window)) return 0;
  while (HWND parent = desktop_.shell_views.parent_of(lock, window)) window = parent;
  // A window without a recorded parent skips the loop and is its own root.
  return window;
}

BOOL SimWin::IsChild(HWND parent, HWND child) {
  delayed(Op::IsChild);
  DesktopLock lock(desktop_);
  if (!desktop_.windows.IsWindow(lock, parent) || !desktop_.windows.IsWindow(lock, child)) return kFALSE;
  // The climb starts at the child's parent, so a window is not its own child, while a grandchild
  // counts: its second step up reaches the parent.
  for (HWND up = desktop_.shell_views.parent_of(lock, child); up; up = desktop_.shell_views.parent_of(lock, up))
    if (up == parent) return kTRUE;
  return kFALSE;
}

}  // namespace ruva::win32::sim
