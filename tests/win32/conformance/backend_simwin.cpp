/*
 * Gives a test a fresh simulated desktop: begin_test creates it, end_test destroys it, and
 * simwin() may be called only in between.
 */
#include "backend_simwin.hpp"

#include <memory>

#include "conformance.hpp"

namespace ruva::conformance {

namespace {
std::unique_ptr<win32::sim::SimWin> desktop;
}

Backend backend() { return Backend::SimWin; }
bool under_wine() { return false; }

win32::sim::SimWin &simwin() { return *desktop; }

namespace detail {
win32::Api &begin_test() {
  desktop = std::make_unique<win32::sim::SimWin>();
  return *desktop;
}
void end_test() { desktop.reset(); }
}  // namespace detail

}  // namespace ruva::conformance
