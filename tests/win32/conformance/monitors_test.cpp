// Monitors: how the program lists the displays, reads each one's place, mode and DPI, and finds
// the monitor under a point.
#include <algorithm>
#include <vector>

#include "conformance.hpp"
#include "displays_rig.hpp"

namespace ruva::conformance {
namespace {

using win32::HMONITOR;
using win32::RECT;

struct Listed {
  HMONITOR monitor;
  RECT rect;
};

class MonitorsConformance : public ConformanceTest {
 protected:
  void SetUp() override {
    ConformanceTest::SetUp();
    rig_displays();
  }

  std::vector<Listed> list(const RECT* clip = nullptr) {
    std::vector<Listed> listed;
    EXPECT_TRUE(os().EnumDisplayMonitors(0, clip, [&](HMONITOR monitor, win32::HDC, const RECT& rect) {
      listed.push_back({monitor, rect});
      return win32::kTRUE;
    }));
    return listed;
  }

  win32::MONITORINFOEXW info(HMONITOR monitor) {
    win32::MONITORINFOEXW info;
    info.cbSize = win32::kMonitorInfoExSize;
    EXPECT_TRUE(os().GetMonitorInfoW(monitor, &info));
    return info;
  }
};

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// EnumDisplayMonitors with no DC and no clip calls back once for every display monitor with its
// rectangle in virtual-screen coordinates, the one GetMonitorInfo answers as rcMonitor. "The
// primary monitor contains the origin (0,0)" and is the one flagged MONITORINFOF_PRIMARY.
TEST_F(MonitorsConformance, EveryMonitorIsListedOnceWithItsRectangleAndOnePrimaryHoldsTheOrigin) {
  const auto listed = list();
  ASSERT_FALSE(listed.empty());
  int primaries = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const auto monitor_info = info(listed[i].monitor);
    EXPECT_TRUE(same(monitor_info.rcMonitor, listed[i].rect)) << i;
    EXPECT_LT(monitor_info.rcMonitor.left, monitor_info.rcMonitor.right);
    EXPECT_FALSE(monitor_info.szDevice.empty());
    if (monitor_info.dwFlags & win32::kMONITORINFOF_PRIMARY) {
      ++primaries;
      EXPECT_EQ(monitor_info.rcMonitor.left, 0);
      EXPECT_EQ(monitor_info.rcMonitor.top, 0);
    }
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(listed[j].monitor, listed[i].monitor);
  }
  EXPECT_EQ(primaries, 1);
}

// The clip rectangle limits the enumeration to the monitors that intersect it; returning FALSE
// from the callback stops the enumeration.
TEST_F(MonitorsConformance, AClipListsOnlyTheMonitorsItMeetsAndFalseStopsTheEnumeration) {
  const auto all = list();
  ASSERT_FALSE(all.empty());
  const RECT& first = all.front().rect;
  const RECT inside{first.left + 1, first.top + 1, first.left + 2, first.top + 2};
  const auto met = list(&inside);
  ASSERT_EQ(met.size(), 1u);
  EXPECT_EQ(met.front().monitor, all.front().monitor);

  const RECT nowhere{-100000, -100000, -99990, -99990};
  EXPECT_TRUE(list(&nowhere).empty());

  int calls = 0;
  os().EnumDisplayMonitors(0, nullptr, [&](HMONITOR, win32::HDC, const RECT&) {
    ++calls;
    return win32::kFALSE;
  });
  EXPECT_EQ(calls, 1);
}

// GetMonitorInfo: cbSize must be sizeof(MONITORINFO) or sizeof(MONITORINFOEX); the call fails
// otherwise, and for a handle that is no monitor.
TEST_F(MonitorsConformance, MonitorInfoRefusesAnUnsetSizeAndAHandleThatIsNoMonitor) {
  const auto listed = list();
  ASSERT_FALSE(listed.empty());
  win32::MONITORINFOEXW unset;
  EXPECT_FALSE(os().GetMonitorInfoW(listed.front().monitor, &unset));
  win32::MONITORINFOEXW sized;
  sized.cbSize = win32::kMonitorInfoExSize;
  EXPECT_FALSE(os().GetMonitorInfoW(0, &sized));
}

// EnumDisplaySettings with ENUM_CURRENT_SETTINGS answers the device's current mode: its
// position (dmPosition) and size (dmPelsWidth × dmPelsHeight) on the virtual desktop, which
// match the monitor's rectangle for a process that sees physical pixels.
TEST_F(MonitorsConformance, TheCurrentModeOfEachMonitorsDeviceIsItsRectangle) {
  for (const auto& [monitor, rect] : list()) {
    const auto monitor_info = info(monitor);
    win32::DEVMODEW mode;
    mode.dmSize = win32::kDevModeSize;
    ASSERT_TRUE(os().EnumDisplaySettingsW(monitor_info.szDevice, win32::kENUM_CURRENT_SETTINGS, &mode));
    EXPECT_EQ(mode.dmPosition.x, rect.left);
    EXPECT_EQ(mode.dmPosition.y, rect.top);
    EXPECT_EQ(static_cast<LONG>(mode.dmPelsWidth), rect.right - rect.left);
    EXPECT_EQ(static_cast<LONG>(mode.dmPelsHeight), rect.bottom - rect.top);
    EXPECT_GT(mode.dmBitsPerPel, 0u);
  }
}

// "If the function fails, the return value is zero": a device that does not exist has no mode.
// Windows documents no last error for it, so none is expected here.
TEST_F(MonitorsConformance, AnUnknownDeviceHasNoMode) {
  win32::DEVMODEW mode;
  mode.dmSize = win32::kDevModeSize;
  EXPECT_FALSE(os().EnumDisplaySettingsW(u"\\\\.\\DISPLAY97", win32::kENUM_CURRENT_SETTINGS, &mode));
  RecordProperty("last_error", static_cast<int>(os().GetLastError()));
}

// MonitorFromPoint answers the monitor that contains the point; off every monitor, NULL with
// MONITOR_DEFAULTTONULL, the primary with MONITOR_DEFAULTTOPRIMARY, and the monitor nearest the
// point with MONITOR_DEFAULTTONEAREST.
TEST_F(MonitorsConformance, APointFindsItsMonitorOrTheOneTheFlagsAskFor) {
  const auto listed = list();
  ASSERT_FALSE(listed.empty());
  HMONITOR primary = 0;
  for (const auto& [monitor, rect] : listed) {
    EXPECT_EQ(os().MonitorFromPoint({rect.left, rect.top}, win32::kMONITOR_DEFAULTTONULL), monitor);
    EXPECT_EQ(os().MonitorFromPoint({rect.right - 1, rect.bottom - 1}, win32::kMONITOR_DEFAULTTONULL), monitor);
    if (rect.left == 0 && rect.top == 0) primary = monitor;
  }
  // Far below the lowest monitor, straight under the first one listed.
  LONG lowest = listed.front().rect.bottom;
  for (const auto& l : listed) lowest = std::max(lowest, l.rect.bottom);
  const win32::POINT off{listed.front().rect.left, lowest + 5000};
  EXPECT_EQ(os().MonitorFromPoint(off, win32::kMONITOR_DEFAULTTONULL), 0u);
  EXPECT_EQ(os().MonitorFromPoint(off, win32::kMONITOR_DEFAULTTOPRIMARY), primary);
  const HMONITOR nearest = os().MonitorFromPoint(off, win32::kMONITOR_DEFAULTTONEAREST);
  ASSERT_NE(nearest, 0u);
  EXPECT_EQ(info(nearest).rcMonitor.bottom, lowest);
}

// GetDpiForMonitor answers by the caller's awareness (PROCESS_DPI_AWARENESS): 96 to a DPI-unaware
// process, "a value set to the system DPI" to a system-aware one, and the monitor's own DPI only
// to a per-monitor-aware one; dpiX and dpiY are identical.
TEST_F(MonitorsConformance, MonitorDpiFollowsTheCallersAwareness) {
  const auto listed = list();
  ASSERT_FALSE(listed.empty());
  const win32::PROCESS_DPI_AWARENESS awarenesses[] = {win32::PROCESS_DPI_UNAWARE, win32::PROCESS_SYSTEM_DPI_AWARE,
                                                      win32::PROCESS_PER_MONITOR_DPI_AWARE};
  int checked = 0;
  for (auto awareness : awarenesses) {
    if (!rig_dpi_awareness(awareness)) continue;
    ++checked;
    win32::PROCESS_DPI_AWARENESS reported = win32::PROCESS_DPI_UNAWARE;
    ASSERT_EQ(os().GetProcessDpiAwareness(0, &reported), win32::kS_OK);
    EXPECT_EQ(reported, awareness);
    for (const auto& l : listed) {
      UINT x = 0, y = 0;
      ASSERT_EQ(os().GetDpiForMonitor(l.monitor, win32::MDT_EFFECTIVE_DPI, &x, &y), win32::kS_OK);
      EXPECT_EQ(x, y);
      if (awareness == win32::PROCESS_PER_MONITOR_DPI_AWARE) {
        EXPECT_GE(x, 96u);
      } else {
        EXPECT_EQ(x, awareness == win32::PROCESS_DPI_UNAWARE ? 96u : rig_system_dpi()) << "awareness " << awareness;
      }
    }
  }
  EXPECT_GE(checked, 1);
}

// GetDpiForMonitor answers E_INVALIDARG when "the handle, DPI type, or pointers passed in are not
// valid".
TEST_F(MonitorsConformance, TheDpiOfNoMonitorIsAnInvalidArgument) {
  UINT x = 0, y = 0;
  EXPECT_DOCUMENTED(os().GetDpiForMonitor(0, win32::MDT_EFFECTIVE_DPI, &x, &y) == win32::kE_INVALIDARG,
                    "monitors.dpi_of_no_monitor");
}

}  // namespace
}  // namespace ruva::conformance
