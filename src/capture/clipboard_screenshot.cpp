// The clipboard half of the system screenshot: waiting for the tool's image and reading it. Kept
// apart from the key chord so that it builds with the image facility alone (the sanitizer tests
// run it over hostile clipboard data).
#include <span>

#include "capture/image/clipboard_image.hpp"
#include "capture/image/screen_png.hpp"
#include "capture/system_screenshot_keys.hpp"
#include "util/clock.hpp"
#include "win32/clipboard.hpp"

namespace ruva::capture {

namespace {

using Decoder = util::Result<image::Image> (*)(std::span<const std::uint8_t>);

// Decodes the format's block where it lies: nothing proportional to what another program claims
// is taken before the decoder checked the header.
std::optional<image::Image> decode_block(win32::UINT format, Decoder decoder) {
  auto& clipboard = win32::clipboard();
  const win32::HANDLE block = clipboard.GetClipboardData(format);
  if (!block) return std::nullopt;
  const std::uint8_t* bytes = clipboard.GlobalLock(block);
  if (!bytes) return std::nullopt;
  auto decoded = decoder({bytes, clipboard.GlobalSize(block)});
  (void)clipboard.GlobalUnlock(block);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

bool open_clipboard_for_reading() {
  for (int attempt = 0; attempt < kClipboardOpenAttempts; ++attempt) {
    if (attempt > 0) util::clock().sleep_for(kClipboardOpenPause);
    if (win32::clipboard().OpenClipboard(0)) return true;
  }
  return false;
}

}  // namespace

std::optional<image::Image> read_clipboard_rgba_image() {
  if (!open_clipboard_for_reading()) return std::nullopt;
  struct Closer {
    ~Closer() { (void)win32::clipboard().CloseClipboard(); }
  } closer;
  auto& clipboard = win32::clipboard();
  const win32::UINT png = clipboard.RegisterClipboardFormatW(u"PNG");
  if (png != 0 && clipboard.IsClipboardFormatAvailable(png)) return decode_block(png, image::decode_clipboard_png);
  if (clipboard.IsClipboardFormatAvailable(win32::kCF_DIBV5))
    return decode_block(win32::kCF_DIBV5, image::decode_clipboard_dibv5);
  return std::nullopt;
}

util::Result<std::optional<std::vector<std::uint8_t>>> wait_clipboard_screenshot(win32::DWORD start_sequence) {
  auto& clock = util::clock();
  const auto deadline = clock.now() + kScreenshotWaitLimit;
  while (clock.now() < deadline) {
    clock.sleep_for(kScreenshotPollInterval);
    const win32::DWORD sequence = win32::clipboard().GetClipboardSequenceNumber();
    // 0: the system gave no number. Comparing with the start, not the last poll, lets every later
    // poll try again after the user copied something else first.
    if (sequence == 0 || sequence == start_sequence) continue;
    auto image = read_clipboard_rgba_image();
    if (!image) continue;
    // Always re-encoded, also when the clipboard held PNG: the page gets one known form. The
    // screen encoder keeps a 4K screenshot quick.
    return std::optional(RUVA_TRY(image::encode_screen_png(*image)));
  }
  return std::nullopt;
}

}  // namespace ruva::capture
