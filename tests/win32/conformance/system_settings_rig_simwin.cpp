/*
 * Stores the double-click time in the simulator, turning 0 into 500 ms itself.
 */
#include "backend_simwin.hpp"
#include "system_settings_rig.hpp"

namespace ruva::conformance {

void user_sets_double_click_time(UINT milliseconds) {
  simwin().set_double_click_time(milliseconds == 0 ? 500 : milliseconds);
}

}  // namespace ruva::conformance
