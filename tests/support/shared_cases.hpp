#pragma once
// The case tables under contract/cases, which the pages' tests read as well.
#include <fstream>
#include <sstream>
#include <string>

#include "util/json.hpp"
#include "support/source_dir.hpp"

namespace testing_support {

inline std::expected<ruva::util::Json, std::string> shared_cases(const std::string& file) {
  std::ifstream in(source_dir() + "/contract/cases/" + file);
  if (!in) return std::unexpected("contract/cases/" + file + " cannot be read");
  std::stringstream text;
  text << in.rdbuf();
  return ruva::util::parse_json(text.str());
}

}  // namespace testing_support
