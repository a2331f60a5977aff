// The shell's open folder views as the file selection reads them through COM: the ShellWindows
// collection, each entry's active view and its window, the desktop's view, and the selected
// items' file-system paths.
#include <string>
#include <thread>

#include "com_rig.hpp"
#include "conformance.hpp"
#include "shell_views_rig.hpp"

namespace ruva::conformance {
namespace {

using ShellViewsConformance = ConformanceTest;
using win32::ComObject;
using win32::ShellInterface;

// Runs `body` on a thread of its own inside a single-threaded apartment, as the selection's
// worker does.
template <class Body>
void in_apartment(win32::Api& os, Body body) {
  std::thread([&] {
    ASSERT_EQ(os.CoInitializeEx(nullptr, win32::kCOINIT_APARTMENTTHREADED), win32::kS_OK);
    body();
    os.CoUninitialize();
  }).join();
}

// One shell object, released when it goes.
class Object {
 public:
  explicit Object(win32::Api& os) : os_(os) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  ~Object() {
    if (object_) os_.ShellObject_Release(object_);
  }
  ComObject* out() { return &object_; }
  ComObject get() const { return object_; }

 private:
  win32::Api& os_;
  ComObject object_ = 0;
};

// FindWindowSW's window handle, as LongToHandle widens it.
HWND as_window(LONG handle) { return static_cast<HWND>(static_cast<std::intptr_t>(handle)); }

// An entry's active view's window: IServiceProvider::QueryService(SID_STopLevelBrowser,
// IID_IShellBrowser), IShellBrowser::QueryActiveShellView, then IOleWindow::GetWindow.
HWND view_window(win32::Api& os, ComObject dispatch) {
  Object provider(os), browser(os), view(os);
  EXPECT_EQ(os.IUnknown_QueryInterface(dispatch, ShellInterface::IServiceProvider, provider.out()), win32::kS_OK);
  if (!provider.get()) return 0;
  EXPECT_EQ(
      os.IServiceProvider_QueryService_TopLevelBrowser(provider.get(), ShellInterface::IShellBrowser, browser.out()),
      win32::kS_OK);
  if (!browser.get()) return 0;
  EXPECT_EQ(os.IShellBrowser_QueryActiveShellView(browser.get(), view.out()), win32::kS_OK);
  if (!view.get()) return 0;
  HWND window = 0;
  EXPECT_EQ(os.IShellView_GetWindow(view.get(), &window), win32::kS_OK);
  return window;
}

// CoCreateInstance: CO_E_NOTINITIALIZED when "CoInitialize has not been called" on the thread,
// unless the process has an MTA, which such a thread then belongs to implicitly (CoGetApartmentType's
// APTTYPEQUALIFIER_IMPLICIT_MTA). (Its success inside an apartment is part of the tests below.)
TEST_F(ShellViewsConformance, ShellWindowsNeedsAnApartment) {
  const bool implicit_mta = process_has_mta();
  std::thread([&] {
    ComObject none = 0;
    HRESULT hr = os().CoCreateInstance_ShellWindows(&none);
    if (implicit_mta) {
      EXPECT_NE(hr, win32::kCO_E_NOTINITIALIZED);
    } else {
      EXPECT_EQ(hr, win32::kCO_E_NOTINITIALIZED);
      EXPECT_EQ(none, 0u);
    }
  }).join();
}

// IShellWindows lists the shell's folder windows; the desktop is not one of its entries but is
// found with FindWindowSW(SWC_DESKTOP, SWFO_NEEDDISPATCH), which answers the desktop's window
// (the shell's Progman, or the WorkerW behind it) and its dispatch, whose active view is a
// child of that window.
TEST_F(ShellViewsConformance, TheDesktopIsFoundButNotCounted) {
  SIMWIN_ONLY_UNDER_WINE(
      "Wine runs no shell desktop window, its ShellWindows answers get_Count with E_NOTIMPL, and the class "
      "is registered only once its explorer has started");
  HWND desktop = shell_rig::desktop();
  ASSERT_NE(desktop, 0u);
  in_apartment(os(), [&] {
    Object shell_windows(os());
    ASSERT_EQ(os().CoCreateInstance_ShellWindows(shell_windows.out()), win32::kS_OK);
    LONG count = -1;
    ASSERT_EQ(os().IShellWindows_get_Count(shell_windows.get(), &count), win32::kS_OK);
    EXPECT_DOCUMENTED(count == 0, "shell_views.count");

    Object dispatch(os());
    LONG found = 0;
    HRESULT hr = os().IShellWindows_FindWindowSW(shell_windows.get(), win32::kSWC_DESKTOP, win32::kSWFO_NEEDDISPATCH,
                                                 &found, dispatch.out());
    ASSERT_EQ(hr, win32::kS_OK);
    ASSERT_NE(dispatch.get(), 0u);
    std::u16string class_name;
    os().GetClassNameW(as_window(found), class_name, 256);
    EXPECT_TRUE(class_name == u"Progman" || class_name == u"WorkerW")
        << std::string(class_name.begin(), class_name.end());
    HWND view = view_window(os(), dispatch.get());
    EXPECT_DOCUMENTED(view != 0 && os().GetAncestor(view, win32::kGA_ROOT) == as_window(found) &&
                          os().IsChild(as_window(found), view),
                      "shell_views.desktop_view_window");
  });
}

// A folder window is one entry: Item(VT_I4 index) answers its dispatch, and S_FALSE with none
// past the end; its view's window has the folder window as root; IFolderView::Items(SVGIO_SELECTION)
// holds the selected items, and IShellItem::GetDisplayName(SIGDN_FILESYSPATH) gives each one's
// path, freed with CoTaskMemFree.
TEST_F(ShellViewsConformance, AFolderWindowIsOneEntryWithItsSelection) {
  SIMWIN_ONLY_UNDER_WINE("Wine registers no ShellWindows class and runs no Explorer");
  std::u16string path;
  HWND folder = shell_rig::open_folder_with_selection(path);
  ASSERT_NE(folder, 0u);
  in_apartment(os(), [&] {
    Object shell_windows(os());
    ASSERT_EQ(os().CoCreateInstance_ShellWindows(shell_windows.out()), win32::kS_OK);
    LONG count = 0;
    ASSERT_EQ(os().IShellWindows_get_Count(shell_windows.get(), &count), win32::kS_OK);
    ASSERT_EQ(count, 1);
    Object past_end(os());
    EXPECT_EQ(os().IShellWindows_Item(shell_windows.get(), count, past_end.out()), win32::kS_FALSE);
    EXPECT_EQ(past_end.get(), 0u);

    Object dispatch(os());
    ASSERT_EQ(os().IShellWindows_Item(shell_windows.get(), 0, dispatch.out()), win32::kS_OK);
    HWND view = view_window(os(), dispatch.get());
    EXPECT_EQ(os().GetAncestor(view, win32::kGA_ROOT), folder);

    Object provider(os()), browser(os()), shell_view(os()), folder_view(os()), items(os()), item(os());
    ASSERT_EQ(os().IUnknown_QueryInterface(dispatch.get(), ShellInterface::IServiceProvider, provider.out()),
              win32::kS_OK);
    ASSERT_EQ(os().IServiceProvider_QueryService_TopLevelBrowser(provider.get(), ShellInterface::IShellBrowser,
                                                                 browser.out()),
              win32::kS_OK);
    ASSERT_EQ(os().IShellBrowser_QueryActiveShellView(browser.get(), shell_view.out()), win32::kS_OK);
    ASSERT_EQ(os().IUnknown_QueryInterface(shell_view.get(), ShellInterface::IFolderView, folder_view.out()),
              win32::kS_OK);
    ASSERT_EQ(os().IFolderView_Items(folder_view.get(), win32::kSVGIO_SELECTION, items.out()), win32::kS_OK);
    DWORD selected = 0;
    ASSERT_EQ(os().IShellItemArray_GetCount(items.get(), &selected), win32::kS_OK);
    ASSERT_EQ(selected, 1u);
    ASSERT_EQ(os().IShellItemArray_GetItemAt(items.get(), 0, item.out()), win32::kS_OK);
    win32::LPWSTR name = nullptr;
    ASSERT_EQ(os().IShellItem_GetDisplayName(item.get(), win32::SIGDN_FILESYSPATH, &name), win32::kS_OK);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), path);
    os().CoTaskMemFree(name);
  });
  shell_rig::close_folder(folder, path);
}

}  // namespace
}  // namespace ruva::conformance
