#pragma once
// How the lifecycle worker builds windows: chat windows (the headless pill of a text action
// among them) and the region-selection overlays; and the notice of a window that failed to open.
#include <string>

#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::app {

inline constexpr const char* kNoDefaultIcon = "default application icon is not configured";

// Builds the hidden chat window `label` loading the page `url`. A label with a text action gets
// the pill: small, unfocusable, always on top, placed under the cursor. Leaves nothing behind
// on its own failures (the framework's build may).
util::Result<void> build_chat_window(fw::App& app, const std::string& label, const std::string& url,
                                     bool always_on_top);
// Builds the overlay `label` for monitor `overlay_id` at the given logical rectangle.
util::Result<void> build_overlay_window(fw::App& app, const std::string& label, const std::string& overlay_id,
                                        double x, double y, double width, double height);

// Tells the user that a window could not open, in German when the settings' language is "de".
void show_open_failure_notice(fw::App& app);
// A desktop notification with a title and one line; a failure to show it is dropped.
void show_notification(fw::App& app, const std::string& title, const std::string& body);
std::string target_monitor_unavailable();

}  // namespace ruva::app
