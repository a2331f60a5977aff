#pragma once

#include <string>
#include <system_error>

namespace ruva::util {

// The system's description of a failed operation as the pages and the log show it:
// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);
// The same for an errno value.
std::string os_error_text(int error_number);

}  // namespace ruva::util
