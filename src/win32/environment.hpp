#pragma once
// The process environment's variables as Windows reports them.
#include <string>

#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr DWORD kERROR_ENVVAR_NOT_FOUND = 203;

class Environment {
 public:
  virtual ~Environment() = default;

  // The value's length in UTF-16 units, with the value in `value`; 0 with ERROR_ENVVAR_NOT_FOUND as
  // the last error when the variable is not set. Names are compared without regard to case.
  virtual DWORD GetEnvironmentVariableW(const std::u16string& name, std::u16string& value) = 0;
};

Environment& environment();

}  // namespace ruva::win32
