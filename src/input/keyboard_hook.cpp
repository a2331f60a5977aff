#include "input/keyboard_hook.hpp"

#include <algorithm>
#include <array>

#include "input/hotkey_events.hpp"
#include "input/lifted_keys.hpp"
#include "input/shortcut_facility.hpp"
#include "input/user_keys.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "util/thread.hpp"
#include "win32/input.hpp"
#include "win32/messages.hpp"
#include "win32/registry.hpp"
#include "win32/thread.hpp"

namespace ruva::input {

namespace diagnostics = system::diagnostics;

namespace {

// Posted by the hook to its own thread after a late answer.
constexpr win32::UINT kHookAnsweredLateMessage = win32::kWM_USER;
// Posted to the hook thread when the user's held-back events can follow the chords.
constexpr win32::UINT kReplayHeldMessage = win32::kWM_USER + 1;

KeyboardHookProcess* installed_process() {
  static KeyboardHookProcess* const program = new KeyboardHookProcess();  // lives as long as the process
  return program;
}
std::atomic<KeyboardHookProcess*> current_process{nullptr};

bool is_modifier_key(std::uint16_t vk) {
  return vk == 0x10 || vk == 0x11 || vk == 0x12 || vk == 0x5B || vk == 0x5C || (vk >= 0xA0 && vk <= 0xA5);
}
bool is_win_key(std::uint16_t vk) { return vk == 0x5B || vk == 0x5C; }

KeyModifiers modifier_of(std::uint16_t vk) {
  switch (vk) {
    case 0x10: case 0xA0: case 0xA1: return kModifierShift;
    case 0x11: case 0xA2: case 0xA3: return kModifierCtrl;
    case 0x12: case 0xA4: case 0xA5: return kModifierAlt;
    case 0x5B: case 0x5C: return kModifierWin;
    default: return 0;
  }
}

KeyModifiers modifier_set(const std::vector<std::uint16_t>& held) {
  KeyModifiers set = 0;
  for (auto vk : held) set |= modifier_of(vk);
  return set;
}

std::optional<std::string> recorded_key_name(std::uint16_t vk) {
  if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) return std::string(1, static_cast<char>(vk));
  if (vk >= 0x70 && vk <= 0x87) return "F" + std::to_string(vk - 111);
  if (vk >= 0x60 && vk <= 0x69) return "Numpad" + std::to_string(vk - 0x60);
  if (auto name = key_name_of(vk)) return std::string(*name);
  return std::nullopt;
}

std::string recorded_accelerator(KeyModifiers modifiers, const std::string& key) {
  std::string text;
  if (modifiers & kModifierCtrl) text += "CmdOrCtrl+";
  if (modifiers & kModifierWin) text += "Super+";
  if (modifiers & kModifierAlt) text += "Alt+";
  if (modifiers & kModifierShift) text += "Shift+";
  return text + key;
}

// One SendInput with the unassigned key down and up: the system then sees a key between the press
// and the release of a held Alt or Windows key, so releasing it opens neither the focused window's
// menu nor the Start menu.
void inject_menu_guard() {
  std::array<win32::INPUT, 2> inputs{};
  for (auto& input : inputs) {
    input.type = win32::kINPUT_KEYBOARD;
    input.ki.wVk = kMenuGuardKey;
    input.ki.dwExtraInfo = HOOK_INPUT_MARKER;
  }
  inputs[1].ki.dwFlags = win32::kKEYEVENTF_KEYUP;
  (void)win32::input().SendInput(inputs);
}

void deliver(HookDelivery message) {
  if (!spawn_shortcut_thread()) return;
  auto& process = keyboard_hook_process();
  std::lock_guard lock(process.threads_mutex);
  if (process.delivery_sender) (void)process.delivery_sender->send(std::move(message));
}

void shortcut_event_loop(util::Receiver<HookDelivery> receiver) {
  for (;;) {
    auto message = receiver.recv();
    if (!message) return;
    std::visit(
        [](auto& m) {
          using M = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<M, ShortcutDelivery>) {
            (*m.handler)(m.shortcut_id, m.pressed);
          } else if constexpr (std::is_same_v<M, ReleasesDelivery>) {
            for (auto id : m.shortcut_ids) (*m.handler)(id, false);
          } else {
            (*m.recording)(m.accelerator);
          }
        },
        *message);
  }
}

// Escape while a headless text action is opened or started: the window's label, or nothing
// (the hook then treats Escape like any other key). Never waits for a lock.
std::optional<std::pair<fw::AppHandle, std::string>> escape_target() {
  std::optional<fw::AppHandle> handle;
  {
    auto context = keyboard_hook_process().escape_context.lock();
    if (!context || !**context) return std::nullopt;
    handle = **context;
  }
  std::optional<std::string> found;
  (void)handle->with([&](fw::App& app) {
    auto state = core::app_state_get(app);
    if (!state) return;
    auto actions = state->text_actions.try_lock();
    if (!actions) return;
    for (const auto& [label, action] : **actions)
      if (action.state == core::TextActionState::Opened || action.state == core::TextActionState::Started) {
        found = label;
        return;
      }
  });
  if (!found) return std::nullopt;
  return std::pair{*handle, std::move(*found)};
}

// A press the hook keeps from the system while Alt or a Windows key is down would leave that key's
// release a lone tap: the guard goes between, whatever the hook does with the press.
win32::LRESULT withhold(bool press) {
  if (press) guard_held_alt_or_win();
  return 1;
}

struct HookOutcome {
  bool swallow = false;
  bool start_menu_guard = false;
  bool repeat = false;  // auto-repeat of a swallowed key
  bool hot_key = false;  // the press of one of the program's hot keys
  std::optional<HookDelivery> message;
};

bool is_hot_key(const KeyboardHookState& s, KeyModifiers modifiers, std::uint16_t vk) {
  return std::ranges::find(s.hot_keys, std::pair{modifiers, vk}) != s.hot_keys.end();
}

// Steps 8 to 15 of the hook, with the state locked: what to do with the event once unlocked.
HookOutcome decide_event(KeyboardHookState& s, std::uint16_t vk, bool press) {
  if (is_modifier_key(vk)) {
    std::erase(s.held_modifiers, vk);
    if (press) s.held_modifiers.push_back(vk);
  }
  const KeyModifiers modifiers = modifier_set(s.held_modifiers);
  // A hot key's press goes on to the system, which keeps its key from the application: guarded here,
  // before the user can let go of the modifier.
  if (press && !is_modifier_key(vk) && (modifiers & (kModifierAlt | kModifierWin)) && is_hot_key(s, modifiers, vk))
    return HookOutcome{.start_menu_guard = true};
  if (s.shortcut_table.empty() && s.swallowed_keys.empty() && s.swallowed_win_keys.empty() && !s.recording)
    return {};

  if (is_win_key(vk)) {
    if (auto it = std::find(s.swallowed_win_keys.begin(), s.swallowed_win_keys.end(), vk);
        it != s.swallowed_win_keys.end()) {
      if (!press) s.swallowed_win_keys.erase(it);
      return HookOutcome{.swallow = true};
    }
    if (press && s.recording) {
      s.swallowed_win_keys.push_back(vk);
      return HookOutcome{.swallow = true};
    }
  }

  if (is_modifier_key(vk)) {
    HookOutcome outcome;
    if (modifiers == 0 && !press && !s.pending_releases.empty()) {
      auto ids = std::exchange(s.pending_releases, {});
      if (s.handler) outcome.message = ReleasesDelivery{std::move(ids), s.handler};
    }
    return outcome;
  }

  if (auto it = std::find_if(s.swallowed_keys.begin(), s.swallowed_keys.end(),
                             [&](const SwallowedKey& key) { return key.virtual_key == vk; });
      it != s.swallowed_keys.end()) {
    if (press) return HookOutcome{.swallow = true, .repeat = true};  // guarded at its first press
    const SwallowedKey key = *it;
    s.swallowed_keys.erase(it);
    HookOutcome outcome{.swallow = true};
    if (modifiers != 0 && s.defer_releases) {
      if (key.release_due && std::find(s.pending_releases.begin(), s.pending_releases.end(), key.shortcut_id) ==
                                 s.pending_releases.end())
        s.pending_releases.push_back(key.shortcut_id);
    } else if (key.release_due && s.handler) {
      outcome.message = ShortcutDelivery{key.shortcut_id, false, s.handler};
    }
    return outcome;
  }

  if (!press) return {};

  if (s.recording) {
    const bool function_key = vk >= 0x70 && vk <= 0x87;
    if (!function_key && (modifiers & (kModifierCtrl | kModifierAlt | kModifierWin)) == 0) return {};
    auto name = recorded_key_name(vk);
    if (!name) return {};
    s.swallowed_keys.push_back({vk, false, 0});
    return HookOutcome{.swallow = true,
                       .start_menu_guard = (modifiers & kModifierWin) != 0,
                       .message = RecordedDelivery{recorded_accelerator(modifiers, *name), s.recording}};
  }

  if ((modifiers & kModifierWin) == 0) return {};
  auto entry = std::find_if(s.shortcut_table.begin(), s.shortcut_table.end(), [&](const WindowsKeyShortcut& e) {
    return e.virtual_key == vk && e.modifiers == modifiers;
  });
  if (entry == s.shortcut_table.end()) return {};
  s.swallowed_keys.push_back({vk, true, entry->shortcut_id});
  HookOutcome outcome{.swallow = true, .start_menu_guard = true};
  if (s.handler) outcome.message = ShortcutDelivery{entry->shortcut_id, true, s.handler};
  return outcome;
}

HookOutcome decide(KeyboardHookState& s, std::uint16_t vk, bool press) {
  HookOutcome outcome = decide_event(s, vk, press);
  outcome.hot_key = press && !is_modifier_key(vk) && is_hot_key(s, modifier_set(s.held_modifiers), vk);
  return outcome;
}

win32::LRESULT pass_on(int code, win32::WPARAM w, win32::LPARAM l) {
  return win32::hooks().CallNextHookEx(0, code, w, l);
}

}  // namespace

void note_hot_key(KeyModifiers modifiers, std::uint16_t key, bool registered) {
  auto state = keyboard_hook_process().state.lock();
  if (!state) return;
  auto& keys = (*state)->hot_keys;
  std::erase(keys, std::pair{modifiers, key});
  if (registered) keys.emplace_back(modifiers, key);
}

void guard_held_alt_or_win() {
  // The system's view: a key the program lifted counts as up until the user presses it again or the
  // keyboard repeats it.
  auto down = [](int vk) { return (static_cast<std::uint16_t>(win32::input().GetAsyncKeyState(vk)) & 0x8000) != 0; };
  if (down(win32::kVK_MENU) || down(win32::kVK_LWIN) || down(win32::kVK_RWIN)) inject_menu_guard();
}

KeyboardHookProcess& keyboard_hook_process() {
  auto* current = current_process.load(std::memory_order_acquire);
  return current ? *current : *installed_process();
}

ScopedKeyboardHookProcess::ScopedKeyboardHookProcess()
    : process_(std::make_unique<KeyboardHookProcess>()),
      previous_(current_process.exchange(process_.get(), std::memory_order_acq_rel)) {}

ScopedKeyboardHookProcess::~ScopedKeyboardHookProcess() {
  end_threads();
  current_process.store(previous_, std::memory_order_release);
}

void ScopedKeyboardHookProcess::end_threads() {
  std::thread hook_thread;
  std::thread delivery_thread;
  {
    std::lock_guard lock(process_->threads_mutex);
    hook_thread = std::move(process_->hook_thread);
    delivery_thread = std::move(process_->delivery_thread);
    process_->delivery_sender.reset();
  }
  if (hook_thread.joinable()) {
    while (process_->hook_thread_id.load() == 0 && !process_->hook_thread_ended.load()) std::this_thread::yield();
    if (auto id = process_->hook_thread_id.load()) (void)win32::messages().PostThreadMessageW(id, win32::kWM_QUIT, 0, 0);
    hook_thread.join();
  }
  if (delivery_thread.joinable()) delivery_thread.join();
}

bool hook_unavailable() { return keyboard_hook_process().hook_unavailable.load(); }

bool spawn_shortcut_thread() {
  auto& process = keyboard_hook_process();
  std::lock_guard lock(process.threads_mutex);
  if (process.delivery_spawned) return process.delivery_sender.has_value();
  process.delivery_spawned = true;
  auto [sender, receiver] = util::channel<HookDelivery>();
  auto rx = std::make_shared<util::Receiver<HookDelivery>>(std::move(receiver));
  auto thread = util::try_spawn_thread("windows-key-shortcuts", [rx] { shortcut_event_loop(std::move(*rx)); });
  if (!thread) return false;
  process.delivery_thread = std::move(*thread);
  process.delivery_sender = std::move(sender);
  return true;
}

util::Result<void> configure_windows_key_shortcuts(fw::App& app, const core::MainShortcutSet& main,
                                                   const std::vector<std::pair<std::string, core::WindowMode>>& chips) {
  std::vector<WindowsKeyShortcut> table;
  MainShortcutIds main_ids;
  const std::array<const std::optional<std::string>*, 3> slots{&main.capture, &main.resume, &main.blank};
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!*slots[i]) continue;
    auto shortcut = RUVA_TRY(parse_shortcut(**slots[i]));
    main_ids[i] = shortcut.id;
    if (auto parsed = parse_windows_accelerator(**slots[i]); parsed && (parsed->modifiers & kModifierWin))
      table.push_back({parsed->virtual_key, parsed->modifiers, shortcut.id});
  }
  std::vector<std::pair<std::uint32_t, core::WindowMode>> chip_ids;
  for (const auto& [accelerator, mode] : chips) {
    auto shortcut = RUVA_TRY(parse_shortcut(accelerator));
    auto parsed = parse_windows_accelerator(accelerator);
    if (!parsed) return util::fail("Unsupported Windows shortcut.");
    table.push_back({parsed->virtual_key, parsed->modifiers, shortcut.id});
    chip_ids.emplace_back(shortcut.id, mode);
  }
  auto handler = std::make_shared<const WindowsKeyHandler>(
      [app = &app, main_ids, chip_ids](std::uint32_t id, bool pressed) {
        on_windows_key_shortcut(*app, main_ids, chip_ids, id, pressed);
      });
  (void)spawn_shortcut_thread();

  std::shared_ptr<const WindowsKeyHandler> previous;
  std::vector<std::uint32_t> due;
  {
    auto state = keyboard_hook_process().state.lock();
    if (!state) return {};
    (*state)->shortcut_table = std::move(table);
    (*state)->defer_releases = true;
    previous = std::exchange((*state)->handler, handler);
    for (auto& key : (*state)->swallowed_keys) {
      if (!key.release_due) continue;
      key.release_due = false;
      due.push_back(key.shortcut_id);
    }
    due.insert(due.end(), (*state)->pending_releases.begin(), (*state)->pending_releases.end());
    (*state)->pending_releases.clear();
  }
  if (previous)
    for (auto id : due) deliver(ShortcutDelivery{id, false, previous});
  return {};
}

namespace {

// How long a lifted key counts as held when the hook never sees the user let go of it (a release
// lost while the hook was away): after that the user's keys go through again.
constexpr auto kLiftedKeyLifetime = std::chrono::seconds(5);

// Whether a sided or unsided modifier event is about the lifted key `lifted`.
bool same_modifier(std::uint16_t event_vk, std::uint16_t lifted) {
  const bool unsided = event_vk == 0x10 || event_vk == 0x11 || event_vk == 0x12;
  return event_vk == lifted || (unsided && modifier_of(event_vk) == modifier_of(lifted));
}

// The user's own key while the program keeps one of their modifiers lifted: their release of it
// ends that, and any other press (with its release) is withheld, since the system would take it
// without the modifier the user holds.
bool withheld_while_lifted(std::uint16_t vk, bool press, bool injected) {
  if (injected) return false;
  auto lifted = keyboard_hook_process().lifted.lock();
  if (!lifted) return false;
  LiftedKeys& l = **lifted;
  if (l.keys.empty() && l.withheld.empty()) return false;
  const auto now = util::clock().now();
  std::erase_if(l.keys, [&](const LiftedKeys::Lifted& k) { return now - k.at >= kLiftedKeyLifetime; });
  if (is_modifier_key(vk)) {
    std::erase_if(l.keys, [&](const LiftedKeys::Lifted& k) { return same_modifier(vk, k.virtual_key); });
    return false;
  }
  if (!press) {
    auto it = std::find(l.withheld.begin(), l.withheld.end(), vk);
    if (it == l.withheld.end()) return false;
    l.withheld.erase(it);
    return true;
  }
  if (l.keys.empty()) return false;
  if (std::find(l.withheld.begin(), l.withheld.end(), vk) == l.withheld.end()) l.withheld.push_back(vk);
  return true;
}

}  // namespace

void note_lifted_key(std::uint16_t vk) {
  auto lifted = keyboard_hook_process().lifted.lock();
  if (!lifted) return;
  std::erase_if((**lifted).keys, [&](const LiftedKeys::Lifted& k) { return k.virtual_key == vk; });
  (**lifted).keys.push_back({vk, util::clock().now()});
}

namespace {

bool hook_running() {
  auto& process = keyboard_hook_process();
  return process.hook_thread_id.load() != 0 && !process.hook_thread_ended.load() && !process.hook_unavailable.load();
}

// With `flights_mutex` held: the held events can go once no chord is open and the hook has seen
// every event of the chords; the hook thread is told once.
void post_replay_if_due(KeyboardHookProcess& process) {
  ChordFlights& f = process.flights;
  if (f.open > 0 || f.seen < f.sent || f.held.empty() || f.replay_posted || f.replaying) return;
  f.replay_posted = true;
  (void)win32::messages().PostThreadMessageW(process.hook_thread_id, kReplayHeldMessage, 0, 0);
}

// The user's event as SendInput takes it again.
win32::INPUT replayed(const win32::KBDLLHOOKSTRUCT& event) {
  win32::INPUT input;
  input.type = win32::kINPUT_KEYBOARD;
  const bool up = (event.flags & win32::kLLKHF_UP) != 0;
  if (event.vkCode == win32::kVK_PACKET) {  // a character another program typed
    input.ki.wScan = static_cast<win32::WORD>(event.scanCode);
    input.ki.dwFlags = win32::kKEYEVENTF_UNICODE;
  } else {
    input.ki.wVk = static_cast<win32::WORD>(event.vkCode);
    input.ki.wScan = static_cast<win32::WORD>(event.scanCode);
    if (event.flags & win32::kLLKHF_EXTENDED) input.ki.dwFlags |= win32::kKEYEVENTF_EXTENDEDKEY;
  }
  if (up) input.ki.dwFlags |= win32::kKEYEVENTF_KEYUP;
  input.ki.dwExtraInfo = HOOK_REPLAY_MARKER;
  return input;
}

// How long the hook's word on a modifier it let through stands over the system's key state: the
// state follows within moments (later on a busy machine), and a release the hook missed while it was
// away must not keep a key down for the chords.
constexpr auto kPassedModifierTrust = std::chrono::milliseconds(500);

// With `flights_mutex` held: the user's event of `vk` goes into the input stream now. An unsided
// modifier counts as the left one, as the system takes it.
void note_passed(ChordFlights& f, win32::DWORD vk, bool up) {
  switch (vk) {
    case win32::kVK_SHIFT: vk = win32::kVK_LSHIFT; break;
    case win32::kVK_CONTROL: vk = win32::kVK_LCONTROL; break;
    case win32::kVK_MENU: vk = win32::kVK_LMENU; break;
    default: break;
  }
  if (vk > 0xFFFF || !is_modifier_key(static_cast<std::uint16_t>(vk))) return;
  const auto key = static_cast<std::uint16_t>(vk);
  std::erase_if(f.passed, [&](const PassedModifier& p) { return p.virtual_key == key; });
  f.passed.push_back({key, !up, util::clock().now()});
}

// For the hook: a key sender's event is counted as seen; another that is not the program's own is
// held back while a chord is in flight or held events still wait, so it keeps its place after them.
// What it lets through of the user's modifiers is noted for the chords' look at the held keys.
bool held_back_for_a_chord(const win32::KBDLLHOOKSTRUCT& event) {
  auto& process = keyboard_hook_process();
  std::lock_guard lock(process.flights_mutex);
  ChordFlights& f = process.flights;
  if (event.dwExtraInfo == KEY_SENDER_EXTRA_INFO) {
    if (f.seen < f.sent) {
      ++f.seen;
      if (f.seen == f.sent) process.flights_seen.notify_all();
    }
    post_replay_if_due(process);
    return false;
  }
  if (event.dwExtraInfo == HOOK_INPUT_MARKER) return false;
  if (event.dwExtraInfo == HOOK_REPLAY_MARKER || (f.open == 0 && f.seen >= f.sent && f.held.empty() && !f.replaying)) {
    note_passed(f, event.vkCode, (event.flags & win32::kLLKHF_UP) != 0);
    return false;
  }
  f.held.push_back(replayed(event));
  return true;
}

// On the hook thread: sends the held events again, batch by batch, until none is left or a chord
// opens (whose end posts again).
void replay_held() {
  auto& process = keyboard_hook_process();
  for (;;) {
    std::vector<win32::INPUT> batch;
    {
      std::lock_guard lock(process.flights_mutex);
      ChordFlights& f = process.flights;
      f.replay_posted = false;
      if (f.held.empty() || f.open > 0 || f.seen < f.sent) {
        f.replaying = false;
        post_replay_if_due(process);
        return;
      }
      batch.swap(f.held);
      f.replaying = true;
      // Ahead of any chord that opens from here on, though the hook has not seen them yet.
      for (const auto& input : batch) note_passed(f, input.ki.wVk, (input.ki.dwFlags & win32::kKEYEVENTF_KEYUP) != 0);
    }
    // A refused event is lost as a key the system never took would be; the rest still go.
    (void)win32::input().SendInput(batch);
  }
}

}  // namespace

std::optional<bool> passed_modifier_down(std::uint16_t vk) {
  if (!hook_running()) return std::nullopt;
  auto& process = keyboard_hook_process();
  std::lock_guard lock(process.flights_mutex);
  const auto now = util::clock().now();
  for (const auto& p : process.flights.passed)
    if (p.virtual_key == vk && now - p.at < kPassedModifierTrust) return p.down;
  return std::nullopt;
}

ChordInFlight::ChordInFlight() {
  auto& process = keyboard_hook_process();
  std::lock_guard lock(process.flights_mutex);
  ++process.flights.open;
}

ChordInFlight::~ChordInFlight() {
  auto& process = keyboard_hook_process();
  std::unique_lock lock(process.flights_mutex);
  ChordFlights& f = process.flights;
  --f.open;
  if (f.open == 0) {
    // Real time: the hook answers on its own thread whatever clock the program runs on.
    if (hook_running())
      (void)process.flights_seen.wait_for(lock, kChordSeenWait, [&] { return f.seen >= f.sent || f.open > 0; });
    if (f.open == 0) {
      // Events the hook never saw (it was away, or there is none) count as seen: the user's keys
      // must not wait for them.
      f.seen = f.sent = 0;
      post_replay_if_due(process);
    }
  }
}

void note_sender_events(std::size_t count) {
  auto& process = keyboard_hook_process();
  std::lock_guard lock(process.flights_mutex);
  if (process.flights.open > 0) process.flights.sent += count;
}

void note_sender_events_unsent(std::size_t count) {
  auto& process = keyboard_hook_process();
  std::lock_guard lock(process.flights_mutex);
  ChordFlights& f = process.flights;
  if (f.open == 0) return;
  f.sent -= std::min<std::uint64_t>(count, f.sent - f.seen);
  if (f.seen >= f.sent) process.flights_seen.notify_all();
}

namespace {

// The hook's answer for one event (what keyboard_hook_proc does besides timing itself).
win32::LRESULT answer(int code, win32::WPARAM w, win32::LPARAM l) {
  if (code < 0) return pass_on(code, w, l);
  const auto* event = reinterpret_cast<const win32::KBDLLHOOKSTRUCT*>(l);
  if (event && held_back_for_a_chord(*event)) return 1;
  const bool press = w == win32::kWM_KEYDOWN || w == win32::kWM_SYSKEYDOWN;
  if (press && event && event->vkCode == 0x1B) {
    if (auto target = escape_target()) {
      auto [handle, label] = *target;
      auto started = util::try_spawn_detached("", [handle, label] {
        (void)handle.with([&](fw::App& app) { emit_headless_escape(app, label); });
      });
      // Without a thread to tell the pill, Escape goes on to the application: the key still works.
      if (started) return withhold(press);
    }
  }
  if (!event) return pass_on(code, w, l);
  if (event->dwExtraInfo == HOOK_INPUT_MARKER) return pass_on(code, w, l);
  if (!press && w != win32::kWM_KEYUP && w != win32::kWM_SYSKEYUP) return pass_on(code, w, l);
  if (event->vkCode > 0xFFFF) return pass_on(code, w, l);
  const auto vk = static_cast<std::uint16_t>(event->vkCode);
  const bool injected = (event->flags & win32::kLLKHF_INJECTED) != 0 && event->dwExtraInfo != HOOK_REPLAY_MARKER;
  if (withheld_while_lifted(vk, press, injected)) {
    // The user holds the lifted key: should the system take it as down again before they let go (the
    // keyboard repeats it, or a system syncs its state with the keyboard's), its release follows this
    // press, which the system never saw.
    if (press) inject_menu_guard();
    return 1;
  }

  HookOutcome outcome;
  {
    auto state = keyboard_hook_process().state.lock();
    if (!state) return pass_on(code, w, l);
    outcome = decide(**state, vk, press);
  }
  if (outcome.start_menu_guard) inject_menu_guard();
  if (outcome.message) deliver(std::move(*outcome.message));
  if (!outcome.swallow) {
    if (press && !injected && !outcome.hot_key && !is_modifier_key(vk))
      keyboard_hook_process().user_key_presses.fetch_add(1);
    return pass_on(code, w, l);
  }
  return outcome.start_menu_guard || outcome.repeat ? 1 : withhold(press);
}

// The system's time-out for a hook's answer, as the user's LowLevelHooksTimeout sets it: the
// default when it is unset or 0, and at most what Windows 10 1709 and later allow.
win32::DWORD read_hook_timeout_ms() {
  const win32::DWORD ms = win32::read_user_dword(u"Control Panel\\Desktop", u"LowLevelHooksTimeout").value_or(0);
  return ms == 0 ? kDefaultHookTimeoutMs : std::min(ms, kMaxHookTimeoutMs);
}

win32::HHOOK install_hook() {
  return win32::hooks().SetWindowsHookExW(win32::kWH_KEYBOARD_LL, keyboard_hook_proc,
                                          win32::thread().GetModuleHandleW(nullptr), 0);
}

void warn_hook(std::string message, diagnostics::CallStatus status) {
  diagnostics::diagnostics_event(diagnostics::DiagnosticCategory::Hotkey, diagnostics::LogLevel::Warn, "hotkey",
                                 std::move(message),
                                 diagnostics::fields::OperationStatus{"install_keyboard_hook", std::move(status)});
}

// After a late answer: a new hook in place of `late`, whether or not the system removed it (no
// call tells), or 0 when none can be installed; the hook's state is kept as it is.
win32::HHOOK reinstall_hook(win32::HHOOK late) {
  const win32::HHOOK hook = install_hook();
  const win32::DWORD error = hook ? 0 : win32::thread().GetLastError();
  // Removing a hook the system already removed answers something undocumented; it does not matter.
  (void)win32::hooks().UnhookWindowsHookEx(late);
  if (hook) {
    warn_hook("The keyboard hook was removed by the system after a late answer and installed again.",
              diagnostics::CallStatus::ok());
  } else {
    warn_hook("The keyboard hook was removed by the system after a late answer and could not be installed again.",
              diagnostics::CallStatus::failed(win32::os_error_text(error)));
  }
  return hook;
}

}  // namespace

// The system waits up to its time-out for the hook to process an event and removes a hook that
// takes longer, without a word. The time-out is for the processing: the system starts waiting when
// it calls the hook. The event's own time is when the event was made, which on a busy machine can
// be long before the call (events wait behind one another, and a sender may give any time), so the
// answer is timed from the call. After a late one the hook may be gone, and its thread is told to
// install it again.
win32::LRESULT keyboard_hook_proc(int code, win32::WPARAM w, win32::LPARAM l) {
  if (code < 0 || l == 0) return answer(code, w, l);
  const util::Clock::Instant called = util::clock().now();
  const win32::LRESULT result = answer(code, w, l);
  auto& process = keyboard_hook_process();
  const std::chrono::milliseconds timeout(process.hook_timeout_ms.load(std::memory_order_relaxed));
  if (util::clock().now() - called >= timeout && !process.hook_answered_late.exchange(true))
    (void)win32::messages().PostThreadMessageW(process.hook_thread_id, kHookAnsweredLateMessage, 0, 0);
  return result;
}

util::Result<void> start_keyboard_hook(fw::App& app) {
  if (auto context = keyboard_hook_process().escape_context.lock()) **context = app.handle();
  return start_keyboard_hook_thread();
}

util::Result<void> start_keyboard_hook_thread() {
  auto& process = keyboard_hook_process();
  auto thread = RUVA_TRY(util::try_spawn_thread("", keyboard_hook_thread_main));
  std::lock_guard lock(process.threads_mutex);
  process.hook_thread = std::move(thread);
  return {};
}

std::uint64_t user_key_presses() { return keyboard_hook_process().user_key_presses.load(); }

void keyboard_hook_thread_main() {
  auto& process = keyboard_hook_process();
  process.hook_timeout_ms = read_hook_timeout_ms();
  win32::MSG msg;
  // Makes the queue that a quit, and the hook's own late notice, can reach.
  (void)win32::messages().PeekMessageW(&msg, 0, 0, 0, false);
  process.hook_thread_id = win32::thread().GetCurrentThreadId();
  win32::HHOOK hook = install_hook();
  while (hook && win32::messages().GetMessageW(&msg, 0, 0, 0) > 0) {
    // Thread messages need no translation or dispatch: the hook runs inside GetMessageW.
    if (msg.message == kReplayHeldMessage) replay_held();
    if (msg.message != kHookAnsweredLateMessage) continue;
    process.hook_answered_late = false;  // a late answer of the new hook tells again
    hook = reinstall_hook(hook);
  }
  if (!hook) {
    process.hook_unavailable = true;
    process.hook_thread_ended = true;
    return;
  }
  // Only a test's quit message gets here; the program's hook lasts as long as the process.
  (void)win32::hooks().UnhookWindowsHookEx(hook);
}

void emit_headless_escape(fw::App& app, const std::string& label) {
  (void)app.emit_to(label, "headless-escape", "null");
}

}  // namespace ruva::input
