#pragma once
// The simulated desktop a whole assembled program runs against in a test: a fresh user's
// settings and the application-data folders under `root`.
#include <cstdlib>
#include <filesystem>

#include "support/portable.hpp"
#include "util/file.hpp"
#include "win32/sim/simwin.hpp"

namespace testing_support {

inline void prepare_program_desktop(ruva::win32::sim::SimWin& os, const std::filesystem::path& root) {
  os.add_standard_user_settings();
  os.set_known_folder(ruva::win32::KnownFolder::RoamingAppData, (root / "roaming").string());
  os.set_known_folder(ruva::win32::KnownFolder::LocalAppData, (root / "local").string());
  // The single-instance socket too: programs of tests that run at once must not meet.
  set_environment("XDG_RUNTIME_DIR", ruva::util::path_to_utf8(root / "run"));
}

}  // namespace testing_support
