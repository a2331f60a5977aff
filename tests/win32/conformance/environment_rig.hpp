#pragma once
// Variables the program finds in its environment, set as its parent or the user set them.
#include <optional>
#include <string>

namespace ruva::conformance::environment_rig {

// Sets `name` to `value`; nothing removes it.
void set_variable(const std::u16string &name, std::optional<std::u16string> value);

}  // namespace ruva::conformance::environment_rig
