#pragma once
// How a failed Windows call reads in the messages of this subsystem:
// "OSError(5): Access is denied." (the code in decimal, the system's message up to its first
// line break).
#include <string>

#include "win32/types.hpp"

namespace ruva::input {

std::string os_error_text(win32::DWORD code);
// The same for the calling thread's last error; read it right after the failed call.
std::string last_os_error_text();

}  // namespace ruva::input
