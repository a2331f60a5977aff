#pragma once
// The retention reminder: a notification that offers to continue with a copied text in a new
// chat window. The controller page decides when; the back-end keeps no state of its own.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::core {
class CommandTable;
}

namespace ruva::system::retention {

inline constexpr std::size_t kRetentionContextLimit = 20'000;  // Unicode scalar values
inline constexpr const char* kRetentionContextRefused =
    "Retention context must contain between 1 and 20000 characters.";
inline constexpr const char* kRetentionNudgeOpenedEvent = "retention-nudge-opened";

// German only for a two-character "de" in any case.
bool is_german(std::string_view language);
// The accelerator's parts, trimmed, with "CmdOrCtrl" shown as "Strg" (German) or "Ctrl".
std::vector<std::string> modifier_display_label(bool german, std::string_view accelerator);

// Validates the context, words the notification (with the capture shortcut when one is
// registered) and shows it; a click opens a chat window with the context.
util::Result<void> show_retention_nudge(fw::App& app, std::string_view language, const std::string& text);

// The click on a shown reminder (any thread, any number of times): a new chat window starting
// with `context`, then "retention-nudge-opened" to every window. Failures are swallowed.
void on_toast_activated(fw::App& app, const std::string& context);

// `show_retention_nudge`.
void register_retention_commands(core::CommandTable& table);

}  // namespace ruva::system::retention
