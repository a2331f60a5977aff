/*
 * Passes the double-click time to Windows, which itself takes 0 as the default.
 */
#include "system_settings_rig.hpp"
#include "windows_rig.hpp"

namespace ruva::conformance {

void user_sets_double_click_time(UINT milliseconds) { ::SetDoubleClickTime(milliseconds); }

}  // namespace ruva::conformance
