#include "win32/sim/apps/screenshot_tool.hpp"

#include <memory>

#include "win32/sim/desktop.hpp"

namespace ruva::win32::sim::apps {

namespace {

constexpr auto kBusyRetry = std::chrono::milliseconds(10);

// Copies as the tool's window; while another program has the clipboard, it tries again shortly.
void copy(AppContext& context, std::vector<ClipboardItem> items) {
  if (!context.open_clipboard()) {
    context.after(kBusyRetry, [items = std::move(items)](AppContext& again) mutable { copy(again, std::move(items)); });
    return;
  }
  if (context.empty_clipboard())
    for (const auto& item : items) (void)context.set_clipboard(item.format, item.bytes);
  context.close_clipboard();
}

}  // namespace

ScreenshotToolScript ScreenshotToolModel::next_script(const DesktopLock&) {
  if (scripts_.empty()) return {};
  ScreenshotToolScript next = std::move(scripts_.front());
  scripts_.erase(scripts_.begin());
  return next;
}

HWND ScreenshotTool::start(Desktop& desktop, const DesktopLock& lock) {
  const HWND window = desktop.windows.add(
      lock, {.process_id = kScreenshotToolProcessId, .class_name = u"ScreenshotToolOverlay", .title = u"Screenshot"},
      desktop.threads.new_thread_id(lock));
  desktop.process_info.set_process(lock, kScreenshotToolProcessId,
                                   {u"C:\\Windows\\System32\\ScreenClippingHost.exe", Elevation::No, true});
  desktop.input.attach_app(lock, window, std::make_shared<ScreenshotTool>());
  desktop.screenshot_tool.started(lock, window);
  ScreenshotToolScript script = desktop.screenshot_tool.next_script(lock);
  AppContext context(desktop, lock, window);
  for (auto& step : script.copies)
    context.after(step.after, [items = std::move(step.items)](AppContext& at) mutable { copy(at, std::move(items)); });
  if (script.closes_after) context.after(*script.closes_after, [](AppContext& at) { at.close_window(); });
  return window;
}

bool ScreenshotTool::shell_takes(Desktop& desktop, const DesktopLock& lock, const InputRecord& event) {
  if (event.up || event.vk != 'S') return false;
  const auto down = [&](WORD vk) { return (desktop.input.GetAsyncKeyState(lock, vk) & 0x8000) != 0; };
  if (!(down(kVK_LWIN) || down(kVK_RWIN)) || !down(kVK_SHIFT) || down(kVK_CONTROL) || down(kVK_MENU)) return false;
  start(desktop, lock);
  return true;
}

}  // namespace ruva::win32::sim::apps
