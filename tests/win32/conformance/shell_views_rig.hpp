#pragma once
// What the shell shows while a shell-views test runs: the desktop, and an Explorer folder window.
#include <string>

#include "conformance.hpp"

namespace ruva::conformance::shell_rig {

// The desktop's own window, whose folder view shows the desktop's icons.
HWND desktop();
// An Explorer folder window with one view, in which a file the rig makes is selected; `path`
// receives that file's full path. 0 when no window opened.
HWND open_folder_with_selection(std::u16string& path);
void close_folder(HWND window, const std::u16string& path);

}  // namespace ruva::conformance::shell_rig
