#pragma once
// The application a UI Automation test reads: a text field with the keyboard focus in the
// foreground window.
#include <cstddef>
#include <string>

#include "conformance.hpp"

namespace ruva::conformance::uia_rig {

// A foreground window whose focused text field holds `text` with [start, end) selected; the
// window, or 0 when it could not be made.
HWND focused_field(const std::u16string& text, std::size_t start, std::size_t end);
void close_field(HWND window);

}  // namespace ruva::conformance::uia_rig
