/*
 * Keeps a table of folder views and plays the chain of COM calls a client makes to read a
 * selection: collection, dispatch, browser, view, item array, item, display name. Each step checks
 * the kind of the handle it is given and hands out a new one that carries the index of the view's
 * entry on. Entries are only appended, so an index kept in a handle stays valid. Handles live in
 * objects_ until release and texts in names_ until free_name, and counts reports both. The methods
 * use their DesktopLock parameter for nothing, so the locking is the caller's part.
 */
#include "win32/sim/shell_views_model.hpp"

#include "util/panic.hpp"
#include "win32/monitors.hpp"  // E_INVALIDARG

namespace ruva::win32::sim {

ShellViewsModel::~ShellViewsModel() {
  // names_ holds plain void pointers, so each must be cast back to the char16_t array display_name
  // allocated before delete[] may take it.
  for (void* name : names_) delete[] static_cast<char16_t*>(name);
}

void ShellViewsModel::add_view(const DesktopLock&, HWND root, ShellViewWindows windows, std::vector<ShellItem> selected,
                               bool desktop) {
  // The links run from list to view to root. The root gets no link of its own here, so a walk with
  // parent_of ends there with 0.
  parents_[windows.view] = root;
  parents_[windows.list] = windows.view;
  entries_.push_back(Entry{root, windows, std::move(selected), desktop});
}

// Item arrays handed out before this call keep the selection they copied; only later items calls
// see the new one.
void ShellViewsModel::select(const DesktopLock&, HWND view, std::vector<ShellItem> selected) {
  for (auto& entry : entries_)
    if (entry.windows.view == view) {
      entry.selected = std::move(selected);
      return;
    }
  util::panic("select: no shell view has that window");
}

std::vector<ShellViewWindows> ShellViewsModel::views_of(const DesktopLock&, HWND root) const {
  std::vector<ShellViewWindows> views;
  for (const auto& entry : entries_)
    if (entry.root == root) views.push_back(entry.windows);
  return views;
}

// Decides in one pass: the view holding the focus wins at once, even when an earlier visible view
// was already noted. A focus of 0 matches nothing, and visible is not asked again once a view was
// accepted.
std::vector<std::u16string> ShellViewsModel::copyable_paths(const DesktopLock&, HWND root, HWND focus,
                                                            const std::function<bool(HWND)>& visible) const {
  const Entry* chosen = nullptr;
  for (const auto& entry : entries_) {
    if (entry.root != root) continue;
    if (focus && (focus == entry.windows.view || focus == entry.windows.list)) return file_paths(entry);
    if (!chosen && visible(entry.windows.view)) chosen = &entry;
  }
  return chosen ? file_paths(*chosen) : std::vector<std::u16string>{};
}

// Virtual items are left out, so the result can be shorter than the selection, or empty.
std::vector<std::u16string> ShellViewsModel::file_paths(const Entry& entry) {
  std::vector<std::u16string> paths;
  for (const auto& item : entry.selected)
    if (item.path) paths.push_back(*item.path);
  return paths;
}

std::vector<std::u16string> ShellViewsModel::window_paths(const DesktopLock&, HWND root) const {
  std::vector<std::u16string> paths;
  // file_paths returns fresh copies, so moving the paths out of them leaves the entry's selection
  // as it was.
  for (const auto& entry : entries_)
    if (entry.root == root && !entry.desktop)
      for (auto& path : file_paths(entry)) paths.push_back(std::move(path));
  return paths;
}

ShellObjectCounts ShellViewsModel::counts(const DesktopLock&) const {
  return {objects_.size(), names_.size(), unbalanced_releases_};
}

HWND ShellViewsModel::parent_of(const DesktopLock&, HWND window) const {
  auto it = parents_.find(window);
  return it == parents_.end() ? 0 : it->second;
}

// ---- COM ----

const ShellViewsModel::Object* ShellViewsModel::find(ComObject object, Kind kind) const {
  // An unknown handle and one of the wrong kind both give null. The pointer leads into a std::map,
  // so it survives later hand_out calls and ends only when that handle is released.
  auto it = objects_.find(object);
  return it != objects_.end() && it->second.kind == kind ? &it->second : nullptr;
}

// The counter only goes up, so a released handle is not given to another object and a second
// release of it can be told apart.
ComObject ShellViewsModel::hand_out(Object object) {
  ComObject handle = next_object_++;
  objects_.emplace(handle, std::move(object));
  return handle;
}

// Maps the positions a client sees to indexes in entries_. With a tab, the desktop and another tab
// as entries 0, 1 and 2 the result is {0, 2}, so item 1 is entry 2.
std::vector<std::size_t> ShellViewsModel::enumerated() const {
  std::vector<std::size_t> indexes;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (!entries_[i].desktop) indexes.push_back(i);
  return indexes;
}

HRESULT ShellViewsModel::create_shell_windows(const DesktopLock&, ComObject* shell_windows) {
  if (!shell_windows) return kE_POINTER;
  *shell_windows = hand_out({Kind::Collection});
  return kS_OK;
}

HRESULT ShellViewsModel::get_count(const DesktopLock&, ComObject shell_windows, LONG* count) const {
  if (!count) return kE_POINTER;
  if (!find(shell_windows, Kind::Collection)) return kE_INVALIDARG;
  *count = static_cast<LONG>(enumerated().size());
  return kS_OK;
}

HRESULT ShellViewsModel::item(const DesktopLock&, ComObject shell_windows, LONG index, ComObject* dispatch) {
  if (!dispatch) return kE_POINTER;
  *dispatch = 0;
  if (!find(shell_windows, Kind::Collection)) return kE_INVALIDARG;
  auto indexes = enumerated();
  // An index out of range is no error: the answer is S_FALSE with a dispatch of 0, so a client
  // that tests only for failure must check the handle too.
  if (index < 0 || static_cast<std::size_t>(index) >= indexes.size()) return kS_FALSE;
  *dispatch = hand_out({Kind::Dispatch, indexes[static_cast<std::size_t>(index)]});
  return kS_OK;
}

HRESULT ShellViewsModel::find_desktop(const DesktopLock&, ComObject shell_windows, int shell_class, LONG* hwnd,
                                      ComObject* dispatch) {
  if (!dispatch || !hwnd) return kE_POINTER;
  *dispatch = 0;
  *hwnd = 0;
  if (!find(shell_windows, Kind::Collection)) return kE_INVALIDARG;
  if (shell_class != kSWC_DESKTOP) return kE_NOTIMPL;
  // Searches entries_ itself, because enumerated leaves out the very entry wanted here.
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].desktop) {
      *hwnd = static_cast<LONG>(entries_[i].root);
      *dispatch = hand_out({Kind::Dispatch, i});
      return kS_OK;
    }
  return kS_FALSE;
}

HRESULT ShellViewsModel::query_interface(const DesktopLock&, ComObject object, ShellInterface iid, ComObject* result) {
  if (!result) return kE_POINTER;
  *result = 0;
  auto it = objects_.find(object);
  if (it == objects_.end()) return kE_INVALIDARG;
  Kind kind = it->second.kind;
  bool supported = false;
  switch (iid) {
    case ShellInterface::IDispatch:
    case ShellInterface::IServiceProvider:
      supported = kind == Kind::Dispatch;
      break;
    case ShellInterface::IShellBrowser:
      supported = kind == Kind::Browser;
      break;
    case ShellInterface::IShellView:
    case ShellInterface::IFolderView:
      supported = kind == Kind::View;
      break;
    case ShellInterface::IShellItemArray:
      supported = kind == Kind::ItemArray;
      break;
  }
  // On success the caller gets a second handle with a copy of the object, and both need a release
  // of their own.
  if (!supported) return kE_NOINTERFACE;
  *result = hand_out(it->second);
  return kS_OK;
}

HRESULT ShellViewsModel::query_top_level_browser(const DesktopLock&, ComObject provider, ShellInterface iid,
                                                 ComObject* result) {
  if (!result) return kE_POINTER;
  *result = 0;
  const Object* dispatch = find(provider, Kind::Dispatch);
  if (!dispatch) return kE_INVALIDARG;
  if (iid != ShellInterface::IShellBrowser) return kE_NOINTERFACE;
  *result = hand_out({Kind::Browser, dispatch->entry});
  return kS_OK;
}

HRESULT ShellViewsModel::active_shell_view(const DesktopLock&, ComObject browser, ComObject* view) {
  if (!view) return kE_POINTER;
  *view = 0;
  const Object* found = find(browser, Kind::Browser);
  if (!found) return kE_INVALIDARG;
  *view = hand_out({Kind::View, found->entry});
  return kS_OK;
}

HRESULT ShellViewsModel::view_window(const DesktopLock&, ComObject view, HWND* window) const {
  if (!window) return kE_POINTER;
  *window = 0;
  const Object* found = find(view, Kind::View);
  if (!found) return kE_INVALIDARG;
  *window = entries_[found->entry].windows.view;
  return kS_OK;
}

HRESULT ShellViewsModel::items(const DesktopLock&, ComObject folder_view, UINT svgio, ComObject* items) {
  if (!items) return kE_POINTER;
  *items = 0;
  const Object* found = find(folder_view, Kind::View);
  if (!found) return kE_INVALIDARG;
  // The selection is copied into the array object, so counts and items read from it stay
  // consistent when select runs in between. An empty selection still gives an array, with count 0.
  if (svgio != kSVGIO_SELECTION) return kE_NOTIMPL;
  *items = hand_out({Kind::ItemArray, found->entry, entries_[found->entry].selected});
  return kS_OK;
}

HRESULT ShellViewsModel::item_count(const DesktopLock&, ComObject items, DWORD* count) const {
  if (!count) return kE_POINTER;
  const Object* found = find(items, Kind::ItemArray);
  if (!found) return kE_INVALIDARG;
  *count = static_cast<DWORD>(found->items.size());
  return kS_OK;
}

HRESULT ShellViewsModel::item_at(const DesktopLock&, ComObject items, DWORD index, ComObject* item) {
  if (!item) return kE_POINTER;
  *item = 0;
  const Object* found = find(items, Kind::ItemArray);
  if (!found) return kE_INVALIDARG;
  if (index >= found->items.size()) return kE_INVALIDARG;
  *item = hand_out({Kind::Item, found->entry, {found->items[index]}});
  return kS_OK;
}

HRESULT ShellViewsModel::display_name(const DesktopLock&, ComObject item, std::uint32_t sigdn, LPWSTR* name) {
  if (!name) return kE_POINTER;
  *name = nullptr;
  const Object* found = find(item, Kind::Item);
  if (!found) return kE_INVALIDARG;
  if (sigdn != SIGDN_FILESYSPATH) return kE_NOTIMPL;
  // item_at is the one maker of Item objects and puts exactly one item in each, so front is valid.
  const auto& path = found->items.front().path;
  if (!path) return kE_INVALIDARG;  // a virtual item has no file-system path
  // One unit more than the path for the closing zero, which copy does not write: a path of 4 units
  // takes 5, with the zero at index 4.
  auto* text = new char16_t[path->size() + 1];
  path->copy(text, path->size());
  text[path->size()] = u'\0';
  names_.insert(text);
  *name = text;
  return kS_OK;
}

void ShellViewsModel::free_name(const DesktopLock&, void* memory) {
  if (!memory) return;
  // Taking the pointer out of the set first means that a foreign pointer or a second free panics
  // before delete[] can touch it.
  if (names_.erase(memory) == 0) util::panic("CoTaskMemFree of memory the shell did not allocate");
  delete[] static_cast<char16_t*>(memory);
}

// Each handle stands for one reference, so 0 is the answer every time. An unknown handle is
// counted rather than panicking, which lets a test look at the number afterwards.
ULONG ShellViewsModel::release(const DesktopLock&, ComObject object) {
  if (objects_.erase(object) == 0) ++unbalanced_releases_;
  return 0;
}

}  // namespace ruva::win32::sim
