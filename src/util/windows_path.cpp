#include "util/windows_path.hpp"

namespace ruva::util {

namespace {

bool is_separator(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }

bool is_drive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
}

// The end of the part starting at `from`: the next separator or the end of the text.
std::size_t part_end(std::string_view path, std::size_t from, bool verbatim) {
  while (from < path.size() && !is_separator(path[from], verbatim)) ++from;
  return from;
}

// The prefix's length, and whether it is verbatim ("\\?\"), where "/" does not separate.
std::size_t prefix_length(std::string_view path, bool& verbatim) {
  verbatim = false;
  if (path.starts_with("\\\\?\\")) {
    verbatim = true;
    std::string_view rest = path.substr(4);
    if (rest.starts_with("UNC\\")) {
      std::size_t server = part_end(path, 8, true);
      if (server >= path.size()) return server;
      return part_end(path, server + 1, true);
    }
    if (is_drive(rest)) return 6;
    return part_end(path, 4, true);
  }
  if (path.starts_with("\\\\.\\") || path.starts_with("//./")) return part_end(path, 4, false);
  if (path.size() > 2 && is_separator(path[0], false) && is_separator(path[1], false)) {
    std::size_t server = part_end(path, 2, false);
    if (server == 2) return 0;  // "\\\" is a root, not a share
    if (server >= path.size()) return server;
    return part_end(path, server + 1, false);
  }
  if (is_drive(path)) return 2;
  return 0;
}

}  // namespace

std::vector<WindowsPathComponent> windows_path_components(std::string_view path) {
  std::vector<WindowsPathComponent> parts;
  bool verbatim = false;
  std::size_t at = prefix_length(path, verbatim);
  if (at > 0) parts.push_back({WindowsPathPart::Prefix, path.substr(0, at), at});
  // A UNC or verbatim prefix always has a root after it, with or without the separator.
  if (at < path.size() && is_separator(path[at], verbatim)) {
    parts.push_back({WindowsPathPart::Root, path.substr(at, 1), at + 1});
    ++at;
  }
  bool relative = parts.empty();
  while (at < path.size()) {
    if (is_separator(path[at], verbatim)) {
      ++at;
      continue;
    }
    std::size_t end = part_end(path, at, verbatim);
    std::string_view text = path.substr(at, end - at);
    if (text == "." && !verbatim) {
      if (relative && parts.empty()) parts.push_back({WindowsPathPart::Current, text, end});
    } else if (text == ".." && !verbatim) {
      parts.push_back({WindowsPathPart::Parent, text, end});
    } else {
      parts.push_back({WindowsPathPart::Name, text, end});
    }
    at = end;
  }
  return parts;
}

std::optional<std::string> windows_path_parent(std::string_view path) {
  auto parts = windows_path_components(path);
  if (parts.empty()) return std::nullopt;
  const auto last = parts.back().kind;
  if (last == WindowsPathPart::Prefix || last == WindowsPathPart::Root) return std::nullopt;
  if (parts.size() == 1) return std::string();
  return std::string(path.substr(0, parts[parts.size() - 2].end));
}

std::optional<std::string> windows_path_file_name(std::string_view path) {
  auto parts = windows_path_components(path);
  if (parts.empty() || parts.back().kind != WindowsPathPart::Name) return std::nullopt;
  return std::string(parts.back().text);
}

}  // namespace ruva::util
