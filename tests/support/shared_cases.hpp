#pragma once
// The case tables under contract/cases, which the pages' tests read as well (the test target
// defines RUVA_SOURCE_DIR).
#include <fstream>
#include <sstream>
#include <string>

#include "util/json.hpp"

namespace testing_support {

inline std::expected<ruva::util::Json, std::string> shared_cases(const std::string& file) {
  std::ifstream in(std::string(RUVA_SOURCE_DIR) + "/contract/cases/" + file);
  if (!in) return std::unexpected("contract/cases/" + file + " cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  return ruva::util::parse_json(text.str());
}

}  // namespace testing_support
