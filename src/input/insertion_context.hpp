#pragma once
// The insertion-context step: before a text is inserted, the worker thread
// "vexo-insertion-context" looks at the target's focused field through UI Automation and fits the
// text to it, within 100 ms; the client goes on with the text as given whenever it cannot.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "input/context_windows.hpp"
#include "input/focused_field.hpp"
#include "input/insertion_context_slot.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::input {

// How long a client waits for the worker, from its start.
inline constexpr auto kInsertionContextBudget = std::chrono::milliseconds(100);
// A snapshot this old is no longer trusted.
inline constexpr auto kSnapshotMaxAge = std::chrono::seconds(120);

// The text selected in the target now, or nothing (files or no selection). The caller holds the
// clipboard operation lock.
util::Result<std::optional<std::string>> read_target_selection(win32::HWND target);

// The text to insert; never fails. With 254 the text comes back as given and nothing is recorded;
// otherwise exactly one "insertion_context" record tells what happened.
std::string prepare_insertion_text(std::string text, ContextLanguage language, win32::HWND target);

// The text inserted after the worker could not read the context: with no spacing to preserve and
// no double space at either end, the spaces at both ends go, unless nothing would be left.
std::string client_fallback_text(const std::string& text);

// The "insertion_context" status record of one preparation.
void log_insertion_context(const std::string& status, util::Clock::Instant start);

// Whether the snapshot still describes the field the user is in; its windows, read again, or
// the reason it does not. On the worker thread only.
std::expected<ContextWindows, ContextReason> validate_context_snapshot(const ContextSnapshot& snapshot,
                                                                       std::span<const std::int32_t> expected_id,
                                                                       util::Clock::Instant deadline);

// The worker thread's body: answers requests until Stop, or until every client is gone.
void insertion_context_worker(util::Receiver<InsertionContextRequest> requests,
                              std::shared_ptr<InsertionContextWorkerState> state);

}  // namespace ruva::input
