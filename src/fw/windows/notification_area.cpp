#include "fw/windows/notification_area.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "fw/windows/icon_image.hpp"
#include "util/utf.hpp"

namespace ruva::fw::windows {

namespace {

constexpr wchar_t kWindowClass[] = L"RuvaNotificationArea";
// The area's own messages: run the tasks other threads queued, open the tray menu once the
// shell's callback has returned, end the thread. The window is top-level, so other programs can
// send these too: none carries anything the area would trust.
constexpr UINT kRunTasks = WM_APP + 2;
constexpr UINT kShowMenu = WM_APP + 3;
constexpr UINT kQuit = WM_APP + 4;
// The ids a balloon's own icon takes, so that HIWORD(lParam) holds them.
constexpr UINT kLastBalloonIconId = 0x7FFF;

bool window_class_registered(WNDPROC procedure) {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [procedure] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    registered = ::RegisterClassExW(&window_class) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  });
  return registered;
}

// The system's shared application icon (never destroyed); IDI_APPLICATION is an integer id, the
// same for both character sets.
HICON stock_icon() { return ::LoadIconW(nullptr, reinterpret_cast<const wchar_t*>(IDI_APPLICATION)); }

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

util::Result<std::u16string> utf16_of(std::string_view text, std::string_view what) {
  auto converted = util::utf8_to_utf16(text);
  if (!converted) return util::fail(fmt::format("the {} is not valid UTF-8: {}", what, converted.error()));
  return std::move(*converted);
}

NOTIFYICONDATAW icon_data(HWND window, UINT id) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = id;
  return data;
}

// Adds an icon that reports with NOTIFYICON_VERSION_4, whose messages the window decodes.
bool add_icon(HWND window, UINT id, HICON icon, const std::u16string& tooltip) {
  auto data = icon_data(window, id);
  // With version 4 the shell shows the standard tooltip only when asked to.
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kNotifyCallbackMessage;
  data.hIcon = icon;
  copy_fitted(tooltip, data.szTip);
  if (!::Shell_NotifyIconW(NIM_ADD, &data)) return false;
  data.uVersion = NOTIFYICON_VERSION_4;
  if (::Shell_NotifyIconW(NIM_SETVERSION, &data)) return true;
  ::Shell_NotifyIconW(NIM_DELETE, &data);
  return false;
}

bool show_info(HWND window, UINT id, const std::u16string& title, const std::u16string& body) {
  auto data = icon_data(window, id);
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_INFO;
  copy_fitted(title, data.szInfoTitle);
  // An empty text would remove the balloon instead of showing one.
  copy_fitted(body.empty() ? u" " : body, data.szInfo);
  return ::Shell_NotifyIconW(NIM_MODIFY, &data);
}

void delete_icon(HWND window, UINT id) {
  auto data = icon_data(window, id);
  ::Shell_NotifyIconW(NIM_DELETE, &data);  // an icon already gone (the taskbar restarted) is no loss
}

std::u16string menu_text(std::u16string text) {
  // Menu items read '&' as the mark of a mnemonic; the framework's texts mean it literally.
  for (std::size_t at = 0; (at = text.find(u'&', at)) != std::u16string::npos; at += 2) text.insert(at, 1, u'&');
  return text;
}

POINT anchor_of(WPARAM wparam) { return POINT{static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam))}; }

}  // namespace

void copy_fitted(std::u16string_view text, std::span<wchar_t> field) {
  if (field.empty()) return;
  std::size_t units = std::min(text.size(), field.size() - 1);
  // A high surrogate as the last unit kept would be half a character.
  if (units < text.size() && units > 0 && text[units - 1] >= 0xD800 && text[units - 1] <= 0xDBFF) --units;
  std::copy_n(text.begin(), units, field.begin());
  field[units] = L'\0';
}

struct NotificationArea::Icons {
  struct Tray {
    bool added = false;
    OwnedIcon own_icon;  // drawn from the configuration's image
    HICON icon = nullptr;
    std::u16string tooltip;
    std::vector<std::string> item_ids;
    std::vector<std::u16string> item_texts;
    bool menu_on_left_click = true;
    TrayItemHandler on_item;
    TrayIconHandler on_icon;
  };
  std::optional<Tray> tray;
  // The icon that carries the balloon showing (0: none), and the balloon's own icon when it has one.
  UINT balloon_on = 0;
  UINT balloon_icon = 0;
  UINT next_balloon_icon = kFirstBalloonIconId;
  NotificationActivated on_balloon_click;
  bool menu_open = false;
  bool quitting = false;
};

NotificationArea::NotificationArea(Post post) : post_(std::move(post)), icons_(std::make_unique<Icons>()) {}

NotificationArea::~NotificationArea() {
  if (!thread_.joinable()) return;
  stopping_.store(true);
  HWND window = this->window();
  if (!window || !::PostMessageW(window, kQuit, 0, 0)) {
    // A full queue or a window already gone: end the loop directly.
    ::PostThreadMessageW(thread_id_.load(), WM_QUIT, 0, 0);
  }
  thread_.join();
}

HWND NotificationArea::window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

void NotificationArea::on_menu_opening(MenuOpening hook) {
  std::lock_guard lock(mutex_);
  menu_opening_ = std::move(hook);
}

util::Result<void> NotificationArea::start() {
  if (window()) return {};
  if (thread_.joinable()) thread_.join();  // an earlier start that failed
  if (!taskbar_created_) {
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    if (!taskbar_created_)
      return util::fail(
          fmt::format("the taskbar's restart message could not be registered (error {})", ::GetLastError()));
  }
  auto started = std::make_shared<std::promise<util::Result<HWND>>>();
  auto result = started->get_future();
  thread_ = std::thread([this, started] { run_thread(started); });
  auto window = result.get();
  if (!window) {
    thread_.join();
    return util::fail(window.error());
  }
  return {};
}

void NotificationArea::run_thread(std::shared_ptr<std::promise<util::Result<HWND>>> started) {
  if (!window_class_registered(&NotificationArea::window_procedure)) {
    started->set_value(util::fail(
        fmt::format("the notification area's window class could not be registered (error {})", ::GetLastError())));
    return;
  }
  // A hidden top-level window, not a message-only one: only top-level windows hear the broadcast
  // of a new taskbar.
  HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  ::GetModuleHandleW(nullptr), nullptr);
  if (!window) {
    started->set_value(
        util::fail(fmt::format("the notification area's window could not be made (error {})", ::GetLastError())));
    return;
  }
  // Until this is set, the few messages of the window's creation get the default handling.
  ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  thread_id_.store(::GetCurrentThreadId());
  // An elevated process hears the broadcast only when it lets it through; elsewhere a refusal
  // changes nothing.
  ::ChangeWindowMessageFilterEx(window, taskbar_created_, MSGFLT_ALLOW, nullptr);
  {
    std::lock_guard lock(mutex_);
    window_ = window;
  }
  started->set_value(window);
  started.reset();

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
  }
  if (icons_->tray && icons_->tray->added) delete_icon(window, kTrayIconId);
  if (icons_->balloon_icon) delete_icon(window, icons_->balloon_icon);
  icons_ = std::make_unique<Icons>();  // the icons' images and the handlers go with the thread
  ::DestroyWindow(window);
}

LRESULT CALLBACK NotificationArea::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* area = reinterpret_cast<NotificationArea*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (area) return area->handle(window, message, wparam, lparam);
  return ::DefWindowProcW(window, message, wparam, lparam);
}

util::Result<void> NotificationArea::run_on_area_thread(const std::function<util::Result<void>()>& task) {
  RUVA_TRY(start());
  std::optional<util::Result<void>> outcome;
  auto job = std::make_shared<std::function<void()>>([&] { outcome = task(); });
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(job);
  }
  // Sent, not posted: the caller waits, and the area's thread takes it even inside the menu's loop.
  // The message only says that tasks wait: one sent by another program runs nothing of its own.
  ::SendMessageW(window(), kRunTasks, 0, 0);
  {
    std::lock_guard lock(mutex_);
    std::erase(tasks_, job);  // still there when the thread had ended
  }
  if (!outcome) return util::fail("the notification area has stopped");
  return std::move(*outcome);
}

LRESULT NotificationArea::handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kNotifyCallbackMessage) {
    on_icon_callback(LOWORD(lparam), HIWORD(lparam), anchor_of(wparam));
    return 0;
  }
  if (message == kRunTasks) {
    for (;;) {
      std::shared_ptr<std::function<void()>> job;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) break;
        job = std::move(tasks_.front());
        tasks_.pop_front();
      }
      (*job)();
    }
    return 0;
  }
  if (message == kShowMenu) {
    show_menu(anchor_of(wparam));
    return 0;
  }
  if (message == kQuit && stopping_.load()) {
    icons_->quitting = true;
    if (icons_->menu_open) ::EndMenu();
    ::PostQuitMessage(0);
    return 0;
  }
  if (message == taskbar_created_) {
    add_again();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void NotificationArea::on_icon_callback(UINT event, UINT icon_id, POINT anchor) {
  switch (event) {
    case NIN_BALLOONUSERCLICK:
      end_balloon(icon_id, true);
      return;
    case NIN_BALLOONTIMEOUT:
    case NIN_BALLOONHIDE:
      end_balloon(icon_id, false);
      return;
    default:
      break;
  }
  if (icon_id != kTrayIconId || !icons_->tray) return;
  auto& tray = *icons_->tray;
  auto report = [&](MouseButton button, MouseButtonState state, TrayIconEventKind kind) {
    if (tray.on_icon) post_([on_icon = tray.on_icon, event = TrayIconEvent{button, state, kind}] { on_icon(event); });
  };
  // A menu opens once the shell's call has returned: the shell is not kept waiting while it is open.
  auto open_menu = [&] {
    ::PostMessageW(window(), kShowMenu, MAKEWPARAM(static_cast<WORD>(anchor.x), static_cast<WORD>(anchor.y)), 0);
  };
  // The pointer's messages and what each reports; the second press of a double click is its own.
  struct PointerMessage {
    UINT message;
    MouseButton button;
    MouseButtonState state;
    TrayIconEventKind kind;
  };
  using enum MouseButton;
  using enum MouseButtonState;
  static constexpr PointerMessage kPointerMessages[] = {
      {WM_LBUTTONDOWN, Left, Down, TrayIconEventKind::Click},
      {WM_LBUTTONUP, Left, Up, TrayIconEventKind::Click},
      {WM_LBUTTONDBLCLK, Left, Down, TrayIconEventKind::DoubleClick},
      {WM_RBUTTONDOWN, Right, Down, TrayIconEventKind::Click},
      {WM_RBUTTONUP, Right, Up, TrayIconEventKind::Click},
      {WM_RBUTTONDBLCLK, Right, Down, TrayIconEventKind::DoubleClick},
      {WM_MBUTTONDOWN, Middle, Down, TrayIconEventKind::Click},
      {WM_MBUTTONUP, Middle, Up, TrayIconEventKind::Click},
      {WM_MBUTTONDBLCLK, Middle, Down, TrayIconEventKind::DoubleClick},
  };
  for (const auto& m : kPointerMessages)
    if (m.message == event) report(m.button, m.state, m.kind);
  // Version 4 follows a right click's WM_RBUTTONUP with WM_CONTEXTMENU, which the keyboard's menu
  // key also sends; a left click's WM_LBUTTONUP is followed by NIN_SELECT, left alone here.
  if (event == WM_CONTEXTMENU || (event == WM_LBUTTONUP && tray.menu_on_left_click)) open_menu();
}

void NotificationArea::show_menu(POINT anchor) {
  auto& icons = *icons_;
  if (!icons.tray || icons.menu_open || icons.quitting || icons.tray->item_ids.empty()) return;
  HWND window = this->window();
  HMENU menu = ::CreatePopupMenu();
  if (!menu) return;
  const auto& tray = *icons.tray;
  for (std::size_t i = 0; i < tray.item_texts.size(); ++i) {
    if (!::AppendMenuW(menu, MF_STRING, i + 1, wide(tray.item_texts[i]))) {
      ::DestroyMenu(menu);
      return;
    }
  }
  // What the chosen command means is fixed now: the tray may be changed while the menu is open.
  auto item_ids = tray.item_ids;
  auto on_item = tray.on_item;
  MenuOpening hook;
  {
    std::lock_guard lock(mutex_);
    hook = menu_opening_;
  }
  if (hook) hook(window, menu, anchor);
  // The menu closes on a click elsewhere only while its owner is the foreground window. Another
  // program holding the foreground may refuse this; the menu still works, it stays up longer.
  ::SetForegroundWindow(window);
  icons.menu_open = true;
  UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON |
               (::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
  auto chosen = static_cast<UINT>(::TrackPopupMenu(menu, flags, anchor.x, anchor.y, 0, window, nullptr));
  icons.menu_open = false;
  // As documented for notification-area menus: without a message after it, the next click on
  // the icon may not open the menu again.
  ::PostMessageW(window, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (chosen == 0 || chosen > item_ids.size() || icons.quitting || !on_item) return;
  post_([on_item = std::move(on_item), id = std::move(item_ids[chosen - 1])] { on_item(id); });
}

void NotificationArea::end_balloon(UINT icon_id, bool clicked) {
  auto& icons = *icons_;
  if (icon_id == 0 || icon_id != icons.balloon_on) return;  // news of a balloon already replaced
  auto handler = std::exchange(icons.on_balloon_click, nullptr);
  if (handler) {
    // The handler runs, or is at least released, on the event loop.
    if (clicked)
      post_(std::move(handler));
    else
      post_([released = std::move(handler)] {});
  }
  if (icons.balloon_icon == icon_id) {
    delete_icon(window(), icon_id);
    icons.balloon_icon = 0;
  }
  icons.balloon_on = 0;
}

void NotificationArea::forget_balloon() {
  auto& icons = *icons_;
  if (icons.balloon_icon) delete_icon(window(), icons.balloon_icon);
  icons.balloon_icon = 0;
  icons.balloon_on = 0;
  if (auto handler = std::exchange(icons.on_balloon_click, nullptr)) post_([released = std::move(handler)] {});
}

// A new taskbar knows none of the icons: the tray icon is added again; a balloon went with the
// old one.
void NotificationArea::add_again() {
  auto& icons = *icons_;
  HWND window = this->window();
  forget_balloon();
  if (icons.tray) icons.tray->added = add_icon(window, kTrayIconId, icons.tray->icon, icons.tray->tooltip);
}

util::Result<void> NotificationArea::set_tray(const TrayConfig& config, TrayItemHandler on_item,
                                              TrayIconHandler on_icon) {
  Icons::Tray tray;
  tray.tooltip = RUVA_TRY(utf16_of(config.tooltip, "tray tooltip"));
  for (const auto& item : config.menu) {
    tray.item_ids.push_back(item.id);
    tray.item_texts.push_back(menu_text(RUVA_TRY(utf16_of(item.text, "tray menu text"))));
  }
  if (config.image) {
    auto icon = icon_from_pixels(*config.image);
    if (!icon) return util::fail("the tray image cannot be shown: " + icon.error());
    tray.own_icon = std::move(*icon);
    tray.icon = tray.own_icon.get();
  } else {
    tray.icon = stock_icon();
    if (!tray.icon) return util::fail(fmt::format("the stock icon could not be loaded (error {})", ::GetLastError()));
  }
  tray.menu_on_left_click = config.menu_on_left_click;
  tray.on_item = std::move(on_item);
  tray.on_icon = std::move(on_icon);

  return run_on_area_thread([&]() -> util::Result<void> {
    auto& icons = *icons_;
    HWND window = this->window();
    if (icons.tray && icons.tray->added) {
      // One tray icon per process: a new configuration changes the one there is.
      auto data = icon_data(window, kTrayIconId);
      data.uFlags = NIF_ICON | NIF_TIP | NIF_SHOWTIP;
      data.hIcon = tray.icon;
      copy_fitted(tray.tooltip, data.szTip);
      if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) return util::fail("no tray host");
      tray.added = true;
    } else {
      tray.added = add_icon(window, kTrayIconId, tray.icon, tray.tooltip);
      if (!tray.added) return util::fail("no tray host");
    }
    icons.tray = std::move(tray);  // the shell copied the new image; the old one may go now
    return {};
  });
}

util::Result<void> NotificationArea::show_balloon(const Notification& notification) {
  auto title = RUVA_TRY(utf16_of(notification.title, "notification title"));
  auto body = RUVA_TRY(utf16_of(notification.body, "notification text"));
  auto sender = RUVA_TRY(utf16_of(notification.app_name, "notification's sender"));
  return run_on_area_thread([&]() -> util::Result<void> {
    auto& icons = *icons_;
    HWND window = this->window();
    forget_balloon();  // only one balloon shows at a time
    UINT icon_id = kTrayIconId;
    if (!icons.tray || !icons.tray->added) {
      icon_id = icons.next_balloon_icon;
      icons.next_balloon_icon = icon_id == kLastBalloonIconId ? kFirstBalloonIconId : icon_id + 1;
      HICON stock = stock_icon();
      if (!stock) return util::fail(fmt::format("the stock icon could not be loaded (error {})", ::GetLastError()));
      if (!add_icon(window, icon_id, stock, sender))
        return util::fail("the notification cannot be shown: the notification area takes no icon");
      icons.balloon_icon = icon_id;
    }
    if (!show_info(window, icon_id, title, body)) {
      if (icons.balloon_icon) delete_icon(window, icons.balloon_icon);
      icons.balloon_icon = 0;
      return util::fail("the notification cannot be shown: the notification area refused the balloon");
    }
    icons.balloon_on = icon_id;
    icons.on_balloon_click = notification.on_activated;
    return {};
  });
}

}  // namespace ruva::fw::windows
