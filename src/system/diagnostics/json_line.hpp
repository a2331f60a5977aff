#pragma once
// Strict reading of a few top-level text keys of one JSON object line, without building the
// whole value (pruning and upload selection read every line of a file of many megabytes).
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ruva::system::diagnostics {

struct TopLevelText {
  bool present = false;             // the key occurred (possibly with null)
  std::optional<std::string> text;  // its text; none for null
};

// False unless `line` is one JSON object (white space around it only) in which each of `keys`
// occurs at most once with a string or null value. Other keys and their values are not checked
// beyond being JSON. `out[i]` receives what was found for `keys[i]`.
bool read_top_level_texts(std::string_view line, std::span<const std::string_view> keys,
                          std::span<TopLevelText> out);

}  // namespace ruva::system::diagnostics
