// The Windows desktop services on the real system (Wine here): the tray icon's window as the shell
// drives it, its menu, balloons for notifications, icons drawn from pixels and the open dialog.
// The shell's callbacks are sent to the area's hidden window as the documented messages, since no
// person clicks here; the end-to-end test clicks the real icon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fw/windows/desktop_backend.hpp"
#include "fw/windows/icon_image.hpp"
#include "fw/windows/notification_area.hpp"
#include "fw/windows/windows_headers.hpp"

using namespace ruva;
using fw::windows::kFirstBalloonIconId;
using fw::windows::kNotifyCallbackMessage;
using fw::windows::kTrayIconId;

namespace {

// Long enough for a loaded machine; reached only when something is broken.
constexpr auto kPatience = std::chrono::seconds(90);

// What handlers on the loop thread saw, for the test thread to wait on.
template <class T>
class Inbox {
 public:
  void add(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
      threads_.push_back(std::this_thread::get_id());
    }
    changed_.notify_all();
  }
  // All items once there are `count`; fails the test when they do not come.
  std::vector<T> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, kPatience, [&] { return items_.size() >= count; }))
        << "only " << items_.size() << " of " << count << " arrived";
    return items_;
  }
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
  std::vector<std::thread::id> threads_;
};

// Whether the shell has the icon: changing nothing of it succeeds only then.
bool icon_exists(HWND window, UINT id) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = id;
  data.uFlags = 0;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

// The shell's callback about icon `id`, as NOTIFYICON_VERSION_4 sends it.
void shell_sends(HWND window, UINT event, UINT id, POINT anchor = {5, 5}) {
  ::SendMessageW(window, kNotifyCallbackMessage, MAKEWPARAM(static_cast<WORD>(anchor.x), static_cast<WORD>(anchor.y)),
                 MAKELPARAM(event, id));
}

class DesktopBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = std::make_shared<std::promise<std::thread::id>>();
    auto loop_thread = started->get_future();
    loop_ =
        std::thread([this, started] { backend_.run([started] { started->set_value(std::this_thread::get_id()); }); });
    loop_thread_ = loop_thread.get();
  }
  void TearDown() override {
    backend_.quit();
    loop_.join();
  }

  // Runs `task` on the loop thread and answers what it answered; also waits for what was posted before.
  template <class Task>
  auto on_loop(Task task) {
    auto job = std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
    auto result = job->get_future();
    backend_.post([job] { (*job)(); });
    if (result.wait_for(kPatience) != std::future_status::ready) {
      // Waiting longer would only hide the hang; the binary's end reports it.
      std::fprintf(stderr, "the loop thread did not finish a task in time\n");
      std::abort();
    }
    return result.get();
  }

  util::Result<void> create_tray(fw::TrayConfig config, fw::TrayItemHandler on_item = {},
                                 fw::TrayIconHandler on_icon = {}) {
    return on_loop([&] { return backend_.create_tray(config, std::move(on_item), std::move(on_icon)); });
  }
  util::Result<void> notify(fw::Notification notification) {
    return on_loop([&] { return backend_.show_notification(notification); });
  }
  HWND area_window() { return backend_.notification_area().window(); }

  fw::windows::DesktopBackend backend_;
  std::thread loop_;
  std::thread::id loop_thread_;
};

fw::TrayConfig tray_config(std::vector<fw::TrayMenuItem> menu = {}, bool menu_on_left_click = false) {
  fw::TrayConfig config;
  config.id = "ruva";
  config.tooltip = "Ruva DI";
  config.menu = std::move(menu);
  config.menu_on_left_click = menu_on_left_click;
  config.image = fw::WindowIcon{std::vector<std::uint8_t>(16 * 16 * 4, 0xC0), 16, 16};
  return config;
}

bool same_event(const fw::TrayIconEvent& a, const fw::TrayIconEvent& b) {
  return a.button == b.button && a.state == b.state && a.kind == b.kind;
}

TEST_F(DesktopBackend, TheShellsPointerMessagesReachTheIconHandlerOnTheLoopThread) {
  Inbox<fw::TrayIconEvent> events;
  ASSERT_TRUE(create_tray(tray_config(), {}, [&](const fw::TrayIconEvent& e) { events.add(e); }));
  HWND window = area_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(icon_exists(window, kTrayIconId));

  using enum fw::MouseButton;
  using enum fw::MouseButtonState;
  using Kind = fw::TrayIconEventKind;
  struct Case {
    UINT message;
    UINT icon;
    std::optional<fw::TrayIconEvent> reported;
  };
  // A left click, a double click and a right click as the shell sends them, then what is no click
  // of ours: the pointer passing, and a click on another icon of the window.
  const Case cases[] = {
      {WM_LBUTTONDOWN, kTrayIconId, fw::TrayIconEvent{Left, Down, Kind::Click}},
      {WM_LBUTTONUP, kTrayIconId, fw::TrayIconEvent{Left, Up, Kind::Click}},
      {NIN_SELECT, kTrayIconId, std::nullopt},
      {WM_LBUTTONDBLCLK, kTrayIconId, fw::TrayIconEvent{Left, Down, Kind::DoubleClick}},
      {WM_LBUTTONUP, kTrayIconId, fw::TrayIconEvent{Left, Up, Kind::Click}},
      {WM_RBUTTONDOWN, kTrayIconId, fw::TrayIconEvent{Right, Down, Kind::Click}},
      {WM_RBUTTONUP, kTrayIconId, fw::TrayIconEvent{Right, Up, Kind::Click}},
      {WM_CONTEXTMENU, kTrayIconId, std::nullopt},
      {WM_MBUTTONUP, kTrayIconId, fw::TrayIconEvent{Middle, Up, Kind::Click}},
      {WM_MOUSEMOVE, kTrayIconId, std::nullopt},
      {WM_LBUTTONUP, kFirstBalloonIconId, std::nullopt},
  };
  std::vector<fw::TrayIconEvent> expected;
  for (const auto& c : cases) {
    shell_sends(window, c.message, c.icon);
    if (c.reported) expected.push_back(*c.reported);
  }
  on_loop([] { return 0; });  // every handler posted before has run

  auto seen = events.items();
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(same_event(seen[i], expected[i])) << "event " << i;
  for (auto thread : events.threads()) EXPECT_EQ(thread, loop_thread_);
}

// The window is top-level, so any program can send it messages of the application's range; those
// carry nothing the area trusts, and it goes on as before.
TEST_F(DesktopBackend, ApplicationMessagesFromElsewhereChangeNothing) {
  Inbox<fw::TrayIconEvent> events;
  ASSERT_TRUE(create_tray(tray_config(), {}, [&](const fw::TrayIconEvent& e) { events.add(e); }));
  HWND window = area_window();
  for (UINT message = WM_APP; message < WM_APP + 32; ++message) {
    if (message != kNotifyCallbackMessage) ::SendMessageW(window, message, 0x1234, 0x5678);
  }
  EXPECT_TRUE(::IsWindow(window));
  EXPECT_TRUE(icon_exists(window, kTrayIconId));
  shell_sends(window, WM_LBUTTONUP, kTrayIconId);
  EXPECT_EQ(events.wait_for(1).size(), 1u);
  EXPECT_TRUE(create_tray(tray_config()));  // tasks still reach the area's thread
}

// The menu opens on WM_CONTEXTMENU (the right click's last message) and on a left click's
// WM_LBUTTONUP only when asked; the right click's WM_RBUTTONUP opens none of its own. Each menu
// is told where it opens, so the order of those that opened shows which click opened them.
class TrayMenu : public DesktopBackend, public ::testing::WithParamInterface<bool> {};

TEST_P(TrayMenu, OpensOnRightClickAndOnLeftClickOnlyWhenAskedAndReportsTheChosenItem) {
  const bool menu_on_left_click = GetParam();
  Inbox<std::string> chosen;
  Inbox<fw::TrayIconEvent> clicks;
  ASSERT_TRUE(create_tray(
      tray_config({{"open", "Open"}, {"save", "Save & quit"}, {"quit", "Quit"}}, menu_on_left_click),
      [&](const std::string& id) { chosen.add(id); }, [&](const fw::TrayIconEvent& e) { clicks.add(e); }));
  HWND window = area_window();
  ASSERT_TRUE(window);

  Inbox<std::pair<LONG, LONG>> opened_at;
  std::vector<std::wstring> texts;  // of the first menu, written before it is reported
  backend_.notification_area().on_menu_opening([&](HWND owner, HMENU menu, POINT anchor) {
    if (opened_at.items().empty()) {
      for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        wchar_t text[64] = {};
        ::GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
        texts.emplace_back(text);
      }
    }
    // The menu's loop reads the keys its thread has queued: the menu at 40 picks its second item,
    // the others are dismissed.
    if (anchor.x == 40) {
      for (WPARAM key : {VK_DOWN, VK_DOWN, VK_RETURN}) ::PostMessageW(owner, WM_KEYDOWN, key, 0);
    } else {
      ::PostMessageW(owner, WM_KEYDOWN, VK_ESCAPE, 0);
    }
    opened_at.add({anchor.x, anchor.y});
  });

  // One menu at a time: the next click comes once the menu before has its key queued, so that it
  // closes before the next one opens (a request that arrives while one is open is dropped).
  std::size_t menus = 0;
  shell_sends(window, WM_LBUTTONUP, kTrayIconId, {10, 10});
  if (menu_on_left_click) opened_at.wait_for(++menus);
  shell_sends(window, WM_RBUTTONUP, kTrayIconId, {30, 30});
  shell_sends(window, WM_CONTEXTMENU, kTrayIconId, {20, 20});
  opened_at.wait_for(++menus);
  shell_sends(window, WM_CONTEXTMENU, kTrayIconId, {40, 40});

  ASSERT_EQ(chosen.wait_for(1), std::vector<std::string>{"save"});
  EXPECT_EQ(chosen.threads().at(0), loop_thread_);
  using Anchors = std::vector<std::pair<LONG, LONG>>;
  const Anchors expected = menu_on_left_click ? Anchors{{10, 10}, {20, 20}, {40, 40}} : Anchors{{20, 20}, {40, 40}};
  EXPECT_EQ(opened_at.items(), expected);
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"Open", L"Save && quit", L"Quit"}));
  // The left and the right click are reported either way.
  EXPECT_EQ(clicks.items().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(MenuOnLeftClick, TrayMenu, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Yes" : "No"; });

TEST_F(DesktopBackend, ANewTaskbarGetsTheTrayIconAgain) {
  ASSERT_TRUE(create_tray(tray_config()));
  HWND window = area_window();
  // The taskbar went, and with it the icon.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = kTrayIconId;
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(icon_exists(window, kTrayIconId));

  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(icon_exists(window, kTrayIconId));
}

// Wine also drops the icons of a window that goes, so this sees the end state, not which call
// removed them; a thread or a window left behind shows.
TEST(DesktopBackendLifetime, TheWindowAndItsIconsGoWithTheBackend) {
  HWND window = nullptr;
  {
    fw::windows::DesktopBackend backend;  // before its loop runs, the building thread may call it
    ASSERT_TRUE(backend.create_tray(tray_config(), {}, {}));
    ASSERT_TRUE(backend.show_notification(fw::Notification{"Ruva DI", "Saved", "", [] {}}));
    window = backend.notification_area().window();
    ASSERT_TRUE(icon_exists(window, kTrayIconId));
  }
  EXPECT_FALSE(::IsWindow(window));
  EXPECT_FALSE(icon_exists(window, kTrayIconId));
}

TEST_F(DesktopBackend, ATrayConfigurationThatCannotBeShownFailsWithItsReason) {
  struct Case {
    const char* name;
    std::function<void(fw::TrayConfig&)> spoil;
    const char* reason;
  };
  const Case cases[] = {
      {"short image", [](fw::TrayConfig& c) { c.image->rgba.resize(10); }, "the tray image cannot be shown"},
      {"empty image", [](fw::TrayConfig& c) { *c.image = fw::WindowIcon{}; }, "the icon image is empty"},
      {"tooltip", [](fw::TrayConfig& c) { c.tooltip = "Ruva \xC3"; }, "the tray tooltip is not valid UTF-8"},
      {"menu text",
       [](fw::TrayConfig& c) {
         c.menu = {{"quit", "\xFF"}};
       },
       "the tray menu text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto config = tray_config();
    c.spoil(config);
    auto made = create_tray(config);
    ASSERT_FALSE(made) << c.name;
    EXPECT_NE(made.error().find(c.reason), std::string::npos) << c.name << ": " << made.error();
  }
  // None left an icon behind, and a good one still goes in.
  EXPECT_TRUE(!area_window() || !icon_exists(area_window(), kTrayIconId));
  EXPECT_TRUE(create_tray(tray_config()));
}

TEST(NotifyText, IsCutToItsFieldAtAWholeCharacter) {
  struct Case {
    std::u16string text;
    std::size_t field;
    std::u16string kept;
  };
  const std::u16string face = u"\U0001F600";  // two UTF-16 units
  const Case cases[] = {
      {u"", 4, u""},
      {u"abc", 4, u"abc"},       // exactly fills the field with its NUL
      {u"abcd", 4, u"abc"},      // one unit too many
      {u"ab" + face, 4, u"ab"},  // the pair would leave no room for the NUL
      {u"a" + face + u"b", 4, u"a" + face},
      {u"a" + face, 3, u"a"},  // the high half alone would fit
  };
  for (const auto& c : cases) {
    std::vector<wchar_t> field(c.field, L'#');
    fw::windows::copy_fitted(c.text, field);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(field.data())), c.kept);
  }
  // The shell's own fields: a tooltip longer than its 128 units keeps 127 and the NUL.
  NOTIFYICONDATAW data{};
  fw::windows::copy_fitted(std::u16string(300, u'x'), data.szTip);
  EXPECT_EQ(std::wstring(data.szTip).size(), 127u);
}

TEST(IconImage, KeepsEveryPixelWithItsAlpha) {
  // 3×2, rows top to bottom, each pixel another colour and opacity.
  const std::vector<std::uint8_t> rgba = {
      255, 0,  0,  255, 0,  255, 0,  128, 0,  0,  255, 255,  //
      10,  20, 30, 200, 40, 50,  60, 255, 70, 80, 90,  255,  //
  };
  auto icon = fw::windows::icon_from_pixels(fw::WindowIcon{rgba, 3, 2});
  ASSERT_TRUE(icon) << icon.error();
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(icon->get(), &info));
  EXPECT_TRUE(info.fIcon);
  BITMAP color{};
  ASSERT_TRUE(::GetObjectW(info.hbmColor, sizeof(color), &color));
  EXPECT_EQ(color.bmWidth, 3);
  EXPECT_EQ(color.bmHeight, 2);

  BITMAPINFO request{};
  request.bmiHeader.biSize = sizeof(request.bmiHeader);
  request.bmiHeader.biWidth = 3;
  request.bmiHeader.biHeight = -2;
  request.bmiHeader.biPlanes = 1;
  request.bmiHeader.biBitCount = 32;
  request.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(3 * 2 * 4);
  HDC screen = ::GetDC(nullptr);
  EXPECT_EQ(::GetDIBits(screen, info.hbmColor, 0, 2, bgra.data(), &request, DIB_RGB_COLORS), 2);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(bgra[i * 4 + 0], rgba[i * 4 + 2]) << "pixel " << i;
    EXPECT_EQ(bgra[i * 4 + 1], rgba[i * 4 + 1]) << "pixel " << i;
    EXPECT_EQ(bgra[i * 4 + 2], rgba[i * 4 + 0]) << "pixel " << i;
    EXPECT_EQ(bgra[i * 4 + 3], rgba[i * 4 + 3]) << "pixel " << i;
  }
}

TEST(IconImage, RefusesPixelsThatDoNotMakeAnIcon) {
  struct Case {
    fw::WindowIcon image;
    const char* reason;
  };
  const Case cases[] = {
      {fw::WindowIcon{{}, 0, 0}, "empty"},
      {fw::WindowIcon{std::vector<std::uint8_t>(4 * 4 * 4 - 1), 4, 4}, "63 bytes; 4x4 RGBA pixels take 64"},
      {fw::WindowIcon{std::vector<std::uint8_t>(4 * 4 * 4 + 4), 4, 4}, "68 bytes"},
      {fw::WindowIcon{std::vector<std::uint8_t>(257 * 4), 257, 1}, "at most 256x256"},
  };
  for (const auto& c : cases) {
    auto icon = fw::windows::icon_from_pixels(c.image);
    ASSERT_FALSE(icon) << c.reason;
    EXPECT_NE(icon.error().find(c.reason), std::string::npos) << icon.error();
  }
}

TEST_F(DesktopBackend, ABalloonOnTheTrayIconRunsItsHandlerOnTheLoopThreadWhenClicked) {
  ASSERT_TRUE(create_tray(tray_config()));
  HWND window = area_window();
  Inbox<int> clicks;
  ASSERT_TRUE(notify(fw::Notification{"Ruva DI", "Transcript ready", "3 pages", [&] { clicks.add(1); }}));
  EXPECT_FALSE(icon_exists(window, kFirstBalloonIconId));  // no icon of its own

  shell_sends(window, NIN_BALLOONUSERCLICK, kTrayIconId);
  shell_sends(window, NIN_BALLOONUSERCLICK, kTrayIconId);  // the balloon is gone: nothing more runs
  on_loop([] { return 0; });
  EXPECT_EQ(clicks.items().size(), 1u);
  EXPECT_EQ(clicks.threads().at(0), loop_thread_);
  EXPECT_TRUE(icon_exists(window, kTrayIconId));  // the tray icon stays
}

// Without a tray icon the balloon brings an icon of its own, which goes when the balloon goes:
// clicked, timed out or hidden.
TEST_F(DesktopBackend, ABalloonWithoutATrayIconHasAnIconOfItsOwnThatGoesWithIt) {
  struct Case {
    UINT end;
    bool runs;
  };
  UINT icon = kFirstBalloonIconId;
  for (auto c : {Case{NIN_BALLOONUSERCLICK, true}, Case{NIN_BALLOONTIMEOUT, false}, Case{NIN_BALLOONHIDE, false}}) {
    Inbox<int> clicks;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    ASSERT_TRUE(notify(fw::Notification{"Ruva DI", "Saved", "", [&clicks, held = std::move(held)] { clicks.add(1); }}));
    HWND window = area_window();
    ASSERT_TRUE(icon_exists(window, icon)) << c.end;
    EXPECT_FALSE(icon_exists(window, kTrayIconId));

    shell_sends(window, c.end, icon);
    shell_sends(window, NIN_BALLOONUSERCLICK, icon);  // news of a balloon that is gone
    on_loop([] { return 0; });
    EXPECT_FALSE(icon_exists(window, icon)) << c.end;
    EXPECT_EQ(clicks.items().size(), c.runs ? 1u : 0u) << c.end;
    EXPECT_TRUE(watch.expired()) << c.end << ": the handler and what it holds are released";
    ++icon;
  }
}

TEST_F(DesktopBackend, ANewerBalloonReplacesTheOlderWhoseHandlerIsDropped) {
  Inbox<std::string> clicks;
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> older_holds = held;
  ASSERT_TRUE(
      notify(fw::Notification{"Ruva DI", "First", "", [&clicks, held = std::move(held)] { clicks.add("first"); }}));
  ASSERT_TRUE(notify(fw::Notification{"Ruva DI", "Second", "", [&clicks] { clicks.add("second"); }}));
  HWND window = area_window();
  EXPECT_FALSE(icon_exists(window, kFirstBalloonIconId));
  EXPECT_TRUE(icon_exists(window, kFirstBalloonIconId + 1));

  // Late news of the first balloon changes nothing for the second.
  shell_sends(window, NIN_BALLOONTIMEOUT, kFirstBalloonIconId);
  shell_sends(window, NIN_BALLOONUSERCLICK, kFirstBalloonIconId);
  shell_sends(window, NIN_BALLOONUSERCLICK, kFirstBalloonIconId + 1);
  on_loop([] { return 0; });
  EXPECT_EQ(clicks.items(), std::vector<std::string>{"second"});
  EXPECT_TRUE(older_holds.expired());
}

TEST_F(DesktopBackend, ANotificationThatCannotBeShownFailsWithItsReasonAndShowsNothing) {
  auto shown = notify(fw::Notification{"Ruva DI", "Broken \xE2\x82", "", [] {}});
  ASSERT_FALSE(shown);
  EXPECT_NE(shown.error().find("the notification title is not valid UTF-8"), std::string::npos) << shown.error();
  EXPECT_TRUE(!area_window() || !icon_exists(area_window(), kFirstBalloonIconId));
}

// Plays the user of the next open dialog of this process. Wine reports no event once a dialog
// waits for the user, so the watch runs on the dialog's own thread: an in-context window-event
// hook sees the dialog created, and a hook on that thread's window procedures sees WM_INITDIALOG
// return. What `act` then posts waits behind everything the dialog queued while it was built.
class DialogWatcher {
 public:
  using Act = std::function<void(HWND dialog)>;

  explicit DialogWatcher(Act act) : act_(std::move(act)) {
    active_ = this;
    event_hook_ = ::SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_CREATE, ::GetModuleHandleW(nullptr),
                                    &DialogWatcher::on_created, ::GetCurrentProcessId(), 0, WINEVENT_INCONTEXT);
    EXPECT_TRUE(event_hook_);
  }
  ~DialogWatcher() {
    if (event_hook_) ::UnhookWinEvent(event_hook_);
    if (HHOOK hook = procedure_hook_.exchange(nullptr)) ::UnhookWindowsHookEx(hook);
    active_ = nullptr;
  }
  bool saw_a_dialog() const { return dialog_.load() != nullptr; }

 private:
  static bool is_dialog(HWND window) {
    wchar_t name[16] = {};
    return ::GetClassNameW(window, name, 16) && std::wstring(name) == L"#32770";
  }
  // On the thread that creates the window.
  static void CALLBACK on_created(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG, DWORD, DWORD) {
    auto* self = active_.load();
    if (!self || object != OBJID_WINDOW || self->dialog_.load() || !is_dialog(window)) return;
    self->dialog_.store(window);
    self->procedure_hook_.store(
        ::SetWindowsHookExW(WH_CALLWNDPROCRET, &DialogWatcher::after_procedure, nullptr, ::GetCurrentThreadId()));
  }
  // On the dialog's thread, after each of its window procedures returned.
  static LRESULT CALLBACK after_procedure(int code, WPARAM wparam, LPARAM lparam) {
    auto* self = active_.load();
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lparam);
    if (code == HC_ACTION && self && call->message == WM_INITDIALOG && call->hwnd == self->dialog_.load()) {
      if (HHOOK hook = self->procedure_hook_.exchange(nullptr)) ::UnhookWindowsHookEx(hook);
      self->act_(call->hwnd);
    }
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
  }

  static inline std::atomic<DialogWatcher*> active_ = nullptr;
  Act act_;
  HWINEVENTHOOK event_hook_ = nullptr;
  std::atomic<HHOOK> procedure_hook_ = nullptr;
  std::atomic<HWND> dialog_ = nullptr;
};

// The user dismisses the dialog.
void cancels(HWND dialog) { ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); }

// The user types `path` into the dialog's name box (its first edit box) and presses Open.
DialogWatcher::Act types(std::wstring path) {
  return [path = std::move(path)](HWND dialog) {
    HWND box = nullptr;
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM found) -> BOOL {
          wchar_t name[16] = {};
          if (!::GetClassNameW(child, name, 16) || std::wstring(name) != L"Edit") return TRUE;
          *reinterpret_cast<HWND*>(found) = child;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&box));
    EXPECT_TRUE(box) << "the dialog has no name box";
    for (wchar_t unit : path) ::PostMessageW(box, WM_CHAR, unit, 0);
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  };
}

class OpenDialog : public DesktopBackend {
 protected:
  util::Result<fw::PickedPaths> pick(const fw::PickOptions& options) {
    return on_loop([&] { return backend_.pick_paths(options); });
  }
};

// The dialog shows the title and the file types it was given; the user dismisses it.
TEST_F(OpenDialog, CancelledAnswersNothing) {
  std::wstring title;
  std::vector<std::wstring> types;
  DialogWatcher user([&](HWND dialog) {
    wchar_t text[128] = {};
    ::GetWindowTextW(dialog, text, 128);
    title = text;
    // The type list: the one combo box of the dialog.
    HWND list = ::FindWindowExW(dialog, nullptr, L"ComboBox", nullptr);
    for (LRESULT i = 0, n = list ? ::SendMessageW(list, CB_GETCOUNT, 0, 0) : 0; i < n; ++i) {
      std::wstring item(::SendMessageW(list, CB_GETLBTEXTLEN, i, 0), L'\0');
      ::SendMessageW(list, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()));
      types.push_back(item);
    }
    cancels(dialog);
  });
  auto picked = pick(
      fw::PickOptions{"Anhang w\u00e4hlen", false, false, {{"Images", {"*.png", "*.jpg"}}, {"Every file", {"*.*"}}}});
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_FALSE(picked->has_value());
  EXPECT_EQ(title, L"Anhang w\u00e4hlen");
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].rfind(L"Images", 0), 0u)
      << "the first type shows as " << std::string(types[0].begin(), types[0].end());
  EXPECT_EQ(types[1].rfind(L"Every file", 0), 0u);
}

// Files and a folder whose names are not ASCII come back as UTF-8 paths of the file system, for
// each kind of dialog; a dialog for several files answers every file chosen.
TEST_F(OpenDialog, TheChosenPathsComeBackAsUtf8) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / fs::path(u8"ruva-dialog-\u00e9t\u00e9");
  fs::create_directories(folder);
  const fs::path file = folder / fs::path(u8"\u00fcber \u65e5\u672c.png");
  const fs::path other = folder / fs::path(u8"\U0001F600.png");
  std::ofstream(file) << "x";
  std::ofstream(other) << "y";
  auto quoted = [](const fs::path& path) { return L"\"" + path.wstring() + L"\""; };
  struct Case {
    fw::PickOptions options;
    std::wstring typed;
    std::vector<fs::path> chosen;
  };
  const Case cases[] = {
      {fw::PickOptions{"", false, false, {{"Images", {"*.png"}}}}, file.wstring(), {file}},
      {fw::PickOptions{"", false, true, {}}, quoted(file) + L" " + quoted(other), {file, other}},
      {fw::PickOptions{"Choose a folder", true, false, {}}, folder.wstring(), {folder}},
  };
  for (const auto& c : cases) {
    DialogWatcher user(types(c.typed));
    auto picked = pick(c.options);
    ASSERT_TRUE(picked) << picked.error();
    ASSERT_TRUE(picked->has_value());
    ASSERT_EQ((*picked)->size(), c.chosen.size());
    for (std::size_t i = 0; i < c.chosen.size(); ++i) {
      const auto& text = (**picked)[i];
      const fs::path path(std::u8string(text.begin(), text.end()));
      EXPECT_TRUE(fs::equivalent(path, c.chosen[i])) << text;
      EXPECT_EQ(path.filename(), c.chosen[i].filename()) << text;
    }
  }
  fs::remove_all(folder);
}

TEST_F(OpenDialog, OptionsThatCannotBeShownFailBeforeAnyDialog) {
  struct Case {
    fw::PickOptions options;
    const char* reason;
  };
  const Case cases[] = {
      {fw::PickOptions{"", false, false, {{"Nothing", {}}}}, "the file filter \"Nothing\" has no patterns"},
      {fw::PickOptions{"Pick \xC0", false, false, {}}, "the dialog title is not valid UTF-8"},
      {fw::PickOptions{"", false, false, {{"Bilder \xE9", {"*.png"}}}}, "the file filter name is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    DialogWatcher watch(cancels);
    auto picked = pick(c.options);
    EXPECT_FALSE(watch.saw_a_dialog()) << c.reason;
    ASSERT_FALSE(picked) << c.reason;
    EXPECT_EQ(picked.error().find(c.reason), 0u) << picked.error();
  }
}

}  // namespace
