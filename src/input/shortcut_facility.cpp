/*
 * Turns accelerator texts into key combinations and runs a handler when the system reports one
 * pressed or the key comes up again. RegisterHotKey ties a hot key to the calling thread, so
 * registering and unregistering are queued as requests to one lazily started thread, which also
 * receives WM_HOTKEY, and the caller waits for the result. A press travels from that thread to the
 * main thread, while a detached watcher polls for the release. registry_mutex guards the
 * registrations and is held while a handler runs; thread_mutex guards the request queue, start
 * state and watcher count.
 */
#include "input/shortcut_facility.hpp"

#include <fmt/format.h>

#include <array>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "input/keyboard_hook.hpp"
#include "input/os_error.hpp"
#include "util/clock.hpp"
#include "util/scope_exit.hpp"
#include "util/thread.hpp"
#include "win32/hotkeys.hpp"
#include "win32/input.hpp"
#include "win32/messages.hpp"
#include "win32/thread.hpp"

namespace ruva::input {

namespace {

constexpr auto kReleasePoll = std::chrono::milliseconds(50);
constexpr win32::UINT kRunRequests = win32::kWM_USER + 0x51;

char shortcut_ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = shortcut_ascii_upper(c);
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  auto begin = text.find_first_not_of(kBlank);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kBlank) - begin + 1);
}

// Expects an upper-case name. CMD alone means the Windows key, while the CMDORCTRL spellings mean
// Ctrl.
std::optional<KeyModifiers> shortcut_modifier_of(const std::string& name) {
  if (name == "ALT" || name == "OPTION") return kModifierAlt;
  if (name == "CTRL" || name == "CONTROL" || name == "CMDORCTRL" || name == "CMDORCONTROL" ||
      name == "COMMANDORCTRL" || name == "COMMANDORCONTROL")
    return kModifierCtrl;
  if (name == "SHIFT") return kModifierShift;
  if (name == "SUPER" || name == "CMD" || name == "COMMAND") return kModifierWin;
  return std::nullopt;
}

struct NamedKey {
  std::string_view name;
  std::uint16_t vk;
};

// Key names besides letters, digits, F1 to F24 and the numpad digits, upper case.
constexpr std::array<NamedKey, 66> kNamedKeys{{
    {"BACKQUOTE", 0xC0},     {"`", 0xC0},
    {"BACKSLASH", 0xDC},     {"\\", 0xDC},
    {"BRACKETLEFT", 0xDB},   {"[", 0xDB},
    {"BRACKETRIGHT", 0xDD},  {"]", 0xDD},
    {"COMMA", 0xBC},         {",", 0xBC},
    {"EQUAL", 0xBB},         {"=", 0xBB},
    {"MINUS", 0xBD},         {"-", 0xBD},
    {"PERIOD", 0xBE},        {".", 0xBE},
    {"QUOTE", 0xDE},         {"'", 0xDE},
    {"SEMICOLON", 0xBA},     {";", 0xBA},
    {"SLASH", 0xBF},         {"/", 0xBF},
    {"BACKSPACE", 0x08},     {"CAPSLOCK", 0x14},
    {"ENTER", 0x0D},         {"SPACE", 0x20},
    {"TAB", 0x09},           {"DELETE", 0x2E},
    {"END", 0x23},           {"HOME", 0x24},
    {"INSERT", 0x2D},        {"PAGEDOWN", 0x22},
    {"PAGEUP", 0x21},        {"ARROWDOWN", 0x28},
    {"DOWN", 0x28},          {"ARROWLEFT", 0x25},
    {"LEFT", 0x25},          {"ARROWRIGHT", 0x27},
    {"RIGHT", 0x27},         {"ARROWUP", 0x26},
    {"UP", 0x26},            {"NUMLOCK", 0x90},
    {"NUMPADADD", 0x6B},     {"NUMADD", 0x6B},
    {"NUMPADPLUS", 0x6B},    {"NUMPLUS", 0x6B},
    {"NUMPADDECIMAL", 0x6E}, {"NUMDECIMAL", 0x6E},
    {"NUMPADDIVIDE", 0x6F},  {"NUMDIVIDE", 0x6F},
    {"NUMPADENTER", 0x0D},   {"NUMENTER", 0x0D},
    {"NUMPADEQUAL", 0x92},   {"NUMEQUAL", 0x92},
    {"NUMPADMULTIPLY", 0x6A}, {"NUMMULTIPLY", 0x6A},
    {"NUMPADSUBTRACT", 0x6D}, {"NUMSUBTRACT", 0x6D},
    {"ESCAPE", 0x1B},        {"ESC", 0x1B},
    {"PRINTSCREEN", 0x2C},   {"SCROLLLOCK", 0x91},
    {"PAUSE", 0x13},         {"PAUSEBREAK", 0x13},
    {"MEDIAPLAY", 0xFA},     {"MEDIAPAUSE", 0x13},
}};

// The media and volume keys, kept apart so the table above stays readable.
constexpr std::array<NamedKey, 10> kMediaKeys{{
    {"AUDIOVOLUMEDOWN", 0xAE}, {"VOLUMEDOWN", 0xAE},     {"AUDIOVOLUMEMUTE", 0xAD}, {"VOLUMEMUTE", 0xAD},
    {"AUDIOVOLUMEUP", 0xAF},   {"VOLUMEUP", 0xAF},       {"MEDIAPLAYPAUSE", 0xB3},  {"MEDIASTOP", 0xB2},
    {"MEDIATRACKNEXT", 0xB0},  {"MEDIATRACKPREVIOUS", 0xB1},
}};

// Number 1 to `max` written only with digits after `prefix`.
std::optional<unsigned> numbered(const std::string& name, std::string_view prefix, unsigned min, unsigned max) {
  // At least one and at most two digits may follow the prefix, so the value can't exceed 99 and
  // can't overflow. A bare "F" or "F100" is refused here.
  if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 2) return std::nullopt;
  unsigned value = 0;
  for (char c : std::string_view(name).substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::optional<std::uint16_t> shortcut_key_of(const std::string& name) {
  // The virtual-key codes of letters and digits equal their upper-case ASCII codes: "K" and "KEYK"
  // both give 0x4B, "7" and "DIGIT7" both give 0x37.
  if (name.size() == 1 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= '0' && name[0] <= '9')))
    return static_cast<std::uint16_t>(name[0]);
  if (name.size() == 4 && name.starts_with("KEY") && name[3] >= 'A' && name[3] <= 'Z')
    return static_cast<std::uint16_t>(name[3]);
  if (name.size() == 6 && name.starts_with("DIGIT") && name[5] >= '0' && name[5] <= '9')
    return static_cast<std::uint16_t>(name[5]);
  // F keys are consecutive from F1 at 0x70, hence the base 0x6F: "F5" gives 0x74 and "F24" gives
  // 0x87.
  if (name.size() <= 3) {
    if (auto f = numbered(name, "F", 1, 24)) return static_cast<std::uint16_t>(0x6F + *f);
  }
  if (name.size() == 7) {
    if (auto n = numbered(name, "NUMPAD", 0, 9)) return static_cast<std::uint16_t>(0x60 + *n);
  }
  if (name.size() == 4) {
    if (auto n = numbered(name, "NUM", 0, 9)) return static_cast<std::uint16_t>(0x60 + *n);
  }
  if (name == "MEDIATRACKPREV") return 0xB1;
  for (const auto& key : kNamedKeys)
    if (key.name == name) return key.vk;
  for (const auto& key : kMediaKeys)
    if (key.name == name) return key.vk;
  return std::nullopt;
}

win32::UINT hotkey_modifiers(KeyModifiers modifiers) {
  // MOD_NOREPEAT keeps auto-repeat from reporting a held hot key again, so one long press starts
  // one release watcher instead of a stream of them.
  win32::UINT out = win32::kMOD_NOREPEAT;
  if (modifiers & kModifierAlt) out |= win32::kMOD_ALT;
  if (modifiers & kModifierCtrl) out |= win32::kMOD_CONTROL;
  if (modifiers & kModifierShift) out |= win32::kMOD_SHIFT;
  if (modifiers & kModifierWin) out |= win32::kMOD_WIN;
  return out;
}

}  // namespace

std::uint32_t shortcut_id(KeyModifiers modifiers, std::uint16_t key) {
  // The low four modifier bits go in bits 16 to 19 and the key below them, so different keys or
  // modifiers give different ids. Modifier bits 0x3 with key 0x41 give 0x30041.
  return (static_cast<std::uint32_t>(modifiers & 0x0F) << 16) | key;
}

util::Result<FacilityShortcut> parse_shortcut(std::string_view text) {
  if (text.find('+') == std::string_view::npos) {
    auto key = shortcut_key_of(upper(text));
    if (!key) return util::fail(fmt::format("Couldn't identify \"{}\" as a valid key", text));
    return FacilityShortcut{0, *key, shortcut_id(0, *key)};
  }
  KeyModifiers modifiers = 0;
  std::optional<std::uint16_t> key;
  std::size_t start = 0;
  // Reads the tokens from left to right. "ctrl + shift + k" adds Ctrl, then Shift, then sets the
  // key to 0x4B and ends because no plus follows.
  for (;;) {
    std::size_t plus = text.find('+', start);
    auto token = trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
    // A leading, doubled or trailing plus lands here, so the plus sign itself can't be written as
    // a key.
    if (token.empty()) return util::fail(fmt::format("Unexpected empty token while parsing hotkey: \"{}\"", text));
    // Tested before the token is classified, so anything after the key is refused, a modifier too:
    // "K+Ctrl" fails.
    if (key) return util::fail(fmt::format("Unexpected hotkey string format: \"{}\", a key must be the last part", text));
    const std::string name = upper(token);
    if (auto modifier = shortcut_modifier_of(name)) {
      modifiers |= *modifier;
    } else if (auto k = shortcut_key_of(name)) {
      key = *k;
    } else {
      return util::fail(fmt::format("Couldn't identify \"{}\" as a valid key", token));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return util::fail(fmt::format("Unexpected hotkey string format: \"{}\", a key is missing", text));
  return FacilityShortcut{modifiers, *key, shortcut_id(modifiers, *key)};
}

// ---- the facility ----

struct ShortcutFacility::Impl : std::enable_shared_from_this<ShortcutFacility::Impl> {
  explicit Impl(fw::App& a) : app(a) {}

  // Links two ids: `hotkey_id` is the small number the system puts in WM_HOTKEY, while the
  // registry is keyed by the combination's own id from shortcut_id.
  struct Registration {
    int hotkey_id = 0;
    FacilityShortcut shortcut;
    ShortcutHandler handler;
  };

  fw::App& app;

  // The registry; handlers run while it is held.
  mutable std::mutex registry_mutex;
  std::map<std::uint32_t, Registration> registry;

  // The facility thread and its request queue.
  std::mutex thread_mutex;
  // Shared by three waits: for the thread's start, for the stop flag and for the last watcher.
  // Wakers use notify_all because the waiters look for different things.
  std::condition_variable thread_changed;
  std::thread thread;
  std::optional<win32::DWORD> thread_id;
  // A failed start is remembered and returned to later callers; it is not tried again.
  std::optional<std::string> start_error;
  std::deque<std::packaged_task<util::Result<void>()>> requests;

  // The hot-key ids the system holds for the facility; only the facility thread touches them.
  // An id is free again once its hot key was unregistered; one the system would not unregister
  // stays taken, so that no later shortcut shares an id the system may still deliver.
  std::set<int> hotkey_ids_in_use;

  // On the facility thread: the lowest id from 1 that no live registration uses, within the
  // application's range (RegisterHotKey: 0x0000 through 0xBFFF), now taken.
  std::optional<int> take_hotkey_id() {
    // The set iterates in ascending order, so the first mismatch is the lowest gap: with 1, 2 and
    // 4 taken the loop stops at 4 and returns 3.
    int id = 1;
    for (int used : hotkey_ids_in_use) {
      if (used != id) break;
      ++id;
    }
    if (id > win32::kMaxApplicationHotkeyId) return std::nullopt;
    hotkey_ids_in_use.insert(id);
    return id;
  }

  // On the facility thread: UnregisterHotKey, and the id freed when the system let it go.
  bool unregister_hotkey(int id) {
    if (!win32::hotkeys().UnregisterHotKey(0, id)) return false;
    hotkey_ids_in_use.erase(id);
    return true;
  }

  // Release watchers; they stop early when the facility goes.
  bool stopping = false;
  unsigned active_watchers = 0;

  util::Result<win32::DWORD> ensure_thread() {
    std::unique_lock lock(thread_mutex);
    if (thread_id) return *thread_id;
    if (start_error) return util::fail(*start_error);
    auto started = util::try_spawn_thread("shortcut-facility", [self = shared_from_this()] { self->pump(); });
    if (!started) {
      start_error = started.error();
      return util::fail(*start_error);
    }
    thread = std::move(*started);
    thread_changed.wait(lock, [&] { return thread_id.has_value(); });
    return *thread_id;
  }

  void pump() {
    win32::MSG msg;
    (void)win32::messages().PeekMessageW(&msg, 0, 0, 0, false);  // makes the queue
    {
      std::lock_guard lock(thread_mutex);
      // Published only after PeekMessageW made the queue: PostThreadMessageW fails for a thread
      // that has none.
      thread_id = win32::thread().GetCurrentThreadId();
    }
    thread_changed.notify_all();
    // GetMessageW returns 0 for WM_QUIT and -1 on failure; both end the loop.
    while (win32::messages().GetMessageW(&msg, 0, 0, 0) > 0) {
      if (msg.message == kRunRequests) run_requests();
      if (msg.message == win32::kWM_HOTKEY) on_hotkey(static_cast<int>(msg.wParam));
    }
    run_requests();  // nobody waits forever for a request the thread did not take
  }

  void run_requests() {
    for (;;) {
      std::packaged_task<util::Result<void>()> task;
      {
        std::lock_guard lock(thread_mutex);
        if (requests.empty()) return;
        task = std::move(requests.front());
        requests.pop_front();
      }
      task();
    }
  }

  // Runs `body` on the facility thread and waits for it.
  util::Result<void> on_facility_thread(std::function<util::Result<void>()> body) {
    auto id = RUVA_TRY(ensure_thread());
    std::packaged_task<util::Result<void>()> task(std::move(body));
    auto done = task.get_future();
    {
      std::lock_guard lock(thread_mutex);
      requests.push_back(std::move(task));
    }
    if (!win32::messages().PostThreadMessageW(id, kRunRequests, 0, 0)) {
      std::string error = last_os_error_text();
      std::lock_guard lock(thread_mutex);
      requests.clear();
      return util::fail(error);
    }
    // The caller blocks here until the task ran, which is why a body may capture the caller's
    // locals by reference. Called on the facility thread itself, this would wait for itself.
    return done.get();
  }

  // The number is the system's hot-key id, not the registry's key, so the registry is searched for
  // it. The shortcut is copied out and the lock dropped; a hot key unregistered in the meantime is
  // ignored.
  void on_hotkey(int hotkey_id) {
    std::optional<FacilityShortcut> fired;
    {
      std::lock_guard lock(registry_mutex);
      for (const auto& [id, registration] : registry)
        if (registration.hotkey_id == hotkey_id) fired = registration.shortcut;
    }
    if (!fired) return;
    // The system kept the key from the application; whatever the handler then makes of the press
    // (an action, or nothing: debounced, or another text action runs), the user's release of Alt or
    // the Windows key must not reach the application as a lone tap. The keyboard hook guards the
    // press as it passes; this is for a program without the hook, and it comes late when the user
    // lets go first.
    if ((fired->modifiers & (kModifierAlt | kModifierWin)) && hook_unavailable()) guard_held_alt_or_win();
    // A weak reference, so a press still queued on the main thread when the facility goes is
    // dropped instead of keeping Impl alive.
    std::weak_ptr<Impl> weak = weak_from_this();
    app.run_on_main_thread([weak, id = fired->id] {
      if (auto self = weak.lock()) self->deliver(id, ShortcutState::Pressed);
    });
    // Held from the spawn to the increment below. The watcher needs the same mutex to count itself
    // off, so the count can't be lowered before it was raised.
    std::lock_guard lock(thread_mutex);
    if (stopping) return;
    auto watcher = util::try_spawn_detached("shortcut-release", [self = shared_from_this(), shortcut = *fired] {
      // Counted off however the watch ends, a handler that fails included: the facility's end
      // waits for every watcher.
      const util::ScopeExit counted_off([&self] {
        std::lock_guard done(self->thread_mutex);
        --self->active_watchers;
        self->thread_changed.notify_all();
      });
      self->watch_release(shortcut);
    });
    if (!watcher) return;  // no release for this firing; the next press starts another watcher
    ++active_watchers;
  }

  void watch_release(const FacilityShortcut& shortcut) {
    std::unique_lock lock(thread_mutex);
    for (;;) {
      lock.unlock();
      // The high bit says the key is down now. Only the key itself is polled: letting go of the
      // modifiers first doesn't end the press.
      const bool held = (win32::input().GetAsyncKeyState(shortcut.key) & 0x8000) != 0;
      lock.lock();
      if (stopping) return;
      if (!held) break;
      // Sleeps up to one poll interval but wakes at once on stop(). With a key released 120 ms
      // after the first look, the looks at 0, 50 and 100 ms find it held and the one at about 150
      // ms reports the release.
      if (util::clock().wait_for(lock, thread_changed, kReleasePoll, [&] { return stopping; })) return;
    }
    // The handler runs without thread_mutex, so a slow one doesn't block requests or other
    // watchers.
    lock.unlock();
    deliver(shortcut.id, ShortcutState::Released);
  }

  void deliver(std::uint32_t id, ShortcutState state) {
    // The registration is looked up again at delivery, so an event for a shortcut unregistered
    // since the press is dropped. Holding the lock through the handler makes unregister() wait for
    // a running one, and the handler object stays in place meanwhile.
    std::lock_guard lock(registry_mutex);
    auto it = registry.find(id);
    if (it == registry.end()) return;
    it->second.handler(app, it->second.shortcut, ShortcutEvent{id, state});
  }

  // Order matters: the flag stops new watchers and wakes the sleeping ones, the wait outlasts
  // them, and only then is the pump told to quit. The join runs without thread_mutex, which the
  // pump still needs for its last run_requests().
  void stop() {
    std::thread pump_thread;
    std::optional<win32::DWORD> id;
    {
      std::unique_lock lock(thread_mutex);
      stopping = true;
      thread_changed.notify_all();
      thread_changed.wait(lock, [&] { return active_watchers == 0; });
      pump_thread = std::move(thread);
      id = thread_id;
    }
    if (pump_thread.joinable()) {
      (void)win32::messages().PostThreadMessageW(*id, win32::kWM_QUIT, 0, 0);
      pump_thread.join();
    }
  }
};

ShortcutFacility::ShortcutFacility(fw::App& app) : impl_(std::make_shared<Impl>(app)) {}

ShortcutFacility::~ShortcutFacility() { impl_->stop(); }

util::Result<void> ShortcutFacility::register_shortcut(const FacilityShortcut& shortcut, ShortcutHandler handler) {
  int hotkey_id = 0;
  // The system is asked first; only after it accepts are the hook and the registry told, so a
  // refused combination leaves no trace in them.
  RUVA_TRY(impl_->on_facility_thread([&]() -> util::Result<void> {
    auto id = impl_->take_hotkey_id();
    if (!id) return util::fail("Every hot-key id is in use.");
    if (!win32::hotkeys().RegisterHotKey(0, *id, hotkey_modifiers(shortcut.modifiers), shortcut.key)) {
      std::string error = last_os_error_text();
      // The id was taken but nothing was registered under it, so it is freed directly;
      // unregister_hotkey would fail and keep it taken.
      impl_->hotkey_ids_in_use.erase(*id);
      return util::fail(std::move(error));
    }
    hotkey_id = *id;
    return {};
  }));
  note_hot_key(shortcut.modifiers, shortcut.key, true);
  std::lock_guard lock(impl_->registry_mutex);
  impl_->registry[shortcut.id] = Impl::Registration{hotkey_id, shortcut, std::move(handler)};
  return {};
}

util::Result<void> ShortcutFacility::unregister(const FacilityShortcut& shortcut) {
  int hotkey_id = 0;
  {
    std::lock_guard lock(impl_->registry_mutex);
    auto it = impl_->registry.find(shortcut.id);
    if (it == impl_->registry.end()) return {};
    hotkey_id = it->second.hotkey_id;
    // Removed before the system is asked: from here the handler no longer runs for this
    // registration, even if UnregisterHotKey then fails.
    impl_->registry.erase(it);
  }
  note_hot_key(shortcut.modifiers, shortcut.key, false);
  return impl_->on_facility_thread([impl = impl_.get(), hotkey_id]() -> util::Result<void> {
    if (!impl->unregister_hotkey(hotkey_id)) return util::fail(last_os_error_text());
    return {};
  });
}

util::Result<void> ShortcutFacility::unregister_all() {
  std::vector<int> hotkey_ids;
  {
    std::lock_guard lock(impl_->registry_mutex);
    for (const auto& [id, registration] : impl_->registry) {
      hotkey_ids.push_back(registration.hotkey_id);
      note_hot_key(registration.shortcut.modifiers, registration.shortcut.key, false);
    }
    impl_->registry.clear();
  }
  if (hotkey_ids.empty()) return {};
  return impl_->on_facility_thread([impl = impl_.get(), hotkey_ids]() -> util::Result<void> {
    std::optional<std::string> first_error;
    // A failure doesn't end the loop: the remaining ids are still unregistered, and the first
    // error is the one reported.
    for (int id : hotkey_ids)
      if (!impl->unregister_hotkey(id) && !first_error) first_error = last_os_error_text();
    if (first_error) return util::fail(*first_error);
    return {};
  });
}

bool ShortcutFacility::is_registered(std::uint32_t id) const {
  std::lock_guard lock(impl_->registry_mutex);
  return impl_->registry.contains(id);
}

ShortcutFacility& shortcut_facility(fw::App& app) {
  if (auto existing = app.state<ShortcutFacility>()) return *existing;
  (void)app.manage(std::make_shared<ShortcutFacility>(app));
  return *app.state<ShortcutFacility>();
}

}  // namespace ruva::input
