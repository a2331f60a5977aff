#include "capture/system_screenshot_keys.hpp"

#include "input/key_sender.hpp"
#include "win32/clipboard.hpp"

namespace ruva::capture {

using input::Direction;
using input::Key;

util::Result<win32::DWORD> send_system_screenshot_keys() {
  const win32::DWORD sequence = win32::clipboard().GetClipboardSequenceNumber();
  // Its destructor releases whatever it still holds down, on every path out of here.
  input::KeySender sender;
  if (auto down = sender.key(Key::Shift, Direction::Press); !down) return util::fail("Shift key-down failed: " + down.error());
  // A held Alt or Ctrl of the user's would make the chord another: lifted, their lifting guarded
  // against a lone Alt tap.
  auto released = input::release_held_alt_and_control(sender);
  if (auto down = sender.key(Key::LWin, Direction::Press); !down) {
    (void)sender.key(Key::Shift, Direction::Release);
    return util::fail("Windows key-down failed: " + down.error());
  }
  std::optional<std::string> first;
  const auto keep = [&](const util::Result<void>& step) {
    if (!step && !first) first = step.error();
  };
  auto s_down = sender.key(Key::S, Direction::Press);
  keep(s_down);
  if (s_down) keep(sender.key(Key::S, Direction::Release));
  keep(sender.key(Key::LWin, Direction::Release));
  keep(sender.key(Key::Shift, Direction::Release));
  if (first) return util::fail(*first);
  if (!released) return util::fail(released.error());
  return sequence;
}

util::Result<SystemScreenshotResult> take_system_screenshot_png(core::ScreenshotMethod method) {
  if (method != core::ScreenshotMethod::Auto && method != core::ScreenshotMethod::System)
    return SystemScreenshotResult(ScreenshotUnsupported{});
  const win32::DWORD sequence = RUVA_TRY(send_system_screenshot_keys());
  auto png = RUVA_TRY(wait_clipboard_screenshot(sequence));
  if (!png) return SystemScreenshotResult(ScreenshotNoImage{});
  auto header = image::probe_header(*png);
  if (!header) return util::fail(kScreenshotPngUndecodable + header.error());
  return SystemScreenshotResult(ScreenshotImage{std::move(*png), "image/png", header->width, header->height});
}

}  // namespace ruva::capture
