#pragma once
// Recording a shortcut in the settings: the keyboard hook hands each captured chord to the
// recording callback while one is set.
#include <functional>
#include <optional>
#include <string>

#include "fw/app.hpp"
#include "util/result.hpp"

namespace ruva::input {

using ShortcutRecordingCallback = std::function<void(const std::string& accelerator)>;

// Sets the recording callback; without one, a running recording ends.
util::Result<void> set_shortcut_recording(fw::App& app, std::optional<ShortcutRecordingCallback> callback);

}  // namespace ruva::input
