#pragma once
// What closing, destroying and focusing a window mean for the program: "main" and chat windows
// are hidden instead of closed (the last visible chat window may end the program instead), a
// shortcut recording ends with its window, and focus refreshes the pages' capability report.
#include "fw/core/app.hpp"

namespace ruva::app {

// The global window-event listener; every failure inside is dropped.
void on_window_event(fw::App& app, const fw::WindowEvent& event);

}  // namespace ruva::app
