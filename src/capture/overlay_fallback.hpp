#pragma once
// The overlays started on behalf of a capture window, without a command from its page.
#include <string>

#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::capture {

// Captures every monitor, prepares the images and shows the overlays for `label`, which becomes
// the requester. Blocks its caller (run it off the event-loop thread).
util::Result<void> overlay_fallback(fw::App& app, const std::string& label);
// The same as a detached task on the runtime; when it fails, one diagnostics record and a null
// "screenshot-region-selected" for `label`.
void start_region_capture(fw::App& app, std::string label);
// "screenshot-region-selected" with null to `label`: no region will come.
util::Result<void> emit_region_cancelled(fw::App& app, const std::string& label);

}  // namespace ruva::capture
