#include "process_spawn_rig.hpp"
#include "process_spawn_rig_host.hpp"
#include "windows_rig.hpp"

#ifndef RUVA_ANSWERING_PROGRAM
#error "RUVA_ANSWERING_PROGRAM names the program the child-process suite starts"
#endif

namespace ruva::conformance::process_rig {

// SimWin's stand-in for PowerShell, built for Windows: Wine has no PowerShell to start.
Program answering_program() {
  std::u16string path = u"" RUVA_ANSWERING_PROGRAM;
  return {path, u"\"" + path + u"\" -NoLogo -NonInteractive -Command -"};
}

void end_child(const win32::ChildProcess &child) {
  auto process = reinterpret_cast<::HANDLE>(child.process);
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, 10000);
}

}  // namespace ruva::conformance::process_rig
