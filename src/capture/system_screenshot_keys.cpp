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
  std::vector<input::KeyStep> steps{{Key::Shift, Direction::Press}};
  // A held Alt or Ctrl of the user's would make the chord another: lifted inside it.
  for (const auto& step : input::lifting_held_alt_and_control()) steps.push_back(step);
  for (const auto& step : {input::KeyStep{Key::LWin, Direction::Press}, input::KeyStep{Key::S, Direction::Press},
                           input::KeyStep{Key::S, Direction::Release}, input::KeyStep{Key::LWin, Direction::Release},
                           input::KeyStep{Key::Shift, Direction::Release}})
    steps.push_back(step);
  RUVA_TRY(sender.keys(steps));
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
