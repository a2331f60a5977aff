#pragma once
// Windows path strings as text: the host's std::filesystem does not split them on this machine.
// Both "\" and "/" separate, except after a "\\?\" prefix, where only "\" does.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruva::util {

enum class WindowsPathPart {
  Prefix,     // "C:", "\\server\share", "\\?\C:", "\\?\UNC\server\share", "\\?\name", "\\.\name"
  Root,       // the separator after the prefix (or at the start)
  Current,    // "." (kept only as the first part of a relative path)
  Parent,     // ".."
  Name,
};

struct WindowsPathComponent {
  WindowsPathPart kind;
  std::string_view text;
  std::size_t end = 0;  // offset just past this part in the walked text
};

// The parts in order; repeated separators and inner "." are dropped.
std::vector<WindowsPathComponent> windows_path_components(std::string_view path);
// The path without its last part (text up to the part before it), or nothing when the path is
// only a prefix and root, or empty. "x.exe" has the parent "".
std::optional<std::string> windows_path_parent(std::string_view path);
// The last part when it is a name.
std::optional<std::string> windows_path_file_name(std::string_view path);

}  // namespace ruva::util
