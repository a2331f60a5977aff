#pragma once
// Recording a shortcut in the settings: while a window records, the keyboard hook turns each
// qualifying key press into an accelerator text and the recording callback sends it to that
// window as "shortcut-captured". Lock order: `shortcut_recording_owner`, then the hook's state.
#include <functional>
#include <optional>
#include <string>

#include "core/command_table.hpp"
#include "fw/core/app.hpp"
#include "util/result.hpp"

namespace ruva::input {

using ShortcutRecordingCallback = std::function<void(const std::string& accelerator)>;

// Installs the recording callback in the hook, or removes it (which ends a recording).
util::Result<void> set_shortcut_recording(fw::App& app, std::optional<ShortcutRecordingCallback> callback);

// The recording callback of one window and one session: sends "shortcut-captured" to that
// window only; errors are dropped.
void on_shortcut_captured(fw::App& app, const std::string& label, const std::string& session_id,
                          const std::string& accelerator);

// `set_shortcut_capture`.
void register_shortcut_recording_commands(core::CommandTable& table);

}  // namespace ruva::input
