// System settings the program follows: high contrast (its colours) and the double-click time
// (telling a double press of the hot key from two).
#include "conformance.hpp"
#include "system_settings_rig.hpp"

namespace ruva::conformance {
namespace {

class SystemSettingsConformance : public ConformanceTest {
 protected:
  void TearDown() override {
    user_sets_double_click_time(0);
    ConformanceTest::TearDown();
  }
};

// SPI_GETHIGHCONTRAST: pvParam points to a HIGHCONTRAST whose cbSize, like uiParam, is the
// structure's size; the call fills dwFlags (HCF_HIGHCONTRASTON when the feature is on). A record
// of another size is refused.
TEST_F(SystemSettingsConformance, HighContrastIsReadWithTheStructuresSize) {
  win32::HIGHCONTRASTW hc;
  hc.cbSize = sizeof hc;
  hc.dwFlags = 0xdeadbeef;
  ASSERT_TRUE(os().SystemParametersInfoW(win32::kSPI_GETHIGHCONTRAST, sizeof hc, &hc, 0));
  EXPECT_NE(hc.dwFlags, 0xdeadbeefu);
  win32::HIGHCONTRASTW wrong;
  wrong.cbSize = sizeof wrong + 4;
  EXPECT_FALSE(os().SystemParametersInfoW(win32::kSPI_GETHIGHCONTRAST, sizeof wrong, &wrong, 0));
}

// GetDoubleClickTime follows the user's setting; SetDoubleClickTime: "If this parameter is set
// to 0, the system uses the default double-click time of 500 milliseconds."
TEST_F(SystemSettingsConformance, DoubleClickTimeFollowsTheUsersSetting) {
  user_sets_double_click_time(0);
  EXPECT_EQ(os().GetDoubleClickTime(), 500u);
  user_sets_double_click_time(730);
  EXPECT_EQ(os().GetDoubleClickTime(), 730u);
}

}  // namespace
}  // namespace ruva::conformance
