#include "com_rig.hpp"

namespace ruva::conformance {

// Each test has a fresh SimWin, which keeps no apartment beyond the threads that entered one.
bool process_has_mta() { return false; }

}  // namespace ruva::conformance
