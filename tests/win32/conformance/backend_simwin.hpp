#pragma once
// The SimWin configurations: the desktop the current test runs against, for the
// areas' rigs.
#include "win32/sim/simwin.hpp"

namespace ruva::conformance {

win32::sim::SimWin &simwin();

}  // namespace ruva::conformance
