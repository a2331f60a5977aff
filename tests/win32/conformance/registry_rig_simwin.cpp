/*
 * Plants the build number in the simulated machine's registry, so that a later read finds it
 * there.
 */
#include "backend_simwin.hpp"
#include "registry_rig.hpp"

namespace ruva::conformance {

void system_records_its_build_number() {
  simwin().set_machine_registry_string(u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"CurrentBuildNumber",
                                       u"19045");
}

}  // namespace ruva::conformance
