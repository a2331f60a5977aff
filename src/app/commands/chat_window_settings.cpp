#include "app/commands/chat_window_settings.hpp"

#include "app/commands/window_commands.hpp"
#include "core/app_state.hpp"
#include "core/text_actions.hpp"

namespace ruva::app {

void apply_window_flags(fw::App& app, const std::string& label, bool on_top) {
  if (!on_top && core::text_action_kind(app, label) != core::kNoTextAction) return;
  (void)app.set_always_on_top(label, on_top);
}

namespace {

util::Result<core::CommandOutput> set_always_on_top(core::CommandCall& call) {
  bool value = call.arg(0).get<bool>();
  if (auto state = core::app_state_get(call.app)) state->chat_always_on_top.store(value);
  apply_window_flags(call.app, call.label, value);
  return util::Json(nullptr);
}

util::Result<core::CommandOutput> apply_chat_window_settings(core::CommandCall& call) {
  const auto& settings = call.arg(0);
  if (!settings.is_object()) return util::Json(nullptr);
  auto state = core::app_state_get(call.app);
  if (auto it = settings.find("alwaysOnTop"); it != settings.end() && it->is_boolean()) {
    bool on_top = it->get<bool>();
    if (state) state->chat_always_on_top.store(on_top);
    // Hidden windows too: the capture window and the pill are chat windows.
    for (const auto& label : call.app.window_labels())
      if (core::is_chat_label(label)) apply_window_flags(call.app, label, on_top);
  }
  if (auto it = settings.find("keepRunningInTray"); it != settings.end() && it->is_boolean())
    if (state) state->quit_on_last_chat_close.store(!it->get<bool>());
  return util::Json(nullptr);
}

}  // namespace

void register_chat_window_settings_commands(core::CommandTable& table) {
  table.define("set_always_on_top", set_always_on_top);
  table.define("apply_chat_window_settings", apply_chat_window_settings);
}

}  // namespace ruva::app
