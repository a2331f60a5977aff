// Short texts from outside: the first byte picks the reader, the rest is its text.
//   0: the "x-max-edge" header of a page's image body
//   1: a path's final component (paths from drops, pickers and the shell)
//   2: the MIME type for a file name's extension
//   3: the lines of the PowerShell answer naming Explorer's selection
#include <string>

#include "capture/file_read.hpp"
#include "capture/image_commands.hpp"
#include "capture/shell_selection.hpp"
#include "fuzz_target.hpp"
#include "util/utf.hpp"

using namespace ruva;

namespace {

bool is_blank(char c) { return util::trim_whitespace(std::string_view(&c, 1)).empty(); }

void max_edge(std::string_view text) {
  FUZZ_CHECK(capture::max_edge_from_header(std::nullopt) == capture::kDefaultMaxEdge);
  const std::uint32_t edge = capture::max_edge_from_header(text);
  // Either the default or the number the text spells (an optional "+", digits only).
  if (edge == capture::kDefaultMaxEdge) return;
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  FUZZ_CHECK(!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos);
  const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  FUZZ_CHECK(digits.substr(first) == (edge == 0 ? "" : std::to_string(edge)));
}

void final_component(std::string_view path) {
  const std::string name = capture::final_component(path);
  FUZZ_CHECK(util::is_valid_utf8(name));
  // Valid UTF-8 after the last separator is kept as it is.
  const auto slash = path.find_last_of("/\\");
  const std::string_view tail = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!tail.empty() && tail != "." && tail != ".." && util::is_valid_utf8(tail)) FUZZ_CHECK(name == tail);
  if (tail.empty() || tail == "." || tail == "..")
    FUZZ_CHECK(name == util::utf8_lossy(path));
  else
    FUZZ_CHECK(name.find_first_of("/\\") == std::string::npos);
}

void mime(std::string_view name) {
  const std::string_view type = capture::mime_for_extension(name);
  FUZZ_CHECK(!type.empty() && type.find('/') != std::string_view::npos);
  // Decided by the extension alone.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    FUZZ_CHECK(type == "application/octet-stream");
    return;
  }
  FUZZ_CHECK(capture::mime_for_extension(std::string("x.") + std::string(name.substr(dot + 1))) == type);
}

void selection_lines(std::string_view answer) {
  const auto paths = capture::explorer_selection_lines(answer);
  FUZZ_CHECK(paths.size() <= capture::kMaxShellFiles);
  std::size_t from = 0;
  for (const auto& path : paths) {
    FUZZ_CHECK(!path.empty() && !is_blank(path.front()) && !is_blank(path.back()));
    FUZZ_CHECK(path.find('\n') == std::string::npos);
    // Each path is a piece of one line of the answer, in order.
    const auto at = answer.find(path, from);
    FUZZ_CHECK(at != std::string_view::npos);
    from = at + path.size();
  }
}

}  // namespace

FUZZ_TARGET {
  fuzz::pick_reader(data, size, {max_edge, final_component, mime, selection_lines});
  return 0;
}
