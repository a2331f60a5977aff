#pragma once
// U+0000 in a text the program hands to another application. Readers of CF_UNICODETEXT stop at
// the first one and typed input would send it as a key of its own, so such a text would arrive
// cut short or garbled; the program drops them instead and says so in the diagnostics log.
#include <string>
#include <string_view>

namespace ruva::input {

// `text` without its NUL characters. When there were any, one warn record (module "insertion")
// says how many were dropped. A text of NULs alone becomes empty.
std::string without_nul_characters(std::string_view text);

}  // namespace ruva::input
