#pragma once
// The simulated desktop a whole assembled program runs against in a test: a fresh user's
// settings and the application-data folders under `root`.
#include <filesystem>

#include "win32/sim/simwin.hpp"

namespace testing_support {

inline void prepare_program_desktop(ruva::win32::sim::SimWin& os, const std::filesystem::path& root) {
  os.add_standard_user_settings();
  os.set_known_folder(ruva::win32::KnownFolder::RoamingAppData, (root / "roaming").string());
  os.set_known_folder(ruva::win32::KnownFolder::LocalAppData, (root / "local").string());
}

}  // namespace testing_support
