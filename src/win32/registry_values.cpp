#include <cstring>

#include "win32/registry.hpp"

namespace ruva::win32 {

std::optional<DWORD> read_user_dword(const std::u16string& subkey, const std::u16string& name) {
  RegValue value;
  DWORD size = sizeof(DWORD);
  if (registry().RegGetValueW(kHKEY_CURRENT_USER, subkey, name, kRRF_RT_REG_DWORD, &value, &size) != 0 ||
      value.data.size() != sizeof(DWORD))
    return std::nullopt;
  DWORD out;
  std::memcpy(&out, value.data.data(), sizeof out);
  return out;
}

}  // namespace ruva::win32
