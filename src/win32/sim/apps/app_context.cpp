#include "win32/sim/apps/app.hpp"

#include "win32/sim/desktop.hpp"

namespace ruva::win32::sim::apps {

AppContext::AppContext(Desktop& desktop, const DesktopLock& lock, HWND window)
    : desktop_(desktop), lock_(lock), window_(window), thread_(desktop.windows.GetWindowThreadProcessId(lock, window, nullptr)) {}

bool AppContext::open_clipboard() { return open_clipboard_as(window_); }

bool AppContext::open_clipboard_as(HWND owner) {
  return desktop_.clipboard.OpenClipboard(lock_, thread_, owner) != kFALSE;
}

void AppContext::close_clipboard() { desktop_.clipboard.CloseClipboard(lock_, thread_); }

bool AppContext::empty_clipboard() { return desktop_.clipboard.EmptyClipboard(lock_, thread_) != kFALSE; }

bool AppContext::set_clipboard(UINT format, const std::vector<std::uint8_t>& bytes) {
  return desktop_.clipboard.set_bytes(lock_, thread_, format, bytes);
}

std::optional<std::vector<std::uint8_t>> AppContext::clipboard_data(UINT format) {
  HWND owner = desktop_.clipboard.GetClipboardOwner(lock_);
  bool owner_alive = owner != 0 && desktop_.windows.IsWindow(lock_, owner);
  return desktop_.clipboard.read_bytes(lock_, thread_, format, owner_alive);
}

UINT AppContext::register_clipboard_format(const std::u16string& name) {
  return desktop_.clipboard.RegisterClipboardFormatW(lock_, name);
}

std::vector<std::u16string> AppContext::shell_selection() {
  GUITHREADINFO info;
  desktop_.focus.fill(lock_, thread_, info);
  return desktop_.shell_views.copyable_paths(lock_, window_, info.hwndFocus,
                                             [&](HWND view) { return desktop_.windows.IsWindowVisible(lock_, view); });
}

void AppContext::after(util::Clock::Duration delay, std::function<void(AppContext&)> work) {
  desktop_.input.schedule(lock_, util::clock().now() + delay, window_, std::move(work));
}

}  // namespace ruva::win32::sim::apps

namespace ruva::win32::sim::apps {

void AppContext::close_window() { desktop_.windows.close(lock_, window_); }

}  // namespace ruva::win32::sim::apps
