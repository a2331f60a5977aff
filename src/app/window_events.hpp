#pragma once
// What closing, destroying and focusing a window mean for the program: "main" and chat windows
// are hidden instead of closed (the last visible chat window may end the program instead), a
// shortcut recording ends with its window, focus refreshes the pages' capability report, and a
// window whose page was given up goes.
#include "fw/core/app.hpp"

namespace ruva::app {

// The global window-event listener; every failure inside is dropped.
void on_window_event(fw::App& app, const fw::WindowEvent& event);

// The backend gave up the page of window `label` (its web process kept ending while it loaded):
// the window shows nothing and never will. The user is told as for a window that could not open,
// and the window goes, so a new press opens a new one. Without the controller window's page the
// program cannot work: for "main" it tells the user so and ends with exit code 1.
void on_page_lost(fw::App& app, const std::string& label);

}  // namespace ruva::app
