/*
 * Plants a file at the path it returns, so the simulated system has a program there to start.
 */
#include "backend_simwin.hpp"
#include "shell_rig.hpp"

namespace ruva::conformance {

std::u16string a_program_that_exits() {
  const std::u16string path = u"C:\\Windows\\System32\\cmd.exe";
  simwin().plant_file(path);
  return path;
}

}  // namespace ruva::conformance
