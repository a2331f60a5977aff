#include "capture/monitor_capture.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "app/recorded_diagnostics.hpp"
#include "capture/screen_desktop.hpp"
#include "capture/screen_info.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"

using namespace ruva;
using testing_support::answer_text;
using testing_support::ScreenDesktop;
using win32::sim::Bgra;
using win32::sim::Op;
using win32::sim::ShcoreState;

namespace {

TEST(CaptureScreens, AnswersEveryMonitorsGeometryInOrderToAppWindowsOnly) {
  ScreenDesktop desktop;
  desktop.two_monitors();
  testing_support::CaptureApp app;
  const std::string golden = R"([{"id":"65537","x":0,"y":0,"width":1920,"height":1080,"scaleFactor":1.0},)"
                             R"({"id":"7","x":-2880,"y":0,"width":2880,"height":1620,"scaleFactor":1.5}])";
  EXPECT_EQ(answer_text(app.call("chat-1", "capture_screens")), golden);
  EXPECT_EQ(answer_text(app.call("overlay-7", "capture_screens")),
            "rejected: Fenster-Gate: overlay-7 darf diesen Command nicht aufrufen (AppOnly)");
}

TEST(CaptureScreens, ANonFiniteScaleIsWrittenAsNull) {
  capture::ScreenInfo info{"4294967295", -1, -2, 3, 4, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_EQ(util::to_json_text(capture::screen_info_list_json({info})),
            R"([{"id":"4294967295","x":-1,"y":-2,"width":3,"height":4,"scaleFactor":null}])");
}

// The second monitor at 144 DPI whose device reports DESKTOPHORZRES 2880 and HORZRES 1600, so the
// DPI way (1.5) and the fallback (1.8) tell themselves apart.
TEST(MonitorScale, ShcoreAnswersForAwareProcessesAndEveryOtherCaseTakesTheDeviceRatioSilently) {
  struct Row {
    const char* name;
    std::function<void(win32::sim::SimWin&)> setup;
    float expected;
  } rows[] = {
      {"per-monitor aware", [](auto&) {}, 1.5f},
      {"system aware: the system DPI, the primary's 120",
       [](auto& os) {
         os.add_monitor({.x = 0, .y = 0, .width = 640, .height = 480, .dpi = 120});
         os.set_process_dpi_awareness(win32::PROCESS_SYSTEM_DPI_AWARE);
       },
       1.25f},
      {"DPI unaware", [](auto& os) { os.set_process_dpi_awareness(win32::PROCESS_DPI_UNAWARE); }, 2880.0f / 1600.0f},
      {"no Shcore.dll", [](auto& os) { os.set_shcore(ShcoreState::ModuleMissing); }, 2880.0f / 1600.0f},
      {"no DPI functions", [](auto& os) { os.set_shcore(ShcoreState::FunctionsMissing); }, 2880.0f / 1600.0f},
      {"awareness query fails",
       [](auto& os) { os.faults().fail(Op::GetProcessDpiAwareness, {.code = win32::kE_INVALIDARG}); },
       2880.0f / 1600.0f},
      {"monitor DPI query fails",
       [](auto& os) { os.faults().fail(Op::GetDpiForMonitor, {.code = win32::kE_INVALIDARG}); }, 2880.0f / 1600.0f},
  };
  testing_support::RecordedDiagnostics log;
  for (const auto& row : rows) {
    ScreenDesktop desktop;
    auto monitor = desktop.os.add_monitor(
        {.x = -2880, .width = 2880, .height = 1620, .dpi = 144, .horzres = 1600, .desktop_horzres = 2880});
    row.setup(desktop.os);
    auto scale = capture::monitor_scale_factor(monitor);
    ASSERT_TRUE(scale) << row.name << ": " << scale.error();
    EXPECT_EQ(*scale, row.expected) << row.name;
    EXPECT_EQ(desktop.os.live_gdi_objects(), 0u) << row.name;  // the fallback's DC is deleted
  }
  EXPECT_TRUE(log.records().empty());

  // With the device's own numbers a DPI-unaware process takes 2880 / 1920.
  ScreenDesktop desktop;
  desktop.two_monitors();
  desktop.os.set_process_dpi_awareness(win32::PROCESS_DPI_UNAWARE);
  EXPECT_EQ(capture::monitor_scale_factor(desktop.second), 1.5f);
}

TEST(MonitorScale, OnlyTheFallbacksOwnMonitorQueryFailsWithTheWindowsErrorText) {
  struct Row {
    win32::DWORD code;
    const char* text;
  } rows[] = {
      {5, "Access is denied. (0x80070005)"},
      {1461, "Invalid monitor handle. (0x800705B5)"},
      {1234, "0x800704D2"},  // the system has no message for it
  };
  for (const auto& row : rows) {
    ScreenDesktop desktop;
    desktop.two_monitors();
    desktop.os.set_shcore(ShcoreState::ModuleMissing);
    desktop.os.faults().fail(Op::GetMonitorInfoW, {.code = row.code});
    auto scale = capture::monitor_scale_factor(desktop.second);
    ASSERT_FALSE(scale);
    EXPECT_EQ(scale.error(), row.text);
  }
}

TEST(MonitorCapture, APatternAtTheNegativeOriginComesBackInThePng) {
  ScreenDesktop desktop;
  desktop.two_monitors();
  auto& os = desktop.os;
  os.fill_screen(-2880, 0, 2880, 1620, {.b = 0x30, .g = 0x20, .r = 0x10, .a = 0xff});
  os.fill_screen(-2880, 0, 1, 1, {.r = 0xff, .a = 0xff});                          // top left: red
  os.fill_screen(-1, 0, 1, 1, {.g = 0xff, .a = 0xff});                             // top right: green
  os.fill_screen(-2880, 1619, 1, 1, {.b = 0xff, .a = 0xff});                       // bottom left: blue
  os.fill_screen(-1, 1619, 1, 1, {.b = 1, .g = 2, .r = 3, .a = 4});                // bottom right
  os.fill_screen(-2000, 800, 1000, 3, {.b = 0, .g = 0xee, .r = 0xdd, .a = 0xff});  // a stripe
  os.fill_screen(0, 0, 1920, 1080, {.b = 9, .g = 9, .r = 9, .a = 0xff});           // the primary

  auto screens = capture::capture_all_monitors();
  ASSERT_TRUE(screens) << screens.error();
  ASSERT_EQ(screens->size(), 2u);
  const auto& second = (*screens)[1];
  EXPECT_EQ(second.id, "7");
  EXPECT_EQ(second.x, -2880);
  EXPECT_EQ(second.width, 2880u);
  EXPECT_EQ(second.height, 1620u);
  auto image = testing_support::decode_png(second.png);
  ASSERT_EQ(image.color, capture::image::ColorType::Rgba);
  ASSERT_EQ(image.width, 2880u);
  ASSERT_EQ(image.height, 1620u);
  using Px = std::array<std::uint8_t, 4>;
  EXPECT_EQ(testing_support::rgba_at(image, 0, 0), (Px{0xff, 0, 0, 0xff}));
  EXPECT_EQ(testing_support::rgba_at(image, 2879, 0), (Px{0, 0xff, 0, 0xff}));
  EXPECT_EQ(testing_support::rgba_at(image, 0, 1619), (Px{0, 0, 0xff, 0xff}));
  EXPECT_EQ(testing_support::rgba_at(image, 2879, 1619), (Px{3, 2, 1, 0xff}));  // the fourth byte is no alpha
  for (std::uint32_t x = 880; x < 1880; x += 37)
    for (std::uint32_t y = 800; y < 803; ++y)
      EXPECT_EQ(testing_support::rgba_at(image, x, y), (Px{0xdd, 0xee, 0, 0xff}));
  EXPECT_EQ(testing_support::rgba_at(image, 879, 800), (Px{0x10, 0x20, 0x30, 0xff}));
  EXPECT_EQ(testing_support::rgba_at(image, 1880, 800), (Px{0x10, 0x20, 0x30, 0xff}));
  EXPECT_EQ(testing_support::rgba_at(image, 1000, 803), (Px{0x10, 0x20, 0x30, 0xff}));

  auto primary = testing_support::decode_png((*screens)[0].png);
  EXPECT_EQ(primary.width, 1920u);
  EXPECT_EQ(testing_support::rgba_at(primary, 1919, 1079), (Px{9, 9, 9, 0xff}));
}

// A screen copy's fourth byte is "not used" for 32-bpp pixels: it may come back 0, or (under Wine)
// as the alpha of the icon last drawn there. Whatever it holds, the capture is opaque.
TEST(MonitorCapture, TheFourthByteOfAScreenCopyIsNoAlpha) {
  ScreenDesktop desktop;
  desktop.os.add_monitor({.width = 3, .height = 1});
  desktop.os.fill_screen(0, 0, 1, 1, {.b = 10, .g = 20, .r = 30, .a = 0});
  desktop.os.fill_screen(1, 0, 1, 1, {.b = 1, .g = 2, .r = 3, .a = 128});
  desktop.os.fill_screen(2, 0, 1, 1, {.b = 4, .g = 5, .r = 6, .a = 255});
  auto shot = capture::capture_monitor_bitblt({65537, 0, 0, 3, 1, 1.0});
  ASSERT_TRUE(shot) << shot.error();
  auto image = testing_support::decode_png(shot->png);
  EXPECT_EQ(testing_support::rgba_at(image, 0, 0), (std::array<std::uint8_t, 4>{30, 20, 10, 255}));
  EXPECT_EQ(testing_support::rgba_at(image, 1, 0), (std::array<std::uint8_t, 4>{3, 2, 1, 255}));
  EXPECT_EQ(testing_support::rgba_at(image, 2, 0), (std::array<std::uint8_t, 4>{6, 5, 4, 255}));
}

TEST(MonitorCapture, AModeChangedAfterListingIsCapturedAtItsNewSize) {
  ScreenDesktop desktop;
  desktop.small_monitors(2);
  const auto second = desktop.os.add_monitor({.x = 0, .y = 100, .width = 64, .height = 48});
  // The listing's last step is the third monitor's DPI query: its mode was read just before.
  desktop.os.faults().before(Op::GetDpiForMonitor, 3, [&] { desktop.os.set_monitor_mode(second, 40, 30); });
  auto screens = capture::capture_all_monitors();
  ASSERT_TRUE(screens) << screens.error();
  const auto& changed = (*screens)[2];
  EXPECT_EQ(changed.y, 100);
  EXPECT_EQ(changed.width, 40u);
  EXPECT_EQ(changed.height, 30u);
  auto image = testing_support::decode_png(changed.png);
  EXPECT_EQ(image.width, 40u);
  EXPECT_EQ(image.height, 30u);
}

// One row per failure of the capture; after each, every GDI object is freed and every capture
// thread has ended. `listing` rows fail before any capture starts.
TEST(MonitorCapture, EachFailureGivesItsTextAndLeavesNothingBehind) {
  struct Row {
    const char* name;
    int monitors;
    std::function<void(ScreenDesktop&)> setup;
    std::string text;
    bool listing = false;
  } rows[] = {
      {"EnumDisplayMonitors fails", 3, [](auto& d) { d.os.faults().fail(Op::EnumDisplayMonitors, {.code = 5}); },
       "Access is denied. (0x80070005)", true},
      {"no monitor", 0, [](auto&) {}, "No display was found.", true},
      {"monitor information unreadable", 3,
       [](auto& d) { d.os.faults().fail(Op::GetMonitorInfoW, {.from_call = 2, .code = 1461}); },
       "Invalid monitor handle. (0x800705B5)", true},
      // EnumDisplaySettingsW sets no last error: whatever the last error holds (Wine leaves 0) is no part of it.
      {"display settings unreadable", 3,
       [](auto& d) { d.os.faults().fail(Op::EnumDisplaySettingsW, {.code = 87, .target = u"\\\\.\\DISPLAY3"}); },
       "The display settings of \\\\.\\DISPLAY3 could not be read.", true},
      {"a monitor vanished after listing", 3,
       [](auto& d) { d.os.faults().before(Op::GetDpiForMonitor, 3, [&os = d.os] { os.remove_monitor(0x10003); }); },
       "Not found monitor"},
      {"BitBlt fails", 3, [](auto& d) { d.os.faults().fail(Op::BitBlt, {.times = 3, .code = 8}); },
       "Not enough memory resources are available to process this command. (0x80070008)"},
      {"GetDIBits answers 0", 3, [](auto& d) { d.os.faults().fail(Op::GetDIBits, {.code = 5}); },
       capture::kRgbaDataFailed},
      {"no compatible bitmap", 3,
       [](auto& d) { d.os.faults().fail(Op::CreateCompatibleBitmap, {.times = 3, .code = 8}); },
       capture::kRgbaDataFailed},
      {"a capture thread panicked", 3,
       [](auto& d) { d.os.faults().before(Op::BitBlt, 1, [] { util::panic("the driver went away"); }); },
       capture::kCaptureThreadCrashed},
      {"the second thread cannot start", 3,
       [](auto&) { util::fail_next_thread_start("Resource temporarily unavailable", 1); },
       "Screen capture thread could not start: Resource temporarily unavailable"},
  };
  auto quiet = util::set_panic_hook([](const util::PanicInfo&) {});
  const auto threads_before = testing_support::process_threads();
  for (const auto& row : rows) {
    ScreenDesktop desktop;
    desktop.small_monitors(row.monitors);
    bool capture_started = false;
    desktop.os.faults().before(Op::GetDesktopWindow, 1, [&] { capture_started = true; });
    row.setup(desktop);
    auto screens = capture::capture_all_monitors();
    ASSERT_FALSE(screens) << row.name;
    EXPECT_EQ(screens.error(), row.text) << row.name;
    EXPECT_EQ(desktop.os.live_gdi_objects(), 0u) << row.name;
    EXPECT_EQ(testing_support::process_threads_down_to(threads_before), threads_before) << row.name;
    EXPECT_EQ(capture_started, !row.listing) << row.name;
  }
  util::set_panic_hook(quiet);
}

TEST(MonitorCapture, TheFirstFailureInMonitorOrderWinsAfterEveryThreadEnded) {
  ScreenDesktop desktop;
  desktop.small_monitors(3);
  // The listing reads each device's settings once; the capture's read is the second.
  desktop.os.faults().fail(Op::EnumDisplaySettingsW, {.from_call = 2, .code = 8, .target = u"\\\\.\\DISPLAY3"});
  desktop.os.faults().fail(Op::EnumDisplaySettingsW, {.from_call = 2, .code = 5, .target = u"\\\\.\\DISPLAY2"});
  const auto threads_before = testing_support::process_threads();
  auto screens = capture::capture_all_monitors();
  ASSERT_FALSE(screens);
  EXPECT_EQ(screens.error(), "The display settings of \\\\.\\DISPLAY2 could not be read.");
  EXPECT_EQ(testing_support::process_threads_down_to(threads_before), threads_before);
  EXPECT_EQ(desktop.os.live_gdi_objects(), 0u);
}

TEST(SimDisplays, TheScreenIsBlackOffEveryMonitorAndSelectedBitmapsAreNotDeleted) {
  ScreenDesktop desktop;
  auto& os = desktop.os;
  os.add_monitor({.x = 0, .width = 4, .height = 2});
  os.add_monitor({.x = 8, .width = 4, .height = 2});
  os.fill_screen(0, 0, 12, 2, {.r = 0xff, .a = 0xff});
  EXPECT_EQ(os.screen_pixel(3, 1).r, 0xff);
  EXPECT_EQ(os.screen_pixel(5, 0).r, 0);  // the gap between the two
  EXPECT_EQ(os.screen_pixel(5, 0).a, 0);
  EXPECT_EQ(os.screen_pixel(-1, 0).r, 0);

  auto& gdi = win32::gdi();
  auto screen = gdi.GetWindowDC(gdi.GetDesktopWindow());
  auto memory = gdi.CreateCompatibleDC(screen);
  auto bitmap = gdi.CreateCompatibleBitmap(screen, 12, 2);
  auto stock = gdi.SelectObject(memory, bitmap);
  ASSERT_TRUE(gdi.BitBlt(memory, 0, 0, 12, 2, screen, 0, 0, win32::kSRCCOPY));
  EXPECT_EQ(os.live_gdi_objects(), 3u);
  EXPECT_FALSE(gdi.DeleteObject(bitmap));  // still selected, as Windows refuses it
  gdi.SelectObject(memory, stock);
  EXPECT_TRUE(gdi.DeleteObject(bitmap));
  EXPECT_TRUE(gdi.DeleteDC(memory));
  EXPECT_EQ(gdi.ReleaseDC(gdi.GetDesktopWindow(), screen), 1);
  EXPECT_EQ(os.live_gdi_objects(), 0u);
}

}  // namespace
