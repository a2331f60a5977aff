/*
 * Builds the field in the simulator as a text editor exposed to UI Automation, whose window
 * becomes foreground and is the handle for closing it.
 */
#include "backend_simwin.hpp"
#include "uia_rig.hpp"

namespace ruva::conformance::uia_rig {

HWND focused_field(const std::u16string& text, std::size_t start, std::size_t end) {
  auto editor = simwin().add_text_editor({.text = text, .selection_start = start, .selection_end = end});
  simwin().expose_uia_field(editor);
  simwin().set_foreground(editor->window());
  return editor->window();
}

void close_field(HWND window) { simwin().close_window(window); }

}  // namespace ruva::conformance::uia_rig
