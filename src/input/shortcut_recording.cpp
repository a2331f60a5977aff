/*
 * Lets one window at a time record a shortcut. The command checks the session, locks the owner
 * record and installs a callback in the keyboard hook's shared state; a captured accelerator then
 * goes back to that window as an event. The owner record tells a stop from the recording session
 * apart from a late one.
 */
#include "input/shortcut_recording.hpp"

#include "core/app_state.hpp"
#include "input/keyboard_hook.hpp"
#include "util/json.hpp"

namespace ruva::input {

namespace {

constexpr const char* kInvalidSession = "Invalid shortcut recording session.";
constexpr const char* kRecordingLockFailed = "Shortcut recording lock failed.";
constexpr const char* kRecordingUnavailable = "Windows shortcut recording is unavailable in this session.";
constexpr const char* kDeliveryUnavailable = "Shortcut delivery thread is unavailable.";
constexpr std::size_t kMaxSessionIdBytes = 128;

util::Result<void> set_shortcut_capture(fw::App& app, const std::string& label, bool active,
                                        const std::string& session_id) {
  if (session_id.empty() || session_id.size() > kMaxSessionIdBytes) return util::fail(kInvalidSession);
  auto state = core::app_state_get(app);
  if (!state) return util::fail(kRecordingLockFailed);
  auto owner = state->shortcut_recording_owner.lock();
  if (!owner) return util::fail(kRecordingLockFailed);
  if (active) {
    // The callback outlives this call, so it holds its own copies of the label and session id. It
    // is installed before the owner is recorded: a failure leaves the previous owner in place.
    RUVA_TRY(set_shortcut_recording(app, [app = &app, label, session_id](const std::string& accelerator) {
      on_shortcut_captured(*app, label, session_id, accelerator);
    }));
    **owner = core::ShortcutRecordingOwner{label, session_id};
    return {};
  }
  const auto& current = **owner;
  // A stop from a window or session that no longer owns the recording succeeds without effect, so
  // it can't end a recording another one has started since.
  if (!current || current->window_label != label || current->session_id != session_id) return {};
  RUVA_TRY(set_shortcut_recording(app, std::nullopt));
  (*owner)->reset();
  return {};
}

}  // namespace

util::Result<void> set_shortcut_recording(fw::App&, std::optional<ShortcutRecordingCallback> callback) {
  // Only starting needs the hook; removing a callback is allowed without it.
  if (callback && hook_unavailable()) return util::fail(kRecordingUnavailable);
  if (!spawn_shortcut_thread()) return util::fail(kDeliveryUnavailable);
  auto state = keyboard_hook_process().state.lock();
  if (!state) return util::fail(kRecordingLockFailed);
  (*state)->recording = callback ? std::make_shared<const RecordingCallback>(std::move(*callback)) : nullptr;
  return {};
}

void on_shortcut_captured(fw::App& app, const std::string& label, const std::string& session_id,
                          const std::string& accelerator) {
  util::Json payload = util::Json::object();
  payload["sessionId"] = session_id;
  payload["accelerator"] = accelerator;
  (void)app.emit_to(label, "shortcut-captured", util::to_json_text(payload));
}

void register_shortcut_recording_commands(core::CommandTable& table) {
  table.define("set_shortcut_capture", [](core::CommandCall& call) -> util::Result<core::CommandOutput> {
    RUVA_TRY(set_shortcut_capture(call.app, call.label, call.arg(0).get<bool>(), call.arg(1).get<std::string>()));
    return util::Json(nullptr);
  });
}

}  // namespace ruva::input
