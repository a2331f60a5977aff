#pragma once
// The program's low-level keyboard hook: serves the shortcuts with the Windows key (which the
// shortcut facility never registers), records a shortcut from the keyboard for the settings page,
// turns Escape into "headless-escape" for a running text action, and counts the user's presses that
// go on to an application (user_keys.hpp). The hook only decides and queues: handlers and the
// recording callback run one at a time on "windows-key-shortcuts".
// The system removes a hook that answers later than its time-out and says nothing; the hook
// notices its own late answer and its thread installs it again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/app_state.hpp"
#include "core/window_mode.hpp"
#include "fw/core/app.hpp"
#include "input/accelerator.hpp"
#include "input/key_sender.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"
#include "win32/hooks.hpp"

namespace ruva::input {

// The extra-information word of the key events the hook injects itself ("RUVA").
inline constexpr win32::ULONG_PTR HOOK_INPUT_MARKER = 0x52555641;
// That of the user's key events the hook held back during a chord and sends again after it ("RUVR"):
// the hook takes them as the user's.
inline constexpr win32::ULONG_PTR HOOK_REPLAY_MARKER = 0x52555652;
// How long a chord's end waits for the hook to see its events; after that they count as seen.
inline constexpr std::chrono::milliseconds kChordSeenWait{250};
// While the system takes Alt or a Windows key as down, injects the menu guard (the unassigned key
// down and up, with HOOK_INPUT_MARKER): that key's release is then no lone tap, which would open the
// focused window's menu or the Start menu. For every press the program keeps from the application.
void guard_held_alt_or_win();
// How long the system waits for the hook's answer when LowLevelHooksTimeout (milliseconds, under
// HKEY_CURRENT_USER\Control Panel\Desktop) is not set, and the most it waits since Windows 10 1709.
inline constexpr win32::DWORD kDefaultHookTimeoutMs = 300;
inline constexpr win32::DWORD kMaxHookTimeoutMs = 1000;

using WindowsKeyHandler = std::function<void(std::uint32_t shortcut_id, bool pressed)>;
using RecordingCallback = std::function<void(const std::string& accelerator)>;

struct SwallowedKey {
  std::uint16_t virtual_key = 0;
  bool release_due = false;  // a press was delivered, so its release is delivered too
  std::uint32_t shortcut_id = 0;
};

struct KeyboardHookState {
  std::vector<WindowsKeyShortcut> shortcut_table;
  std::vector<std::uint16_t> held_modifiers;
  std::vector<std::uint16_t> swallowed_win_keys;
  std::vector<std::uint32_t> pending_releases;
  std::vector<SwallowedKey> swallowed_keys;
  std::shared_ptr<const WindowsKeyHandler> handler;
  std::shared_ptr<const RecordingCallback> recording;
  bool defer_releases = false;
  // The hot keys the program registered with the system (modifiers, key): their press is the
  // program's, not the user's to an application; the system takes their key from the application,
  // so the hook guards the press of one with Alt or a Windows key.
  std::vector<std::pair<KeyModifiers, std::uint16_t>> hot_keys;
};

// The facility's hot keys, kept in the hook's state as they are registered and unregistered.
void note_hot_key(KeyModifiers modifiers, std::uint16_t key, bool registered);

struct LiftedKeys {
  struct Lifted {
    std::uint16_t virtual_key = 0;  // sided
    util::Clock::Instant at{};
  };
  std::vector<Lifted> keys;
  std::vector<std::uint16_t> withheld;  // presses withheld, whose releases are withheld too
};

// The last event of each modifier key of the user's that the hook let into the input stream.
struct PassedModifier {
  std::uint16_t virtual_key = 0;  // sided
  bool down = false;
  util::Clock::Instant at{};
};

// The chords in flight (ChordInFlight) and the user's events held back meanwhile.
struct ChordFlights {
  unsigned open = 0;
  std::uint64_t sent = 0;  // key sender events of open chords, sent or being sent
  std::uint64_t seen = 0;  // of those, seen by the hook
  std::vector<win32::INPUT> held;
  bool replay_posted = false;  // the hook thread is told to send the held events
  bool replaying = false;      // it is sending them
  std::vector<PassedModifier> passed;
};

// Each message carries the function it calls, so a later change never redirects it.
struct ShortcutDelivery {
  std::uint32_t shortcut_id = 0;
  bool pressed = false;
  std::shared_ptr<const WindowsKeyHandler> handler;
};
struct ReleasesDelivery {
  std::vector<std::uint32_t> shortcut_ids;
  std::shared_ptr<const WindowsKeyHandler> handler;
};
struct RecordedDelivery {
  std::string accelerator;
  std::shared_ptr<const RecordingCallback> recording;
};
using HookDelivery = std::variant<ShortcutDelivery, ReleasesDelivery, RecordedDelivery>;

// What lives for the whole process: the hook's state, the delivery thread and its sender, the
// application for Escape, and whether the hook could be installed.
struct KeyboardHookProcess {
  util::Guarded<KeyboardHookState> state;
  std::atomic<bool> hook_unavailable{false};
  // A handle, since the hook outlives the application at exit.
  util::Guarded<std::optional<fw::AppHandle>> escape_context;

  std::mutex threads_mutex;
  bool delivery_spawned = false;
  std::optional<util::Sender<HookDelivery>> delivery_sender;
  std::thread delivery_thread;
  std::thread hook_thread;
  std::atomic<win32::DWORD> hook_thread_id{0};  // set once its queue exists
  std::atomic<bool> hook_thread_ended{false};
  // The system's time-out for the hook's answer, read when the hook thread starts.
  std::atomic<win32::DWORD> hook_timeout_ms{kDefaultHookTimeoutMs};
  // Set by an answer later than the time-out, until the hook thread has installed the hook again.
  std::atomic<bool> hook_answered_late{false};

  // `register_shortcuts` starts the PowerShell warm-up on its first call only.
  std::atomic<bool> powershell_warm_up_started{false};
  // Keys a key sender lifted while the user held them (lifted_keys.hpp), and the user's presses
  // the hook withholds meanwhile.
  util::Guarded<LiftedKeys> lifted;
  std::mutex flights_mutex;
  std::condition_variable flights_seen;
  ChordFlights flights;
  std::atomic<std::uint64_t> user_key_presses{0};  // user_keys.hpp
};

KeyboardHookProcess& keyboard_hook_process();

// Tests: a fresh process state for the scope; at its end the hook thread is asked to quit and
// joined, and the delivery thread ends once its queue is empty.
class ScopedKeyboardHookProcess {
 public:
  ScopedKeyboardHookProcess();
  ~ScopedKeyboardHookProcess();
  // Ends the threads now and keeps the state current until the scope ends: the hook's threads
  // reach into the application, whose own threads read the state until the application is gone.
  void end_threads();
  ScopedKeyboardHookProcess(const ScopedKeyboardHookProcess&) = delete;
  ScopedKeyboardHookProcess& operator=(const ScopedKeyboardHookProcess&) = delete;

 private:
  std::unique_ptr<KeyboardHookProcess> process_;
  KeyboardHookProcess* previous_;
};

bool hook_unavailable();

// Replaces the hook's table with the Windows-key accelerators among the main ones and the given
// chips (already Windows-key accelerators) and installs a new handler for them; due releases go to
// the previous handler at once. Changes nothing on a parse error.
util::Result<void> configure_windows_key_shortcuts(fw::App& app, const core::MainShortcutSet& main,
                                                   const std::vector<std::pair<std::string, core::WindowMode>>& chips);

// Makes sure "windows-key-shortcuts" runs; false when it could not be started (for the process).
bool spawn_shortcut_thread();

// Puts the application into `escape_context` and starts the hook thread; the system's text when
// the thread cannot start.
util::Result<void> start_keyboard_hook(fw::App& app);
// Starts the hook thread alone (tests: a hook with no application for Escape).
util::Result<void> start_keyboard_hook_thread();
// The hook thread's body: installs the hook and pumps messages until the thread is told to quit.
// After an answer later than the time-out (the system has removed the hook, or may have), it
// installs the hook again and logs a warning; when that fails, the hook is unavailable from then
// on and the thread ends.
void keyboard_hook_thread_main();
// The WH_KEYBOARD_LL callback.
win32::LRESULT keyboard_hook_proc(int code, win32::WPARAM w, win32::LPARAM l);

// Sends "headless-escape" to the window `label` only; errors are dropped.
void emit_headless_escape(fw::App& app, const std::string& label);

}  // namespace ruva::input
