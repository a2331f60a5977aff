#pragma once
// The system's screenshot tool. The shell starts it when Windows+Shift+S reaches the shell (no
// hot key or low-level hook took the S) or when its URI is opened. The user then selects a region
// and the tool copies the image, or the user cancels, or nothing happens for a while: a scenario
// scripts each start, on the virtual clock.
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "win32/sim/apps/app.hpp"
#include "win32/sim/clipboard_model.hpp"

namespace ruva::win32::sim {
class Desktop;
}

namespace ruva::win32::sim::apps {

inline constexpr std::u16string_view kScreenshotToolUri = u"ms-screenclip:";
inline constexpr DWORD kScreenshotToolProcessId = 7300;

// One copy: the clipboard emptied, then each item set, `after` the tool started. Formats are ids
// (a test registers "PNG" itself). Another program holding the clipboard delays the copy.
struct ScreenshotToolCopy {
  util::Clock::Duration after{};
  std::vector<ClipboardItem> items;
};

// What happens after one start of the tool.
struct ScreenshotToolScript {
  std::vector<ScreenshotToolCopy> copies;
  // When the tool closes (selected or cancelled), from its start; nothing: it stays open.
  std::optional<util::Clock::Duration> closes_after;
};

// The scripts waiting for the next starts, and what the tool did.
class ScreenshotToolModel {
 public:
  void add_script(const DesktopLock&, ScreenshotToolScript script) { scripts_.push_back(std::move(script)); }
  // The next start's script; a start without one stays open and copies nothing.
  ScreenshotToolScript next_script(const DesktopLock&);
  void started(const DesktopLock&, HWND window) { windows_.push_back(window); }
  const std::vector<HWND>& windows(const DesktopLock&) const { return windows_; }

 private:
  std::vector<ScreenshotToolScript> scripts_;
  std::vector<HWND> windows_;
};

class ScreenshotTool final : public SimApp {
 public:
  // Starts the tool with its window and process, and schedules what its script says.
  static HWND start(Desktop& desktop, const DesktopLock& lock);
  // The shell's part of the input pipeline: true when the event is the S of Windows+Shift+S, which
  // the shell takes (the tool starts) and no application sees.
  static bool shell_takes(Desktop& desktop, const DesktopLock& lock, const InputRecord& event);

  void on_input(AppContext&, const InputRecord&) override {}
  void on_menu_activation(AppContext&) override {}
};

}  // namespace ruva::win32::sim::apps
