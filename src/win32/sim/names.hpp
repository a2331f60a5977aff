#pragma once
// Windows compares registry paths, value names and clipboard format names without regard to
// (ASCII) case; the models keep them folded.
#include <string>

namespace ruva::win32::sim {

inline std::u16string fold_case(std::u16string s) {
  for (auto& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

}  // namespace ruva::win32::sim
