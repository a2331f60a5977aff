/*
 * Passes the variable, or the nullopt that removes it, on to the test's SimWin.
 */
#include "backend_simwin.hpp"
#include "environment_rig.hpp"

namespace ruva::conformance::environment_rig {

void set_variable(const std::u16string &name, std::optional<std::u16string> value) {
  simwin().set_environment_variable(name, std::move(value));
}

}  // namespace ruva::conformance::environment_rig
