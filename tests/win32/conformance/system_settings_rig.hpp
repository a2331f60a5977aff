#pragma once
// The user's own settings, for the system settings suite.
#include "conformance.hpp"

namespace ruva::conformance {

// The user sets the double-click time in the mouse settings; 0 restores the default.
void user_sets_double_click_time(UINT milliseconds);

}  // namespace ruva::conformance
