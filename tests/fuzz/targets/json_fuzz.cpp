// Page messages, stored records and service answers all go through parse_json.
#include "fuzz_target.hpp"
#include "util/json.hpp"

using namespace ruva;

FUZZ_TARGET {
  auto text = fuzz::text(data, size);
  auto strict = util::parse_json(text);
  auto lenient = util::parse_json(text, util::DuplicateKeys::Allow);
  // Refusing repeated keys may refuse more, never accept what lenient reading refuses.
  FUZZ_CHECK(!strict || lenient);
  if (!strict) return 0;
  // Printing is total and stable: what we write reads back as the same value.
  auto printed = util::to_json_text(*strict);
  auto again = util::parse_json(printed);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(util::to_json_text(*again) == printed);
  return 0;
}
