/*
 * Each opening call adds another file manager to the simulated system and returns its window.
 */
#include "backend_simwin.hpp"
#include "shell_views_rig.hpp"

namespace ruva::conformance::shell_rig {

HWND desktop() { return simwin().add_file_manager({.class_name = u"Progman"})->window(); }

HWND open_folder_with_selection(std::u16string& path) {
  path = u"C:\\Users\\tester\\Documents\\notes.txt";
  return simwin().add_file_manager({.selected = {path}})->window();
}

// The path goes unused: opening put no file on disk, so only the window has to go.
void close_folder(HWND window, const std::u16string&) { simwin().close_window(window); }

}  // namespace ruva::conformance::shell_rig
