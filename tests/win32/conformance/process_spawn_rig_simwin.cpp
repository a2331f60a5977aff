#include "backend_simwin.hpp"
#include "process_spawn_rig.hpp"
#include "process_spawn_rig_host.hpp"

namespace ruva::conformance::process_rig {

// SimWin starts only the system's PowerShell, as its stand-in: a real child on real pipes.
Program answering_program() {
  return {win32::sim::kSystemPowerShell, u"powershell.exe -NoLogo -NonInteractive -Command -"};
}

void end_child(const win32::ChildProcess &) { simwin().kill_children(); }

}  // namespace ruva::conformance::process_rig
