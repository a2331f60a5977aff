/*
 * Changes the test process's own environment, where a null value pointer deletes the variable and
 * an empty string keeps it.
 */
#include "environment_rig.hpp"
#include "windows_rig.hpp"

namespace ruva::conformance::environment_rig {

void set_variable(const std::u16string &name, std::optional<std::u16string> value) {
  ::SetEnvironmentVariableW(reinterpret_cast<const wchar_t *>(name.c_str()),
                            value ? reinterpret_cast<const wchar_t *>(value->c_str()) : nullptr);
}

}  // namespace ruva::conformance::environment_rig
