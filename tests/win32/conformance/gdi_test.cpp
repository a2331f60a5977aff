// GDI: how the program copies a monitor's pixels from the screen into memory and reads them as
// BGRA rows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "conformance.hpp"
#include "displays_rig.hpp"

namespace ruva::conformance {
namespace {

using win32::HBITMAP;
using win32::HDC;
using win32::RECT;

// The header the program asks GetDIBits for: 32 bits per pixel, BI_RGB, rows top-down when
// `top_down`.
win32::BITMAPINFOHEADER bgra_header(int width, int height, bool top_down = true) {
  win32::BITMAPINFOHEADER header;
  header.biSize = 40;
  header.biWidth = width;
  header.biHeight = top_down ? -height : height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = win32::kBI_RGB;
  return header;
}

class GdiConformance : public ConformanceTest {
 protected:
  void SetUp() override {
    ConformanceTest::SetUp();
    rig_displays();
    os().EnumDisplayMonitors(0, nullptr, [&](win32::HMONITOR, HDC, const RECT& rect) {
      monitors.push_back(rect);
      return win32::kTRUE;
    });
    ASSERT_FALSE(monitors.empty());
  }

  // The desktop window's DC, a memory DC and a bitmap compatible with the screen selected into it;
  // freed as the program frees them: the memory DC's own bitmap back in first.
  struct ScreenCopy {
    win32::Api& os;
    HWND desktop = os.GetDesktopWindow();
    HDC screen = os.GetWindowDC(desktop);
    HDC memory = os.CreateCompatibleDC(screen);
    HBITMAP bitmap = 0;
    win32::HGDIOBJ replaced = 0;
    ScreenCopy(win32::Api& api, int width, int height) : os(api) {
      bitmap = os.CreateCompatibleBitmap(screen, width, height);
      replaced = os.SelectObject(memory, bitmap);
    }
    ~ScreenCopy() {
      if (replaced) os.SelectObject(memory, replaced);
      if (bitmap) os.DeleteObject(bitmap);
      os.DeleteDC(memory);
      os.ReleaseDC(desktop, screen);
    }
  };

  // `width` × `height` pixels of the screen from (x, y), as BGRA bytes in DIB row order.
  std::vector<std::uint8_t> capture(LONG x, LONG y, int width, int height, bool top_down = true) {
    ScreenCopy copy(os(), width, height);
    EXPECT_NE(copy.screen, 0u);
    EXPECT_NE(copy.bitmap, 0u);
    EXPECT_NE(copy.replaced, 0u);
    EXPECT_TRUE(os().BitBlt(copy.memory, 0, 0, width, height, copy.screen, x, y, win32::kSRCCOPY));
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(width) * height * 4, 0xAB);
    auto header = bgra_header(width, height, top_down);
    EXPECT_EQ(
        os().GetDIBits(copy.memory, copy.bitmap, 0, static_cast<UINT>(height), bits, &header, win32::kDIB_RGB_COLORS),
        height);
    return bits;
  }

  std::vector<RECT> monitors;
};

std::string bgr_at(const std::vector<std::uint8_t>& bits, int width, int x, int y) {
  const std::uint8_t* p = bits.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
}
std::string rgb(Rgb c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }

// BitBlt from the desktop window's DC (GetWindowDC(GetDesktopWindow())) copies screen pixels at
// virtual-screen coordinates: each monitor's, negative origins included, sit at the monitor's
// rectangle. GetDIBits answers the rows it copied, each pixel as blue, green, red and a fourth
// byte BITMAPINFOHEADER calls "not used" for 32-bpp BI_RGB: its value is recorded, not checked.
TEST_F(GdiConformance, AScreenCopyOfEveryMonitorShowsWhatIsOnItsScreen) {
  const Rgb colors[] = {{0xC8, 0x30, 0x10}, {0x20, 0xA0, 0xE0}, {0x50, 0xF0, 0x60}};
  std::string alphas;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const RECT& m = monitors[i];
    const Rgb color = colors[i % 3];
    const RECT area{m.left + 40, m.top + 30, m.left + 40 + 24, m.top + 30 + 16};
    ColorPatch patch(area, color);
    ASSERT_TRUE(patch.shown()) << i;
    // 8 pixels of margin round the patch: the copy must sit exactly on it.
    const auto bits = capture(area.left - 8, area.top - 8, 40, 32);
    EXPECT_EQ(bgr_at(bits, 40, 8, 8), rgb(color)) << i;
    EXPECT_EQ(bgr_at(bits, 40, 31, 23), rgb(color)) << i;
    EXPECT_NE(bgr_at(bits, 40, 7, 8), rgb(color)) << i;
    EXPECT_NE(bgr_at(bits, 40, 32, 23), rgb(color)) << i;
    EXPECT_NE(bgr_at(bits, 40, 8, 24), rgb(color)) << i;
    alphas += std::to_string(bits[(8 * 40 + 8) * 4 + 3]) + " ";
  }
  RecordProperty("screen_copy_alpha", alphas);
}

// A negative biHeight asks for a top-down DIB, whose first row is the top of the bitmap; a
// positive one for a bottom-up DIB, whose first row is the bottom.
TEST_F(GdiConformance, RowsComeTopDownForANegativeHeightAndBottomUpOtherwise) {
  const RECT& m = monitors.front();
  const Rgb top{0xF0, 0x10, 0x80}, bottom{0x10, 0x70, 0xF0};
  ColorPatch upper({m.left + 100, m.top + 100, m.left + 120, m.top + 110}, top);
  ColorPatch lower({m.left + 100, m.top + 110, m.left + 120, m.top + 120}, bottom);
  ASSERT_TRUE(upper.shown() && lower.shown());
  struct Row {
    bool top_down;
    Rgb first, last;
  } rows[] = {{true, top, bottom}, {false, bottom, top}};
  for (const auto& row : rows) {
    const auto bits = capture(m.left + 100, m.top + 100, 20, 20, row.top_down);
    EXPECT_EQ(bgr_at(bits, 20, 5, 0), rgb(row.first)) << row.top_down;
    EXPECT_EQ(bgr_at(bits, 20, 5, 19), rgb(row.last)) << row.top_down;
  }
}

// GetDIBits with no buffer (lpvBits NULL) copies nothing and "passes the dimensions and format of
// the bitmap" to the header when its bit count is zero, answering nonzero. CreateCompatibleBitmap
// makes a bitmap of the device's colour format: the display mode's bits per pixel.
TEST_F(GdiConformance, NoBufferDescribesTheBitmapInTheScreensFormat) {
  ScreenCopy copy(os(), 33, 7);
  ASSERT_NE(copy.bitmap, 0u);
  win32::BITMAPINFOHEADER header;
  header.biSize = 40;
  EXPECT_NE(os().GetDIBits(copy.memory, copy.bitmap, 0, 7, {}, &header, win32::kDIB_RGB_COLORS), 0);
  EXPECT_EQ(header.biWidth, 33);
  EXPECT_EQ(std::abs(header.biHeight), 7);

  win32::MONITORINFOEXW info;
  info.cbSize = win32::kMonitorInfoExSize;
  ASSERT_TRUE(os().GetMonitorInfoW(os().MonitorFromPoint({0, 0}, win32::kMONITOR_DEFAULTTOPRIMARY), &info));
  win32::DEVMODEW mode;
  mode.dmSize = win32::kDevModeSize;
  ASSERT_TRUE(os().EnumDisplaySettingsW(info.szDevice, win32::kENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(header.biBitCount, mode.dmBitsPerPel);

  // Asked for the program's format with no buffer, it still copies nothing and answers nonzero.
  auto bgra = bgra_header(33, 7);
  EXPECT_NE(os().GetDIBits(copy.memory, copy.bitmap, 0, 7, {}, &bgra, win32::kDIB_RGB_COLORS), 0);
}

// A memory DC "initially has a 1-by-1 monochrome bitmap selected into it": when no compatible
// bitmap could be made, BitBlt onto that one still succeeds, and GetDIBits of no bitmap fails
// with 0, which is how the program learns the copy has no pixels.
TEST_F(GdiConformance, WithoutACompatibleBitmapTheCopySucceedsButNoRowsCanBeRead) {
  HWND desktop = os().GetDesktopWindow();
  HDC screen = os().GetWindowDC(desktop);
  HDC memory = os().CreateCompatibleDC(screen);
  ASSERT_NE(memory, 0u);
  EXPECT_TRUE(os().BitBlt(memory, 0, 0, 64, 48, screen, monitors.front().left, monitors.front().top, win32::kSRCCOPY));
  std::vector<std::uint8_t> bits(64 * 48 * 4);
  auto header = bgra_header(64, 48);
  EXPECT_EQ(os().GetDIBits(memory, 0, 0, 48, bits, &header, win32::kDIB_RGB_COLORS), 0);
  EXPECT_TRUE(os().DeleteDC(memory));
  EXPECT_EQ(os().ReleaseDC(desktop, screen), 1);
}

// DeleteObject fails (zero) "if the specified handle is not valid or is currently selected into
// a DC"; once the DC's own bitmap is selected back, the bitmap can be deleted, and SelectObject
// answers the object it replaced.
TEST_F(GdiConformance, ABitmapSelectedIntoADcCannotBeDeletedUntilItIsSelectedOut) {
  HWND desktop = os().GetDesktopWindow();
  HDC screen = os().GetWindowDC(desktop);
  HDC memory = os().CreateCompatibleDC(screen);
  HBITMAP bitmap = os().CreateCompatibleBitmap(screen, 16, 16);
  ASSERT_NE(bitmap, 0u);
  const win32::HGDIOBJ original = os().SelectObject(memory, bitmap);
  ASSERT_NE(original, 0u);
  const bool refused = !os().DeleteObject(bitmap);
  EXPECT_DOCUMENTED(refused, "gdi.delete_selected_bitmap");
  if (refused) {
    EXPECT_EQ(os().SelectObject(memory, original), bitmap);
    EXPECT_TRUE(os().DeleteObject(bitmap));
    EXPECT_FALSE(os().DeleteObject(bitmap));  // no longer a valid handle
  }
  os().DeleteDC(memory);
  os().ReleaseDC(desktop, screen);
}

}  // namespace
}  // namespace ruva::conformance
