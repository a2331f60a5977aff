#pragma once
// A simulated desktop for the system screenshot: SimWin on a clock that moves to each wait's
// deadline, the user's program that copies, and the clipboard wait run on a thread of its own.
#include <chrono>
#include <future>
#include <optional>
#include <vector>

#include "capture/system_screenshot_keys.hpp"
#include "input/stepped_clock.hpp"
#include "util/clock.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"

namespace testing_support {

struct ScreenshotDesktop {
  using Bytes = std::vector<std::uint8_t>;
  using Duration = ruva::util::Clock::Duration;

  SteppedClock clock;
  ruva::util::ScopedClock use_clock{clock};
  ruva::win32::sim::SimWin os;
  ruva::win32::ScopedApi use_os{os};
  const ruva::win32::HWND user_app = os.add_window({.process_id = 4321, .class_name = u"UserApp"});
  // Another program's hold on the clipboard, while the desktop lives.
  std::optional<ruva::win32::sim::Hold> hold;

  ScreenshotDesktop() {
    clock.before_move = [this] { os.wait_input_idle(); };  // the desktop takes sent keys at once
  }

  ruva::win32::UINT png_format() { return os.RegisterClipboardFormatW(u"PNG"); }
  ruva::win32::sim::ClipboardItem png_item(Bytes png) { return {png_format(), std::move(png)}; }
  void user_copies(std::vector<ruva::win32::sim::ClipboardItem> items) {
    os.copy_as_other_program({.owner = user_app, .items = std::move(items)});
  }

  struct Waited {
    ruva::util::Result<std::optional<Bytes>> png;
    Duration took;
  };
  // wait_clipboard_screenshot from `start`, with the time it took on the clock.
  Waited wait_from(ruva::win32::DWORD start) {
    const auto began = clock.now();
    auto done = std::async(std::launch::async, [start] { return ruva::capture::wait_clipboard_screenshot(start); });
    auto png = clock.run(done);
    return {std::move(png), clock.now() - began};
  }
};

}  // namespace testing_support
