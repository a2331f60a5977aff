/*
 * Reads the capture options from the application state, answering default-constructed ones both
 * when the lookup fails and when the slot is empty.
 */
#include "capture/capture_settings.hpp"

#include "core/app_state.hpp"

namespace ruva::capture {

core::CaptureOptions current_capture_options(const fw::App& app) {
  auto stored = core::lock_state_field(app, &core::AppState::capture_options);
  if (!stored) return core::CaptureOptions{};
  const std::optional<core::CaptureOptions>& options = **stored;
  return options.value_or(core::CaptureOptions{});
}

}  // namespace ruva::capture
