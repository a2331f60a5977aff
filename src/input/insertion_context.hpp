#pragma once
// The client side of the insertion-context step: the selection re-read of the target and the
// fitting of a text to the focused field before it is inserted.
#include <optional>
#include <string>

#include "input/context_windows.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::input {

// The text selected in the target now, or nothing (files or no selection). The caller holds the
// clipboard operation lock.
util::Result<std::optional<std::string>> read_target_selection(win32::HWND target);

// The text to insert; never fails. With 254 the text comes back as given and nothing is recorded.
std::string prepare_insertion_text(std::string text, ContextLanguage language, win32::HWND target);

// The "insertion_context" status record of one preparation.
void log_insertion_context(const std::string& status, util::Clock::Instant start);

}  // namespace ruva::input
