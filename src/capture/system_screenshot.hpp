#pragma once
// Screenshots taken with the system's own tool on behalf of a window: at most one request in the
// process at a time, numbered from 1. Its image, kept as PNG, goes only to the window that asked
// and only under the request's number. Lock order everywhere: pending_system_screenshot before
// finished_system_screenshot.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "core/capture_options.hpp"
#include "core/command_table.hpp"
#include "fw/core/app.hpp"
#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::capture {

inline constexpr const char* kScreenshotRequestExpired = "Screenshot request has expired.";
inline constexpr const char* kScreenshotImageNotReady = "Screenshot image is not ready.";
inline constexpr const char* kSystemScreenshotWaitFailed = "system screenshot wait failed";

// A new request number: the counter's previous value plus 1, unique across threads.
std::uint64_t next_system_screenshot_request_id(core::AppState& state);

// Makes {request_id, label} the pending request and drops any stored image; answers the label of
// the request it replaced. "State lock is poisoned" when either lock is (after a poisoned image
// lock the pending request is cleared).
util::Result<std::optional<core::Label>> set_pending_system_screenshot(core::AppState& state, std::uint64_t request_id,
                                                                       const core::Label& label);

// Clears the pending request, with any stored image and without an event, if it is still
// {request_id, label}; a poisoned lock is skipped.
void clear_system_screenshot_request(core::AppState& state, std::uint64_t request_id, const core::Label& label);

// A new request for `label`: recorded, a replaced requester told null, the key chord sent, and
// the wait started on a thread of its own. Returns without waiting for the screenshot; fails with
// the state's or the key chord's text (the request is cleared again after a failed chord).
util::Result<void> start_system_screenshot_flow(fw::App& app, const core::Label& label);

// The waiting thread's body: the clipboard wait from `sequence`, then finish_system_screenshot.
void wait_for_system_screenshot(fw::AppHandle app, core::Label label, std::uint64_t request_id,
                                win32::DWORD sequence);

// Stores `png` for the request and tells its window, or tells it null when nothing came. Does
// nothing when the request is no longer the pending one (replaced, taken or forgotten).
void finish_system_screenshot(fw::App& app, std::uint64_t request_id, const core::Label& label,
                              std::optional<std::vector<std::uint8_t>> png);

// "screenshot-region-selected" with {"requestId": n} to the window `label`.
util::Result<void> emit_system_screenshot_ready(fw::App& app, const core::Label& label, std::uint64_t request_id);

// The body of the thread the capture flow starts for the methods auto and cosmic, after it
// recorded the request (set_pending_system_screenshot) and told a replaced requester: the
// one-call screenshot; without an image for a method the system tool does not serve, or after a
// failure, the request is cleared silently and the region-selection overlays take over.
void system_screenshot_capture_thread(fw::AppHandle app, core::Label label, std::uint64_t request_id,
                                      core::ScreenshotMethod method);

// Runs system_screenshot_capture_thread on an unnamed thread of its own, counted among the
// waiting threads below; the system's text when the thread cannot start (the caller then clears
// the request it recorded).
util::Result<void> start_system_screenshot_capture_thread(fw::AppHandle app, core::Label label,
                                                          std::uint64_t request_id, core::ScreenshotMethod method);

// How many of the waiting threads that start_system_screenshot_flow started still run; they are
// never joined, so this is how a test knows they are done.
std::size_t running_system_screenshot_threads();

// start_system_screenshot, peek_system_screenshot, take_system_screenshot.
void register_system_screenshot_commands(core::CommandTable& table);

}  // namespace ruva::capture
