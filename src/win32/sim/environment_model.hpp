#pragma once
// The environment block: "APPDATA" and "LOCALAPPDATA" follow the shell's known folders, "TEMP"
// and "TMP" the host's temporary folder; a scenario may set or remove any variable.
#include <map>
#include <optional>
#include <string>

#include "win32/environment.hpp"
#include "win32/sim/desktop_lock.hpp"
#include "win32/sim/shell_model.hpp"

namespace ruva::win32::sim {

class EnvironmentModel {
 public:
  explicit EnvironmentModel(const ShellModel& shell) : shell_(shell) {}

  DWORD GetEnvironmentVariableW(const DesktopLock&, const std::u16string& name, std::u16string& value) const;

  // Nothing removes the variable.
  void set(const DesktopLock&, const std::u16string& name, std::optional<std::u16string> value);

 private:
  std::optional<std::u16string> standard_value(const DesktopLock&, const std::u16string& folded_name) const;

  const ShellModel& shell_;
  std::map<std::u16string, std::optional<std::u16string>> changed_;  // by folded name
};

}  // namespace ruva::win32::sim
