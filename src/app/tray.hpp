#pragma once
// The tray icon: the user's way back into the program when no window is open. A left click
// starts a capture; the menu (right click only) opens the last chat, the settings, or quits.
#include <chrono>
#include <string>

#include "fw/core/app.hpp"
#include "fw/core/types.hpp"

namespace ruva::app {

inline constexpr const char* kTrayTooltip = "Vexo";
inline constexpr std::chrono::milliseconds kMinTrayClickInterval{300};

// Builds the icon once; a failure is recorded as one warning and the program goes on without it.
void create_tray_icon(fw::App& app);
// Runs the action of the menu item `item_id`; an unknown id does nothing.
void on_tray_menu_event(fw::App& app, const std::string& item_id);
// A left button release starts a capture, debounced by the system's double-click time.
void on_tray_icon_event(fw::App& app, const fw::TrayIconEvent& event);

}  // namespace ruva::app
