#pragma once
// The taskbar's notification area: the tray icon with its menu, and the balloons that stand in
// for notifications, all on one hidden window. A thread of the area's own owns that window and
// runs its message loop, so the shell's callbacks and the modal menu never wait for the event
// loop; every handler is handed to the event loop with `post`.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "fw/core/types.hpp"
#include "fw/windows/windows_headers.hpp"
#include "util/result.hpp"

namespace ruva::fw::windows {

// The message the shell sends the hidden window about our icons (NOTIFYICON_VERSION_4: the event
// in LOWORD(lParam), the icon's id in HIWORD(lParam), the anchor point in wParam).
inline constexpr UINT kNotifyCallbackMessage = WM_APP + 1;
// The tray icon's id. A balloon shown while there is no tray icon gets an icon of its own, each
// with the next id from kFirstBalloonIconId on, so that late news of an older one is told apart.
inline constexpr UINT kTrayIconId = 1;
inline constexpr UINT kFirstBalloonIconId = 2;

// `text` in the fixed-size character field `field` of the shell's structure, NUL-terminated:
// cut to what fits, never between the two halves of a surrogate pair.
void copy_fitted(std::u16string_view text, std::span<wchar_t> field);

class NotificationArea {
 public:
  using Post = std::function<void(std::function<void()>)>;
  // Runs on the area's thread right before a tray menu opens at `anchor` (screen pixels).
  using MenuOpening = std::function<void(HWND owner, HMENU menu, POINT anchor)>;

  explicit NotificationArea(Post post);
  // Removes the icons and ends the thread.
  ~NotificationArea();
  NotificationArea(const NotificationArea&) = delete;
  NotificationArea& operator=(const NotificationArea&) = delete;

  // Adds the tray icon, or changes the one there is; "no tray host" when the shell takes no icon.
  util::Result<void> set_tray(const TrayConfig& tray, TrayItemHandler on_item, TrayIconHandler on_icon);
  // Shows `notification` as a balloon on the tray icon, or on an icon of its own while there is
  // none; a balloon still showing goes, and its handler with it.
  util::Result<void> show_balloon(const Notification& notification);

  // For tests: the hidden window (null until the first call above), and a watch on the menus.
  HWND window() const;
  void on_menu_opening(MenuOpening hook);

 private:
  struct Icons;  // what the area's thread owns

  util::Result<void> start();
  // Runs `task` on the area's thread and waits for it.
  util::Result<void> run_on_area_thread(const std::function<util::Result<void>()>& task);
  void run_thread(std::shared_ptr<std::promise<util::Result<HWND>>> started);
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void on_icon_callback(UINT event, UINT icon_id, POINT anchor);
  void show_menu(POINT anchor);
  void end_balloon(UINT icon_id, bool clicked);
  void forget_balloon();
  void add_again();

  Post post_;
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  UINT taskbar_created_ = 0;
  mutable std::mutex mutex_;
  HWND window_ = nullptr;                                     // guarded by mutex_ for readers on other threads
  MenuOpening menu_opening_;                                  // guarded by mutex_
  std::deque<std::shared_ptr<std::function<void()>>> tasks_;  // guarded by mutex_
  std::atomic<bool> stopping_{false};
  std::unique_ptr<Icons> icons_;  // touched on the area's thread only
};

}  // namespace ruva::fw::windows
