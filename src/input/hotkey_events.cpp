/*
 * Runs the action behind a fired shortcut. The three handlers share one path: ignore the press,
 * apply the debounce, then match the id to a main action or a chip and call the window opener. A
 * chip also gets a sequence number for its opening, and `consume_hotkey_event` lets a page claim a
 * pending number once.
 */
#include "input/hotkey_events.hpp"

#include "core/app_state.hpp"
#include "core/window_opener.hpp"
#include "input/hotkey_debounce.hpp"

namespace ruva::input {

void run_main_shortcut_action(fw::App& app, std::uint8_t action) {
  auto opener = core::window_opener(app);
  if (!opener) return;
  switch (action) {
    case static_cast<std::uint8_t>(MainShortcutAction::Capture):
      (void)(*opener)->start_capture_flow(app);
      break;
    case static_cast<std::uint8_t>(MainShortcutAction::Resume):
      (*opener)->resume_chat_window(app);
      break;
    default:
      (void)(*opener)->open_window_for_mode(app, core::WindowMode::Chat, std::nullopt, std::nullopt, std::nullopt);
  }
}

util::Result<std::string> run_chip_action(fw::App& app, core::WindowMode mode) {
  auto opener = RUVA_TRY(core::window_opener(app));
  // fetch_add returns the old value, so a counter at 4 gives this event 5, and two chips fired
  // together still get different numbers.
  std::uint64_t sequence = core::app_state_expect(app)->hotkey_event_sequence.fetch_add(1) + 1;
  return opener->open_window_for_mode(app, mode, std::nullopt, sequence, static_cast<std::uint8_t>(mode));
}

namespace {

constexpr const char* kNotificationTitle = "Ruva DI";

bool debounced(const fw::App& app, std::uint32_t id) {
  return !hotkey_debounce_passed(app, static_cast<std::int32_t>(id), kShortcutDebounce);
}

// The first present main slot with this id.
std::optional<std::uint8_t> main_action_of(const MainShortcutIds& main, std::uint32_t id) {
  // An empty slot equals no id, so it is passed over.
  for (std::size_t i = 0; i < main.size(); ++i)
    if (main[i] == id) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

// Posted to the event loop and never awaited: handlers must not wait for the loop.
void notify_chip_failure(fw::App& app, const std::string& text) {
  // The text is copied because the task runs after this call has returned.
  app.run_on_main_thread([app = &app, text] { (void)app->show_notification(kNotificationTitle, text); });
}

void run_chip(fw::App& app, core::WindowMode mode) {
  if (auto opened = run_chip_action(app, mode); !opened) notify_chip_failure(app, opened.error());
}

}  // namespace

void on_main_shortcut(fw::App& app, const MainShortcutIds& main, std::uint32_t id, bool pressed) {
  // The press must be ruled out first: if it reached the debounce it would store its time, and a
  // release within 300 ms would be dropped.
  if (pressed || debounced(app, id)) return;
  if (auto action = main_action_of(main, id)) run_main_shortcut_action(app, *action);
}

void on_chip_shortcut(fw::App& app, core::WindowMode mode, std::uint32_t id, bool pressed) {
  if (pressed || debounced(app, id)) return;
  run_chip(app, mode);
}

void on_windows_key_shortcut(fw::App& app, const MainShortcutIds& main, const ChipShortcutIds& chips, std::uint32_t id,
                             bool pressed) {
  if (pressed || debounced(app, id)) return;
  // Main shortcuts come before chips, and the first match ends the search.
  if (auto action = main_action_of(main, id)) return run_main_shortcut_action(app, *action);
  for (const auto& [chip_id, mode] : chips)
    if (chip_id == id) return run_chip(app, mode);
}

namespace {
util::Result<core::CommandOutput> consume_hotkey_event(core::CommandCall& call) {
  auto sequence = call.arg(0).get<std::uint64_t>();  // the reader admits only u64
  auto events = RUVA_TRY(core::lock_state_field(call.app, &core::AppState::pending_hotkey_events));
  auto it = events->find(call.label);
  // A page with an outdated number gets false and the pending entry stays. A match is erased, so
  // asking again with the same number gives false.
  if (it == events->end() || it->second != sequence) return util::Json(false);
  events->erase(it);
  return util::Json(true);
}
}  // namespace

void register_hotkey_event_commands(core::CommandTable& table) {
  table.define("consume_hotkey_event", consume_hotkey_event);
}

}  // namespace ruva::input
