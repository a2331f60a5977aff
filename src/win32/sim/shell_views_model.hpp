#pragma once
// The shell's folder views and the COM objects handed out for them. Each Explorer tab or pane is
// one ShellWindows entry whose view is a "SHELLDLL_DefView" child window of the Explorer window,
// with the item list ("DirectUIHWND") inside it; the desktop's view is an entry of its own that
// only FindWindowSW(SWC_DESKTOP) finds. Objects are counted until released, and the texts
// GetDisplayName allocates until freed, so a test sees every leak.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "win32/shell_views.hpp"
#include "win32/sim/desktop_lock.hpp"

namespace ruva::win32::sim {

// An item selected in a folder view: its file-system path (any UTF-16 units, unpaired
// surrogates included), or none for a virtual item (a Control Panel entry, a phone's folder).
struct ShellItem {
  std::optional<std::u16string> path;
  static ShellItem file(std::u16string path) { return {std::move(path)}; }
  static ShellItem virtual_item() { return {}; }
};

struct ShellViewSpec {
  std::vector<ShellItem> selected;
  bool visible = true;
};

// The windows of one view: the view itself and the item list inside it that takes the focus.
struct ShellViewWindows {
  HWND view = 0;
  HWND list = 0;
};

struct ShellObjectCounts {
  std::size_t live_objects = 0;         // handed out and not released
  std::size_t live_names = 0;           // display names not freed with CoTaskMemFree
  std::size_t unbalanced_releases = 0;  // releases of an object not handed out (or released before)
};

class ShellViewsModel {
 public:
  ShellViewsModel() = default;
  ~ShellViewsModel();  // frees the names nobody freed
  ShellViewsModel(const ShellViewsModel&) = delete;
  ShellViewsModel& operator=(const ShellViewsModel&) = delete;

  // A view of the top-level window `root` with its windows (already made in the windows model).
  void add_view(const DesktopLock&, HWND root, ShellViewWindows windows, std::vector<ShellItem> selected, bool desktop);
  // Replaces the selection of the view whose window is `view`.
  void select(const DesktopLock&, HWND view, std::vector<ShellItem> selected);
  // The views of `root` in enumeration order.
  std::vector<ShellViewWindows> views_of(const DesktopLock&, HWND root) const;
  // The file-system paths of the view of `root` that holds `focus` (else its first view whose
  // window `visible` accepts): what Ctrl+C copies there.
  std::vector<std::u16string> copyable_paths(const DesktopLock&, HWND root, HWND focus,
                                             const std::function<bool(HWND)>& visible) const;
  // The file-system paths selected in every view of the Explorer window `root` (each of its tabs
  // is a ShellWindows entry of its own), in the shell's order; none for the desktop.
  std::vector<std::u16string> window_paths(const DesktopLock&, HWND root) const;
  ShellObjectCounts counts(const DesktopLock&) const;

  // The window tree above the views' windows; windows the model did not make are top-level.
  HWND parent_of(const DesktopLock&, HWND window) const;

  HRESULT create_shell_windows(const DesktopLock&, ComObject* shell_windows);
  HRESULT get_count(const DesktopLock&, ComObject shell_windows, LONG* count) const;
  HRESULT item(const DesktopLock&, ComObject shell_windows, LONG index, ComObject* dispatch);
  HRESULT find_desktop(const DesktopLock&, ComObject shell_windows, int shell_class, LONG* hwnd, ComObject* dispatch);
  HRESULT query_interface(const DesktopLock&, ComObject object, ShellInterface iid, ComObject* result);
  HRESULT query_top_level_browser(const DesktopLock&, ComObject provider, ShellInterface iid, ComObject* result);
  HRESULT active_shell_view(const DesktopLock&, ComObject browser, ComObject* view);
  HRESULT view_window(const DesktopLock&, ComObject view, HWND* window) const;
  HRESULT items(const DesktopLock&, ComObject folder_view, UINT svgio, ComObject* items);
  HRESULT item_count(const DesktopLock&, ComObject items, DWORD* count) const;
  HRESULT item_at(const DesktopLock&, ComObject items, DWORD index, ComObject* item);
  HRESULT display_name(const DesktopLock&, ComObject item, std::uint32_t sigdn, LPWSTR* name);
  void free_name(const DesktopLock&, void* memory);
  ULONG release(const DesktopLock&, ComObject object);

 private:
  struct Entry {
    HWND root = 0;
    ShellViewWindows windows;
    std::vector<ShellItem> selected;
    bool desktop = false;
  };
  // What a handle stands for: the collection, an entry's dispatch (IDispatch, IServiceProvider),
  // its browser, its view (IShellView, IFolderView), a selection array or one item.
  enum class Kind { Collection, Dispatch, Browser, View, ItemArray, Item };
  struct Object {
    Kind kind;
    std::size_t entry = 0;
    std::vector<ShellItem> items;  // ItemArray: the selection when it was asked for; Item: the item
  };

  static std::vector<std::u16string> file_paths(const Entry& entry);
  const Object* find(ComObject object, Kind kind) const;
  ComObject hand_out(Object object);
  std::vector<std::size_t> enumerated() const;

  std::vector<Entry> entries_;
  std::map<HWND, HWND> parents_;
  std::map<ComObject, Object> objects_;
  std::set<void*> names_;
  std::size_t unbalanced_releases_ = 0;
  ComObject next_object_ = 0x5000'0000;
};

}  // namespace ruva::win32::sim
