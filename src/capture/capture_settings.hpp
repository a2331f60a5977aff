#pragma once
#include "core/capture_options.hpp"
#include "fw/core/app.hpp"

namespace ruva::capture {

// The capture settings last handed over with the shortcuts; the defaults while none are stored,
// also without AppState or with its lock poisoned.
core::CaptureOptions current_capture_options(const fw::App& app);

}  // namespace ruva::capture
