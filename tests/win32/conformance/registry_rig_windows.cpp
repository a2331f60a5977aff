#include "registry_rig.hpp"
#include "windows_rig.hpp"

namespace ruva::conformance {

// Windows (and Wine) keep it from installation on.
void system_records_its_build_number() {}

}  // namespace ruva::conformance
