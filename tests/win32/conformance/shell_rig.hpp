#pragma once
// Programs on the desktop, for the shell suite.
#include <string>

namespace ruva::conformance {

// The rooted path of a console program that exits at once when given "/c exit 0".
std::u16string a_program_that_exits();

}  // namespace ruva::conformance
