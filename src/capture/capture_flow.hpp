#pragma once
// The capture flow of a window opened by a hotkey event: what the user was working on (selected
// text, Explorer files under a read ticket, or a refusal for an elevated target), else a
// screenshot, left as exactly one outcome for the window under (label, sequence) and announced
// to it with "capture-outcome-ready". Also the pages' context detection on demand.
#include <cstdint>
#include <string>

#include "capture/native_context.hpp"
#include "core/app_state.hpp"
#include "core/capture_options.hpp"
#include "core/capture_outcome.hpp"
#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::core {
class CommandTable;
}

namespace ruva::capture {

inline constexpr const char* kCaptureOutcomeReadyEvent = "capture-outcome-ready";
inline constexpr const char* kCaptureFlowName = "native_capture_flow";

// One run for the window `label`; the lifecycle worker starts it as a task right after it built
// the window. `text_action_kind` is core::kNoTextAction for a window without a text action. The
// probe runs on the blocking pool; the rest continues where the probe ended, never on the
// event-loop thread.
void native_capture_flow(fw::App& app, const core::Label& label, std::uint64_t sequence, core::CaptureOptions options,
                         std::uint8_t text_action_kind);

// The screenshot step: reveal, overlayStarted or systemScreenshotStarted. Blocks while the
// overlays' monitors are captured.
core::CaptureOutcome native_capture_region_or_overlay(fw::App& app, const core::Label& label, bool capture_screenshot,
                                                      core::ScreenshotMethod method);

// Stores the outcome under (label, sequence) and announces it. A pill that was applied, ended or
// removed gets nothing, and neither does a window that no longer exists.
void publish_capture_outcome(fw::App& app, const core::Label& label, std::uint64_t sequence,
                             core::CaptureOutcome outcome, bool has_text_action);

// "capture-outcome-ready" with the bare sequence number, to the window `label` only.
util::Result<void> emit_capture_outcome_ready(fw::App& app, const core::Label& label, std::uint64_t sequence);

// take_capture_outcome, detect_context.
void register_capture_flow_commands(core::CommandTable& table);

}  // namespace ruva::capture
