#pragma once
// The one record of shared in-memory state. Every field has its own lock (or is atomic); there
// is no lock over the whole record. Where two field locks are held at once the order is:
//   session_owners -> window_sessions -> window_claim_orders
//   pending_system_screenshot -> finished_system_screenshot
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/account_switch.hpp"
#include "core/capture_options.hpp"
#include "core/capture_outcome.hpp"
#include "core/captured_screen.hpp"
#include "core/claim_order.hpp"
#include "core/pending_login.hpp"
#include "core/read_ticket.hpp"
#include "core/system_screenshot.hpp"
#include "core/text_action.hpp"
#include "fw/core/app.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::core {

using Label = std::string;

// A chat window's label: it starts with "chat-".
inline bool is_chat_label(std::string_view label) { return label.size() >= 5 && label.starts_with("chat-"); }

struct ShortcutRecordingOwner {
  Label window_label;
  std::string session_id;
};

// A stored session that a chat window's page opens first: the one the window showed before its
// web process ended (its page was loaded again).
struct PendingSession {
  std::string session_id;
};

// Accelerators of the three main shortcuts, each absent when not set.
struct MainShortcutSet {
  std::optional<std::string> capture;
  std::optional<std::string> resume;
  std::optional<std::string> blank;
};

struct AppState {
  util::Guarded<std::optional<ShortcutRecordingOwner>> shortcut_recording_owner;
  util::Guarded<std::map<Label, win32::HWND>> window_targets;
  util::Guarded<std::vector<CapturedScreen>> prepared_screens;
  util::Guarded<std::optional<PendingSystemScreenshot>> pending_system_screenshot;
  util::Guarded<std::optional<FinishedSystemScreenshot>> finished_system_screenshot;
  util::Guarded<std::optional<Label>> overlay_requester;
  util::Guarded<std::optional<Label>> last_chat_window;
  util::Guarded<std::optional<Label>> awaiting_focus_window;
  util::Guarded<std::map<Label, std::uint64_t>> pending_hotkey_events;
  util::Guarded<std::map<Label, std::string>> pending_startups;
  util::Guarded<std::map<Label, PendingSession>> pending_sessions;
  util::Guarded<std::map<std::pair<Label, std::uint64_t>, CaptureOutcome>> capture_outcomes;
  util::Guarded<std::map<std::string, std::optional<std::string>>> credential_cache;
  util::Guarded<std::map<std::string, PendingLogin>> pending_logins;
  util::Guarded<std::optional<PendingAccountSwitch>> pending_account_switch;
  util::Guarded<std::optional<MainShortcutSet>> reported_main_shortcuts;
  util::Guarded<std::optional<MainShortcutSet>> main_shortcut_accelerators;
  util::Guarded<std::map<std::int32_t, std::chrono::steady_clock::time_point>> hotkey_last_trigger;
  util::Guarded<std::vector<std::string>> pending_deep_links;
  util::Guarded<std::map<std::string, Label>> session_owners;
  util::Guarded<std::map<Label, std::string>> window_sessions;
  util::Guarded<std::map<Label, ClaimOrder>> window_claim_orders;
  util::Guarded<ReadTicketRegistry> read_tickets;
  util::Guarded<std::map<Label, TextAction>> text_actions;
  util::Guarded<std::vector<std::string>> registered_chip_accelerators;
  std::atomic<std::uint64_t> next_screenshot_request_id{0};
  std::atomic<std::uint64_t> chat_window_counter{0};
  std::atomic<std::uint64_t> hotkey_event_sequence{0};
  util::Guarded<std::optional<CaptureOptions>> capture_options;
  util::Guarded<std::uint8_t> shortcut_registration_state{std::uint8_t{255}};
  std::atomic<bool> quit_on_last_chat_close{false};
  std::atomic<bool> chat_always_on_top{false};
};

inline constexpr const char* kAppStateMissing = "AppState fehlt";

// The registered record, or nothing; callers that answer pages fail with kAppStateMissing.
std::shared_ptr<AppState> app_state_get(const fw::App& app);
// The registered record; its absence is a programming error that stops the program.
std::shared_ptr<AppState> app_state_expect(const fw::App& app);

// One field of the registered record, locked. Holds the record too, so the field outlives any
// concurrent teardown while the caller works on it.
template <class T>
class LockedField {
 public:
  LockedField(std::shared_ptr<AppState> state, typename util::Guarded<T>::Guard guard)
      : state_(std::move(state)), guard_(std::move(guard)) {}
  T& operator*() const { return *guard_; }
  T* operator->() const { return &*guard_; }

 private:
  std::shared_ptr<AppState> state_;  // declared first: the guard is released before the record
  typename util::Guarded<T>::Guard guard_;
};

// The field `member` of the registered record, locked; or the failure a command answers:
// kAppStateMissing without a record, util::kPoisonedLock when a holder failed inside.
template <class T>
util::Result<LockedField<T>> lock_state_field(const fw::App& app, util::Guarded<T> AppState::*member) {
  auto state = app_state_get(app);
  if (!state) return util::fail(kAppStateMissing);
  auto guard = RUVA_TRY(util::lock_or_fail((*state).*member));
  return LockedField<T>(std::move(state), std::move(guard));
}

}  // namespace ruva::core
