/*
 * Shows a notification about a copied text and opens a chat window with that text when it is
 * clicked. The command hands language and text to show_retention_nudge, which checks the length,
 * words the message around the capture shortcut if there is one, and attaches a click handler
 * owning a copy of the text. The click arrives later through on_toast_activated, independent of
 * the command that showed the notification.
 */
#include "system/retention/retention.hpp"

#include <algorithm>
#include <memory>

#include "core/app_state.hpp"
#include "core/command_table.hpp"
#include "core/json_events.hpp"
#include "core/window_opener.hpp"
#include "util/utf.hpp"

namespace ruva::system::retention {

namespace {

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), one for each character in
// valid text. "ä" is C3 A4: C3 counts, A4 does not, which gives 1.
std::size_t scalar_count(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::ranges::count_if(utf8, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The capture accelerator the shortcut registration reported; every problem means none.
std::optional<std::string> capture_accelerator(const fw::App& app) {
  auto state = core::app_state_get(app);
  if (!state) return std::nullopt;
  // The shortcut is copied out while `shortcuts` is in scope, so wording and showing the
  // notification need no access to the shared state.
  std::optional<std::string> capture;
  if (auto shortcuts = state->reported_main_shortcuts.lock(); shortcuts && **shortcuts)
    capture = (**shortcuts)->capture;
  // A blank accelerator counts as none, which selects the wording that asks for a click.
  if (!capture || util::trim_whitespace(*capture).empty()) return std::nullopt;
  return capture;
}

std::string notification_text(bool german, const std::optional<std::string>& label) {
  if (label)
    return german ? "Längeren Text kopiert? Mit " + *label + " kannst du ihn direkt mit Ruva DI verwenden."
                  : "Copied a longer text? Press " + *label + " to use it directly with Ruva DI.";
  return german ? "Längeren Text kopiert? Klicke hier, um ihn direkt mit Ruva DI zu verwenden."
                : "Copied a longer text? Click here to use it directly with Ruva DI.";
}

// The click handler holds the application and its own copy of the context; the notification owns
// it, so both go when the notification system lets go of the notification.
fw::NotificationActivated toast_activated_handler(fw::App& app, std::string context) {
  // Copies of the handler share this one text, and it stays unchanged, so repeated clicks open the
  // same context.
  auto held = std::make_shared<const std::string>(std::move(context));
  // The application is held by reference and must outlive the notification.
  return [&app, held] { on_toast_activated(app, *held); };
}

util::Result<core::CommandOutput> show_retention_nudge_command(core::CommandCall& call) {
  RUVA_TRY(show_retention_nudge(call.app, call.arg(0).get_ref<const std::string&>(),
                                call.arg(1).get_ref<const std::string&>()));
  return util::Json(nullptr);
}

}  // namespace

// A tag with a region such as "de-AT" is longer than two characters and gets English.
bool is_german(std::string_view language) {
  return language.size() == 2 && (language[0] == 'd' || language[0] == 'D') &&
         (language[1] == 'e' || language[1] == 'E');
}

// "CmdOrCtrl + Shift+C" gives "Strg", "Shift", "C" in German; only the exact part "CmdOrCtrl" is
// translated. An empty accelerator gives one empty part, and a trailing '+' an empty last one.
std::vector<std::string> modifier_display_label(bool german, std::string_view accelerator) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    auto plus = accelerator.find('+', start);
    // Without a further '+' the count is npos, which takes the rest of the text.
    auto part = util::trim_whitespace(accelerator.substr(start, plus == std::string_view::npos ? plus : plus - start));
    parts.emplace_back(part == "CmdOrCtrl" ? (german ? "Strg" : "Ctrl") : part);
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return parts;
}

util::Result<void> show_retention_nudge(fw::App& app, std::string_view language, const std::string& text) {
  auto characters = scalar_count(text);
  // The limit applies to characters, not bytes: 20,000 times "ä" is 40,000 bytes and is accepted.
  if (characters == 0 || characters > kRetentionContextLimit) return util::fail(kRetentionContextRefused);
  bool german = is_german(language);
  std::optional<std::string> label;
  if (auto accelerator = capture_accelerator(app)) {
    std::string joined;
    for (const auto& part : modifier_display_label(german, *accelerator)) joined += (joined.empty() ? "" : "+") + part;
    label = std::move(joined);
  }
  auto shown = app.show_notification("Ruva DI", notification_text(german, label), toast_activated_handler(app, text));
  if (!shown) return util::fail("Windows notification could not be shown: " + shown.error());
  return {};
}

// The event goes out even when there is no window opener or the window fails to open, so a
// listener cannot conclude from it that a chat window exists.
void on_toast_activated(fw::App& app, const std::string& context) {
  if (auto opener = core::window_opener(app))
    (void)(*opener)->open_window_for_mode(app, core::WindowMode::Chat, context, std::nullopt, std::nullopt);
  (void)core::emit_unit_event(app, kRetentionNudgeOpenedEvent);
}

void register_retention_commands(core::CommandTable& table) {
  table.define("show_retention_nudge", show_retention_nudge_command);
}

}  // namespace ruva::system::retention
