#pragma once
// The region-selection overlays: the monitors are captured first, then one borderless window per
// monitor ("overlay-" + id) shows that frozen image and reports the region the user drew, which
// goes to the window that asked for it as "screenshot-region-selected".
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "core/captured_screen.hpp"
#include "core/command_table.hpp"
#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::capture {

struct ScreenInfo;

inline constexpr const char* kRegionSelectedEvent = "screenshot-region-selected";
inline constexpr const char* kNoPreparedScreens = "No prepared screenshots are available.";
inline constexpr const char* kNoAppStateRegistered = "No AppState is registered.";
inline constexpr const char* kStateLockPoisoned = "State lock is poisoned";
inline constexpr const char* kOverlayLabelPrefix = "overlay-";

// Every monitor, captured on the runtime's blocking pool; the capture's failure, or the
// runtime's text when the capture task itself failed.
util::Result<std::vector<core::CapturedScreen>> prepare_overlay_screens(fw::App& app);
// Replaces the prepared screens / empties them.
util::Result<void> store_prepared_screens(const fw::App& app, std::vector<core::CapturedScreen> screens);
util::Result<void> clear_prepared_overlays(const fw::App& app);
// Makes `requester` the window that gets the region (the one before it is told null) and asks
// for the overlay windows that are not open yet; answers the prepared screens' geometry.
util::Result<std::vector<ScreenInfo>> show_prepared_overlays_for(fw::App& app, const std::string& requester);
// Asks the lifecycle worker to destroy every overlay window, in registry order; stops at the
// first request that cannot be queued.
util::Result<void> destroy_overlay_windows(const fw::App& app);
// The overlay windows' labels among `labels` ("overlay-" and at least one character more), one
// at a time. `labels` must outlive the view.
inline auto first_overlay_label(const std::vector<std::string>& labels) {
  return labels | std::views::filter([](const std::string& label) {
           return label.size() >= 8 && label.starts_with(kOverlayLabelPrefix);
         });
}
// Sends "screenshot-region-selected" to the window `label`: the text as a JSON string, or null.
util::Result<void> emit_region_selected(fw::App& app, const std::string& label, std::optional<std::string> png_base64);

void register_overlay_commands(core::CommandTable& table);

}  // namespace ruva::capture
