#pragma once
// The pages' requests about their own windows (hide, show, minimise, discard, close the others)
// and the headless pill's progress, fit and completion. None touches a window: each becomes a
// request to the lifecycle worker and answers at once.
#include <string>

#include "core/command_table.hpp"
#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::app {

inline constexpr const char* kNoTextActionOwned = "This window does not own a text action.";
inline constexpr double kPillMinWidth = 96, kPillMaxWidth = 320, kPillFitHeight = 46;

// True when a window other than `label` has a chat label and is visible.
bool other_chat_window_open(const fw::App& app, const std::string& label);
std::string audio_settings_required_error();

// The pill's logical width for a page's content width: rounded up into 96-320, 320 when not finite.
double pill_fit_width(double content_width);
// Where a pill `width` logical pixels wide sits on `monitor`: centred in the work area, 12 logical
// pixels below its top, in whole physical pixels.
fw::Point pill_fit_position(const fw::Monitor& monitor, double width);

// Hides a chat window for "resume", except a pill: its text action ends with it, so it is
// destroyed rather than kept.
util::Result<void> queue_hide_chat_window_for_resume(const fw::App& app, const std::string& label);

void register_window_commands(core::CommandTable& table);

}  // namespace ruva::app
