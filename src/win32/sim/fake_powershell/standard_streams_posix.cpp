#include <csignal>

#include "win32/sim/fake_powershell/standard_streams.hpp"

namespace ruva::win32::sim {

void prepare_standard_streams() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace ruva::win32::sim
