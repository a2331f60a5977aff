// Global shortcuts on the scripted backend and SimWin: registration through `register_hotkeys`, the
// actions a firing runs, the keyboard hook's Windows-key shortcuts and Escape, and recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/recorded_diagnostics.hpp"
#include "app/window_events.hpp"
#include "app/windows_harness.hpp"
#include "core/window_actions.hpp"
#include "input/foreground.hpp"
#include "input/hotkey.hpp"
#include "input/hotkey_events.hpp"
#include "input/key_sender.hpp"
#include "input/keyboard_hook.hpp"
#include "input/shortcut_facility.hpp"
#include "input/shortcut_recording.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/panic.hpp"

using namespace ruva;
using namespace ruva::win32;
using namespace std::chrono_literals;
using core::WindowMode;
using testing_support::WindowsHarness;
namespace action = core::window_action;

namespace {

// Whether `holds` comes true within five seconds of real time (the tests' clock is virtual).
bool eventually(const std::function<bool()>& holds) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The warnings of a hook that the system removed.
const std::string kHookInstalledAgain =
    "The keyboard hook was removed by the system after a late answer and installed again.";
const std::string kHookNotInstalledAgain =
    "The keyboard hook was removed by the system after a late answer and could not be installed again.";

// The records logged with `message` since `diagnostics` was made.
std::vector<util::Json> records_with(const testing_support::RecordedDiagnostics& diagnostics,
                                     const std::string& message) {
  std::vector<util::Json> found;
  for (auto& record : diagnostics.records())
    if (record["message"] == message) found.push_back(std::move(record));
  return found;
}

std::string answer_of(const fw::InvokeReply& reply) {
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  if (auto* rejection = std::get_if<fw::Rejection>(&reply)) return "error: " + rejection->text;
  return "<bytes>";
}

// What the hook's delivery thread handed to a handler, in order.
class DeliveredShortcuts {
 public:
  std::shared_ptr<const input::WindowsKeyHandler> handler() {
    return std::make_shared<const input::WindowsKeyHandler>([this](std::uint32_t id, bool pressed) {
      std::lock_guard lock(mutex_);
      seen_.emplace_back(id, pressed);
      changed_.notify_all();
    });
  }
  std::vector<std::pair<std::uint32_t, bool>> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return seen_.size() >= n; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::uint32_t, bool>> seen_;
};

struct Shortcuts : testing::Test {
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  WindowsHarness h;
  util::Receiver<core::WindowAction> worker = h.connect_worker();
  std::shared_ptr<sim::apps::TextEditor> editor = h.os.add_text_editor({});

  void SetUp() override {
    input::keyboard_hook_process().powershell_warm_up_started = true;  // as the harness does
    h.os.set_foreground(editor->window());
    **input::foreground_state().last_external.lock() = std::nullopt;
    input::foreground_state().tracking_active = true;
  }
  void TearDown() override { input::foreground_state().tracking_active = false; }

  std::string register_hotkeys(const std::string& args, const std::string& label = "main") {
    return answer_of(h.running.call(label, "register_hotkeys", R"({"args":)" + args + "}"));
  }
  std::string set_capture(const std::string& label, bool active, const std::string& session) {
    util::Json args = {{"active", active}, {"sessionId", session}};
    return answer_of(h.running.call(label, "set_shortcut_capture", util::to_json_text(args)));
  }
  // The combinations registered with the system, as RegisterHotKey's modifiers and key.
  std::vector<std::pair<UINT, UINT>> hot_keys(bool ours = true) {
    std::vector<std::pair<UINT, UINT>> keys;
    for (const auto& r : h.os.hotkey_registrations())
      if ((r.thread != 0) == ours) keys.emplace_back(r.modifiers, r.vk);
    return keys;
  }
  void start_hook() {
    ASSERT_TRUE(input::start_keyboard_hook(h.app()));
    while (h.os.installed_hooks() == 0 && !input::keyboard_hook_process().hook_thread_ended) std::this_thread::yield();
  }
  void keys(std::initializer_list<std::pair<WORD, bool>> script) {
    for (auto [vk, up] : script) up ? h.os.user_key_up(vk) : h.os.user_key_down(vk);
    h.os.wait_input_idle();
  }
  std::vector<action::Open> opened() {
    std::vector<action::Open> out;
    while (auto sent = worker.try_recv())
      if (auto* open = std::get_if<action::Open>(&*sent)) out.push_back(*open);
    return out;
  }
  std::vector<WORD> editor_presses() {
    std::vector<WORD> out;
    for (const auto& e : editor->received())
      if (!e.up) out.push_back(e.vk);
    return out;
  }
  std::uint32_t id_of(const std::string& text) { return input::parse_shortcut(text).value().id; }
  // Presses `vk` while the hooks after ours (another program's) take 400 ms: the system's time-out
  // of 300 ms passes first and the system removes our hook, as Windows does; then it answers.
  void press_answered_too_late(WORD vk) {
    h.os.faults().delay(sim::Op::CallNextHookEx, {.times = 1, .duration = 400ms});
    const std::size_t waiting = clock.waiters();
    h.os.user_key_down(vk);
    clock.wait_for_waiters(waiting + 2);  // the system waits for our hook, our hook for the next ones
    clock.advance(sim::kDefaultHookTimeout);
    h.os.wait_input_idle();
    const std::size_t hooks_left = h.os.installed_hooks();
    clock.advance(100ms);
    ASSERT_EQ(hooks_left, 0u);  // the key went on without our hook
  }
  // Lets the facility's release watcher poll until the next window request arrives.
  action::Open next_open() {
    for (;;) {
      if (auto sent = worker.try_recv()) {
        if (auto* open = std::get_if<action::Open>(&*sent)) return *open;
        continue;
      }
      if (clock.waiters() > 0) clock.advance(std::chrono::milliseconds(50));
      std::this_thread::yield();
    }
  }
};

constexpr UINT AltMod = kMOD_ALT;

using Texts = std::vector<std::optional<std::string>>;
Texts texts(const std::optional<core::MainShortcutSet>& set) {
  if (!set) return {};
  return {set->capture, set->resume, set->blank};
}

// ---- registration ----

TEST_F(Shortcuts, TheDefaultsRegisterWithTheSystemAndStayActive) {
  start_hook();
  h.running.listen("main", "platform-capabilities-changed");
  EXPECT_EQ(register_hotkeys(R"({"captureAccelerator":"Alt+1","resumeAccelerator":"Alt+Shift+1","blankAccelerator":"Alt+2"})"),
            "{}");
  EXPECT_EQ(hot_keys(), (std::vector<std::pair<UINT, UINT>>{{AltMod, '1'}, {AltMod | kMOD_SHIFT, '1'}, {AltMod, '2'}}));
  EXPECT_EQ(texts(**h.state->main_shortcut_accelerators.lock()), (Texts{"Alt+1", "Alt+Shift+1", "Alt+2"}));
  EXPECT_EQ(texts(**h.state->reported_main_shortcuts.lock()), (Texts{"Alt+1", "Alt+Shift+1", "Alt+2"}));
  EXPECT_EQ(**h.state->shortcut_registration_state.lock(), 0);
  EXPECT_EQ(h.running.events_of("main").size(), 1u);  // "platform-capabilities-changed"
}

TEST_F(Shortcuts, AMainShortcutHeldElsewhereIsOccupiedAndTheOthersStillRegister) {
  start_hook();
  h.os.hold_hotkey_as_other_application(kMOD_ALT, '1');
  EXPECT_EQ(register_hotkeys(R"({"captureAccelerator":"Alt+1","resumeAccelerator":"Alt+Shift+1","blankAccelerator":"Alt+2"})"),
            R"({"context":"occupied"})");
  EXPECT_EQ(hot_keys(), (std::vector<std::pair<UINT, UINT>>{{AltMod | kMOD_SHIFT, '1'}, {AltMod, '2'}}));
  EXPECT_EQ(texts(**h.state->main_shortcut_accelerators.lock()), (Texts{std::nullopt, "Alt+Shift+1", "Alt+2"}));
  EXPECT_EQ(**h.state->shortcut_registration_state.lock(), 1);
}

TEST_F(Shortcuts, NothingGivenRemovesEveryRegistrationChipsIncluded) {
  start_hook();
  EXPECT_EQ(register_hotkeys(R"({"captureAccelerator":"Alt+1","chips":[{"id":"fix","accelerator":"Ctrl+Alt+F"}]})"), "{}");
  EXPECT_EQ(hot_keys().size(), 2u);
  EXPECT_EQ(**h.state->registered_chip_accelerators.lock(), (std::vector<std::string>{"Ctrl+Alt+F"}));
  EXPECT_EQ(register_hotkeys("{}"), "{}");
  EXPECT_TRUE(hot_keys().empty());
  EXPECT_TRUE((**h.state->registered_chip_accelerators.lock()).empty());
}

TEST_F(Shortcuts, ChipsAreCheckedAgainstTheMainShortcutsAndEachOther) {
  start_hook();
  EXPECT_EQ(register_hotkeys(R"({"captureAccelerator":"Alt+1","chips":[
      {"id":"improve","accelerator":"alt + 1"},
      {"id":"summarize","accelerator":"Ctrl+Shift+S"},
      {"id":"explain","accelerator":"Shift+Ctrl+S"},
      {"id":"translate","accelerator":"Ctrl+Shift+T"},
      {"id":"fix","accelerator":""}]})"),
            R"({"improve":"occupied","explain":"occupied","fix":"invalid"})");
  EXPECT_EQ(hot_keys(), (std::vector<std::pair<UINT, UINT>>{{AltMod, '1'}, {kMOD_CONTROL | kMOD_SHIFT, 'S'}}));
}

// RegisterHotKey: "An application must specify an id value in the range 0x0000 through 0xBFFF"
// (SimWin refuses any other: SimWinHooks.AnApplicationsHotKeyIdIsFrom0x0000To0xBFFF). Each
// registration takes the lowest id that no live registration of the facility holds, so the ids of
// unregistered (or refused) shortcuts are taken again and no number of re-registrations runs out
// of them. Going past 0xBFFF registrations takes seconds of round trips to the facility thread;
// one shortcut registered again and again staying on id 1 shows the same.
TEST_F(Shortcuts, TheFacilityReusesTheHotKeyIdsOfShortcutsThatAreGone) {
  auto& facility = input::shortcut_facility(h.app());
  const input::ShortcutHandler nothing = [](fw::App&, const input::FacilityShortcut&, const input::ShortcutEvent&) {};
  auto shortcut = [](const char* text) { return input::parse_shortcut(text).value(); };
  auto ids = [&] {  // ours: the other application's registration is left out
    std::vector<int> out;
    for (const auto& r : h.os.hotkey_registrations())
      if (r.thread != 0) out.push_back(r.id);
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const char* text : {"Ctrl+Alt+A", "Ctrl+Alt+B", "Ctrl+Alt+C"})
    ASSERT_TRUE(facility.register_shortcut(shortcut(text), nothing)) << text;
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));
  ASSERT_TRUE(facility.unregister(shortcut("Ctrl+Alt+B")));
  ASSERT_TRUE(facility.register_shortcut(shortcut("Ctrl+Alt+D"), nothing));
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));

  h.os.hold_hotkey_as_other_application(kMOD_CONTROL | kMOD_ALT, 'E');
  ASSERT_TRUE(facility.unregister(shortcut("Ctrl+Alt+A")));
  EXPECT_FALSE(facility.register_shortcut(shortcut("Ctrl+Alt+E"), nothing));  // refused: id 1 stays free
  ASSERT_TRUE(facility.register_shortcut(shortcut("Ctrl+Alt+F"), nothing));
  EXPECT_EQ(ids(), (std::vector<int>{1, 2, 3}));

  // A press of a shortcut on a reused id reaches that shortcut's handler.
  std::promise<std::uint32_t> pressed;
  const input::ShortcutHandler record = [&](fw::App&, const input::FacilityShortcut& s, const input::ShortcutEvent& e) {
    if (e.state == input::ShortcutState::Pressed) pressed.set_value(s.id);
  };
  ASSERT_TRUE(facility.unregister_all());
  EXPECT_TRUE(ids().empty());
  ASSERT_TRUE(facility.register_shortcut(shortcut("Ctrl+Alt+G"), record));
  EXPECT_EQ(ids(), (std::vector<int>{1}));
  keys({{kVK_CONTROL, false}, {kVK_MENU, false}, {'G', false}, {'G', true}, {kVK_MENU, true}, {kVK_CONTROL, true}});
  EXPECT_EQ(pressed.get_future().get(), id_of("Ctrl+Alt+G"));
  ASSERT_TRUE(facility.unregister_all());

  // One shortcut registered again and again stays on id 1.
  const auto again = shortcut("Ctrl+Alt+H");
  for (int i = 1; i <= 20; ++i) {
    ASSERT_TRUE(facility.register_shortcut(again, nothing)) << "registration " << i;
    ASSERT_EQ(ids(), (std::vector<int>{1})) << "registration " << i;
    ASSERT_TRUE(facility.unregister(again)) << "registration " << i;
  }
}

// A handler that fails on the release (at the program's end, the state it reads may be gone already)
// still lets the facility end: its end waits for the release watchers, and a watcher that fell
// over with its handler still counts as ended.
TEST_F(Shortcuts, TheFacilityEndsAfterAHandlerFailedOnTheRelease) {
  auto facility = std::make_unique<input::ShortcutFacility>(h.app());
  std::promise<void> released;
  const input::ShortcutHandler failing = [&](fw::App&, const input::FacilityShortcut&, const input::ShortcutEvent& e) {
    if (e.state != input::ShortcutState::Released) return;
    released.set_value();
    util::panic("the state the handler reads is gone");
  };
  ASSERT_TRUE(facility->register_shortcut(input::parse_shortcut("Ctrl+Alt+R").value(), failing));
  keys({{kVK_CONTROL, false}, {kVK_MENU, false}, {'R', false}});
  clock.wait_for_waiters(1);  // the facility watches the key
  keys({{'R', true}, {kVK_MENU, true}, {kVK_CONTROL, true}});
  auto delivered = released.get_future();
  while (delivered.wait_for(0s) != std::future_status::ready) {
    if (clock.waiters() > 0) clock.advance(50ms);
    std::this_thread::yield();
  }
  // Ended on a thread of its own, so that a facility that never ends fails the test instead of
  // holding it.
  auto ended = std::make_shared<std::promise<void>>();
  auto end = ended->get_future();
  std::thread([ended, facility = std::move(facility)]() mutable {
    facility.reset();
    ended->set_value();
  }).detach();
  ASSERT_TRUE(eventually([&] { return end.wait_for(0s) == std::future_status::ready; }))
      << "the facility still waits for its release watcher";
}

TEST_F(Shortcuts, WithoutTheHookWindowsKeyShortcutsAreUnavailable) {
  h.os.faults().fail(sim::Op::SetWindowsHookExW, {.code = kERROR_ACCESS_DENIED});
  start_hook();
  ASSERT_TRUE(input::hook_unavailable());
  EXPECT_EQ(register_hotkeys(R"({"captureAccelerator":"Super+Shift+K","blankAccelerator":"Alt+2",
                                 "chips":[{"id":"fix","accelerator":"Super+F"}]})"),
            R"({"context":"unavailable","fix":"unavailable"})");
  EXPECT_EQ(hot_keys(), (std::vector<std::pair<UINT, UINT>>{{AltMod, '2'}}));  // the hook's are never the system's
}

TEST_F(Shortcuts, AnOverlayMayNotRegisterAndChangesNothing) {
  auto answer = register_hotkeys(R"({"captureAccelerator":"Alt+1","captureScreenshot":false})", "overlay-1");
  EXPECT_NE(answer.find("error: Fenster-Gate: overlay-1"), std::string::npos) << answer;
  EXPECT_FALSE(**h.state->capture_options.lock());
  EXPECT_TRUE(hot_keys().empty());
  EXPECT_EQ(**h.state->shortcut_registration_state.lock(), 255);
}

TEST_F(Shortcuts, AnInvalidMainShortcutFailsTheCallButTheCaptureOptionsAreStored) {
  EXPECT_EQ(register_hotkeys(R"({"captureAccelerator":"Ctrl+Esc","captureScreenshot":false,
                                 "screenshotMethod":"overlay","fileSelectionMethod":"clipboard"})"),
            "error: Escape cannot be registered as a shortcut.");
  auto options = **h.state->capture_options.lock();
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->capture_screenshot);
  EXPECT_TRUE(options->file_selection_clipboard);
  EXPECT_TRUE(options->use_selected_text);
  EXPECT_EQ(options->screenshot_method, core::ScreenshotMethod::Overlay);
  EXPECT_EQ(**h.state->shortcut_registration_state.lock(), 2);
}

TEST_F(Shortcuts, TheArgumentIsAnObjectOrATenElementArrayWithoutRepeatedKeys) {
  start_hook();
  EXPECT_EQ(register_hotkeys(R"(["Alt+3",null,null,[["fix","Ctrl+Alt+X"]],false,"auto",null,null,null,null])"), "{}");
  EXPECT_EQ((**h.state->capture_options.lock())->screenshot_method, core::ScreenshotMethod::Auto);
  for (const char* bad : {R"(["Alt+3"])", R"({"captureAccelerator":"Alt+1","captureAccelerator":"Alt+2"})",
                          R"({"chips":[{"id":"fix"}]})", R"({"captureScreenshot":"yes"})", R"("Alt+1")"}) {
    SCOPED_TRACE(bad);
    auto answer = register_hotkeys(bad);
    EXPECT_TRUE(answer.starts_with("error: ") && answer.find("register_hotkeys") != std::string::npos &&
                answer.find("args") != std::string::npos)
        << answer;
  }
}

// ---- actions ----

TEST_F(Shortcuts, ReleasesWithin300MsOfTheLastFiringAreDropped) {
  const input::MainShortcutIds main{id_of("Alt+1"), id_of("Alt+Shift+1"), id_of("Alt+2")};
  struct Case {
    const char* what;
    std::vector<int> gaps_ms;  // before each release after the first
    std::size_t opened;
  } cases[] = {
      {"250 ms apart", {250}, 1},
      {"350 ms apart", {350}, 2},
      {"taps 200 ms apart, then a pause of 300", {200, 200, 300}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clock.advance(std::chrono::seconds(10));
    input::on_main_shortcut(h.app(), main, *main[0], true);  // a press alone runs nothing
    input::on_main_shortcut(h.app(), main, *main[0], false);
    for (int gap : c.gaps_ms) {
      clock.advance(std::chrono::milliseconds(gap));
      input::on_main_shortcut(h.app(), main, *main[0], false);
    }
    EXPECT_EQ(opened().size(), c.opened);
  }
  // Another shortcut at the same moment is not held back.
  input::on_main_shortcut(h.app(), main, *main[0], false);
  input::on_main_shortcut(h.app(), main, *main[2], false);
  auto both = opened();
  ASSERT_EQ(both.size(), 1u);  // capture was debounced; blank opened a chat
  EXPECT_FALSE(both[0].hotkey_event);
}

TEST_F(Shortcuts, CaptureAndChipsShareTheSequenceAndABusyTextActionIsNotified) {
  const input::MainShortcutIds main{id_of("Alt+1"), std::nullopt, std::nullopt};
  input::on_chip_shortcut(h.app(), WindowMode::Fix, id_of("Ctrl+Alt+F"), false);
  input::on_main_shortcut(h.app(), main, id_of("Alt+1"), false);
  auto windows = opened();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].hotkey_event, 1u);  // the pill
  EXPECT_EQ(windows[1].hotkey_event, 2u);  // the capture window

  input::on_chip_shortcut(h.app(), WindowMode::Improve, id_of("Ctrl+Alt+I"), false);  // the fix pill is still open
  h.running.settle();
  auto notes = h.fake().notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "Ruva DI");
  EXPECT_EQ(notes[0].body, "A text action is already running.");
  EXPECT_TRUE(opened().empty());
}

TEST_F(Shortcuts, HoldingTheCaptureShortcutOpensOneWindowWhenItIsLetGo) {
  start_hook();
  ASSERT_EQ(register_hotkeys(R"({"captureAccelerator":"Alt+1"})"), "{}");
  keys({{kVK_MENU, false}, {'1', false}});
  clock.wait_for_waiters(1);  // the facility watches the key
  for (int i = 0; i < 5; ++i) {
    clock.advance(std::chrono::milliseconds(50));
    clock.wait_for_waiters(1);
  }
  EXPECT_TRUE(opened().empty());
  keys({{'1', true}, {kVK_MENU, true}});
  action::Open capture = next_open();
  EXPECT_EQ(capture.hotkey_event, 1u);
  EXPECT_NE(capture.url.find("capture"), std::string::npos) << capture.url;
  // The system kept '1' from the editor; the program's guard keeps the release of Alt from being a lone tap.
  EXPECT_EQ(editor_presses(), (std::vector<WORD>{kVK_LMENU, 0xE8}));
}

TEST_F(Shortcuts, AChipShortcutOpensItsPill) {
  start_hook();
  ASSERT_EQ(register_hotkeys(R"({"chips":[{"id":"summarize","accelerator":"Ctrl+Alt+S"}]})"), "{}");
  keys({{kVK_CONTROL, false}, {kVK_MENU, false}, {'S', false}, {'S', true}, {kVK_MENU, true}, {kVK_CONTROL, true}});
  EXPECT_EQ(next_open().hotkey_event, 1u);
  EXPECT_EQ((**h.state->text_actions.lock()).begin()->second.kind, 1);
}

// ---- the keyboard hook ----

TEST_F(Shortcuts, AWindowsKeyShortcutFiresOnKAndReleasesOnWinUpWithTheStartMenuClosed) {
  start_hook();
  // Installed for the program's own module, as a low-level hook must be.
  EXPECT_EQ(h.os.installed_hook_modules(), std::vector<HMODULE>{h.os.GetModuleHandleW(nullptr)});
  DeliveredShortcuts delivered;
  const std::uint32_t id = id_of("Super+Shift+K");
  ASSERT_TRUE(input::configure_windows_key_shortcuts(h.app(), {"Super+Shift+K", std::nullopt, std::nullopt}, {}));
  (**input::keyboard_hook_process().state.lock()).handler = delivered.handler();

  keys({{kVK_LWIN, false}, {kVK_SHIFT, false}, {'K', false}, {'K', false}});
  EXPECT_EQ(delivered.wait_for(1), (std::vector<std::pair<std::uint32_t, bool>>{{id, true}}));  // the repeat added nothing
  keys({{'K', true}, {kVK_SHIFT, true}, {kVK_LWIN, true}});
  EXPECT_EQ(delivered.wait_for(2), (std::vector<std::pair<std::uint32_t, bool>>{{id, true}, {id, false}}));
  EXPECT_EQ(editor_presses(), (std::vector<WORD>{kVK_LWIN, kVK_LSHIFT, 0xE8}));  // never K
  EXPECT_EQ(h.os.start_menu_openings(), 0u);

  // Win+Shift+K with an entry for Super+K only, and Ctrl+K for CmdOrCtrl+K: no match.
  ASSERT_TRUE(input::configure_windows_key_shortcuts(h.app(), {"Super+K", std::nullopt, std::nullopt}, {}));
  keys({{kVK_LWIN, false}, {kVK_SHIFT, false}, {'K', false}, {'K', true}, {kVK_SHIFT, true}, {kVK_LWIN, true}});
  keys({{kVK_CONTROL, false}, {'K', false}, {'K', true}, {kVK_CONTROL, true}});
  auto presses = editor_presses();
  EXPECT_EQ(std::count(presses.begin(), presses.end(), WORD{'K'}), 2);
  EXPECT_EQ(h.os.start_menu_openings(), 0u);  // K went between
}

TEST_F(Shortcuts, ReconfiguringWhileAShortcutKeyIsHeldGivesItsReleaseToThePreviousHandler) {
  start_hook();
  DeliveredShortcuts before;
  const std::uint32_t id = id_of("Super+J");
  ASSERT_TRUE(input::configure_windows_key_shortcuts(h.app(), {std::nullopt, "Super+J", std::nullopt}, {}));
  (**input::keyboard_hook_process().state.lock()).handler = before.handler();
  keys({{kVK_LWIN, false}, {'J', false}});
  before.wait_for(1);
  ASSERT_TRUE(input::configure_windows_key_shortcuts(h.app(), {std::nullopt, "Super+J", std::nullopt}, {}));
  EXPECT_EQ(before.wait_for(2), (std::vector<std::pair<std::uint32_t, bool>>{{id, true}, {id, false}}));
  DeliveredShortcuts after;
  (**input::keyboard_hook_process().state.lock()).handler = after.handler();
  keys({{'J', true}, {kVK_LWIN, true}, {kVK_LWIN, false}, {'J', false}});
  EXPECT_EQ(after.wait_for(1), (std::vector<std::pair<std::uint32_t, bool>>{{id, true}}));  // not the old release
  auto presses = editor_presses();
  EXPECT_EQ(std::count(presses.begin(), presses.end(), WORD{'J'}), 0);
}

TEST_F(Shortcuts, AWindowsKeyCaptureShortcutOpensTheCaptureWindow) {
  start_hook();
  ASSERT_EQ(register_hotkeys(R"({"captureAccelerator":"Super+Shift+K"})"), "{}");
  EXPECT_TRUE(hot_keys().empty());
  keys({{kVK_LWIN, false}, {kVK_SHIFT, false}, {'K', false}, {'K', true}, {kVK_SHIFT, true}, {kVK_LWIN, true}});
  auto sent = worker.recv();
  ASSERT_TRUE(sent && std::holds_alternative<action::Open>(*sent));
  EXPECT_EQ(std::get<action::Open>(*sent).hotkey_event, 1u);
}

TEST_F(Shortcuts, EscapeEndsARunningTextActionOnlyWhenTheHookCanLookWithoutWaiting) {
  start_hook();
  for (const char* label : {"chat-7", "chat-8"})
    ASSERT_TRUE(h.app().create_window(fw::WindowConfig{.label = label, .visible = false}));
  h.running.listen("chat-7", "headless-escape");
  h.running.listen("chat-8", "headless-escape");
  (**h.state->text_actions.lock())["chat-7"] = core::TextAction{.state = core::TextActionState::Started};
  (**h.state->text_actions.lock())["chat-8"] = core::TextAction{.state = core::TextActionState::Finished};
  keys({{kVK_ESCAPE, false}, {kVK_ESCAPE, true}});
  for (;;) {  // the event is sent from a thread of its own
    auto events = h.running.events_of("chat-7");
    if (!events.empty()) {
      EXPECT_EQ(events[0].event, "headless-escape");
      EXPECT_EQ(events[0].payload_json, "null");
      break;
    }
    std::this_thread::yield();
  }
  EXPECT_TRUE(h.running.events_of("chat-8").empty());
  EXPECT_TRUE(editor_presses().empty());  // the press was swallowed, the release passed
  EXPECT_EQ(editor->received().size(), 1u);
  {
    auto held = h.state->text_actions.lock();
    keys({{kVK_ESCAPE, false}, {kVK_ESCAPE, true}});
  }
  EXPECT_EQ(editor_presses(), (std::vector<WORD>{kVK_ESCAPE}));
}

// The user held Alt of the shortcut past the text action's wait for it, so its chord lifted it;
// the system now takes Alt as up, and the user's next press (4 again, Alt still down) would reach
// the editor as a plain 4. The hook withholds it until the user lets go of Alt.
TEST_F(Shortcuts, KeysPressedWhileTheProgramKeepsTheUsersAltLiftedAreWithheld) {
  start_hook();
  keys({{kVK_MENU, false}});
  {
    input::KeySender sender;
    ASSERT_TRUE(input::send_copy_chord(sender));  // the chord itself waits for nothing
  }
  h.os.wait_input_idle();
  keys({{'4', false}, {'4', true}});
  EXPECT_EQ(editor->text(), u"");
  keys({{kVK_MENU, true}, {'5', false}, {'5', true}});  // let go: keys go through again
  EXPECT_EQ(editor->text(), u"5");
  std::vector<WORD> letters;
  for (WORD vk : editor_presses())
    if (vk == '4' || vk == '5') letters.push_back(vk);
  EXPECT_EQ(letters, (std::vector<WORD>{'5'}));
}

// The user's keys pressed while a chord goes out, after its look at the keys they hold and before its
// keys (a second press of the shortcut that started a text action): the hook holds them back and sends
// them again once it has seen the chord's last key, in their order. The paste is Ctrl+V, not Ctrl+Alt+V,
// and the editor still gets the user's keys.
TEST_F(Shortcuts, KeysPressedWhileAChordGoesOutFollowItInTheirOrder) {
  start_hook();
  std::vector<std::uint8_t> text;
  for (char16_t unit : std::u16string(u"pasted")) text.insert(text.end(), {static_cast<std::uint8_t>(unit), 0});
  text.insert(text.end(), {0, 0});
  h.os.copy_as_other_program({.items = {{kCF_UNICODETEXT, text}}});
  h.os.faults().delay(sim::Op::SendInput, {.duration = 1ms});
  const std::size_t waiting = clock.waiters();
  auto chord = std::async(std::launch::async, [] {
    input::KeySender sender;
    return input::send_control_paste(sender, false);
  });
  clock.wait_for_waiters(waiting + 1);  // the chord looked at the keys and waits in its SendInput
  for (auto [vk, up] : {std::pair{WORD{kVK_LMENU}, false}, {WORD{'X'}, false}, {WORD{'X'}, true}}) {
    up ? h.os.user_key_up(vk) : h.os.user_key_down(vk);
  }
  h.os.wait_input_idle();
  EXPECT_TRUE(editor_presses().empty());  // held back
  clock.advance(1ms);
  ASSERT_TRUE(chord.get());
  // The replay goes out from the hook's thread once the hook has seen the chord.
  for (;;) {
    h.os.wait_input_idle();
    auto& process = input::keyboard_hook_process();
    std::lock_guard lock(process.flights_mutex);
    if (process.flights.held.empty() && !process.flights.replay_posted && !process.flights.replaying) break;
  }
  h.os.wait_input_idle();
  EXPECT_EQ(editor->text(), u"pasted");
  EXPECT_EQ(editor_presses(), (std::vector<WORD>{kVK_LCONTROL, 'V', kVK_LMENU, 'X'}));
  EXPECT_EQ(editor->menu_activations(), 0u);
  keys({{kVK_LMENU, true}});
}

// The user's modifier press that the hook let through just before a chord's look at the keys they
// hold, while the system has not yet taken it into its key state (it does so only after the hooks
// answered; here another program's hook after ours is slow): the press lands before the chord's keys,
// so the chord must count it as held, as it does a key the key state shows.
TEST_F(Shortcuts, AChordCountsTheUsersModifierPressTheHookHasJustLetThrough) {
  std::vector<std::uint8_t> pasted;
  for (char16_t unit : std::u16string(u"pasted")) pasted.insert(pasted.end(), {static_cast<std::uint8_t>(unit), 0});
  pasted.insert(pasted.end(), {0, 0});
  std::shared_ptr<sim::apps::TextEditor> target;
  auto pasted_text = [&] { return target->text() == u"pasted"; };
  auto copied_selection = [&] {
    auto content = h.os.clipboard_content();
    return !content.empty() && content.front().format == kCF_UNICODETEXT &&
           content.front().bytes == std::vector<std::uint8_t>{'s', 0, 'e', 0, 'l', 0, 0, 0};
  };
  using Chord = util::Result<void> (*)(input::KeySender&);
  const Chord ctrl_v = [](input::KeySender& sender) { return input::send_control_paste(sender, false); };
  const Chord ctrl_shift_v = [](input::KeySender& sender) { return input::send_control_paste(sender, true); };
  struct Case {
    const char* what;
    WORD key;
    Chord chord;
    std::function<bool()> done;  // what the target did with the chord
  } cases[] = {
      {"left Alt, Ctrl+V", kVK_LMENU, ctrl_v, pasted_text},
      {"left Windows key, Ctrl+Shift+V", kVK_LWIN, ctrl_shift_v, pasted_text},
      {"right Ctrl, Shift+Insert", kVK_RCONTROL, input::send_shift_insert, pasted_text},
      {"right Alt, Ctrl+C", kVK_RMENU, input::send_copy_chord, copied_selection},
      // The user's Ctrl makes the chord: C alone, and the system still has their Ctrl down after it.
      {"left Ctrl, Ctrl+C", kVK_LCONTROL, input::send_copy_chord,
       [&] { return copied_selection() && (h.os.GetAsyncKeyState(kVK_LCONTROL) & 0x8000) != 0; }},
  };
  start_hook();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    h.os.copy_as_other_program({.items = {{kCF_UNICODETEXT, pasted}}});
    target = h.os.add_text_editor({.text = u"sel"});
    h.os.set_foreground(target->window());
    target->select(0, 3);
    h.os.faults().delay(sim::Op::CallNextHookEx, {.times = 1, .duration = 1ms});
    const std::size_t waiting = clock.waiters();
    h.os.user_key_down(c.key);
    clock.wait_for_waiters(waiting + 2);  // our hook let the press through; the next hook takes its time
    ASSERT_FALSE(h.os.GetAsyncKeyState(c.key) & 0x8000);
    auto chord = std::async(std::launch::async, [&c] {
      input::KeySender sender;
      return c.chord(sender);
    });
    ASSERT_TRUE(eventually([] {
      auto& process = input::keyboard_hook_process();
      std::lock_guard lock(process.flights_mutex);
      return process.flights.sent > 0;  // the chord looked at the keys and sends
    }));
    clock.advance(1ms);
    ASSERT_TRUE(chord.get());
    h.os.wait_input_idle();
    EXPECT_TRUE(c.done());
    keys({{c.key, true}});
    EXPECT_EQ(target->menu_activations(), 0u);
  }
}

// Every press the program keeps from the editor while the user holds Alt or a Windows key: the system
// must still see a key between that modifier's press and release, or the release is a lone tap that
// opens the editor's menu (which then takes the next keys, a paste's too) or the Start menu.
TEST_F(Shortcuts, APressTheProgramSwallowsLeavesNoLoneAltOrWindowsTap) {
  start_hook();
  ASSERT_EQ(register_hotkeys(R"({"chips":[{"id":"fix","accelerator":"Alt+4"},)"
                             R"({"id":"improve","accelerator":"Super+4"}]})"),
            "{}");
  ASSERT_TRUE(h.app().create_window(fw::WindowConfig{.label = "pill-1", .visible = false}));
  (**h.state->text_actions.lock())["pill-1"] = core::TextAction{.state = core::TextActionState::Started};
  auto guards = [&] {
    const auto log = h.os.input_log();
    return std::count_if(log.begin(), log.end(), [](const sim::InputRecord& e) { return e.vk == 0xE8 && !e.up; });
  };
  // The system hands a hot key to the program's thread, which answers in its own time: the user's
  // finger is still on the modifier when it does.
  auto hot_key = [&](WORD key) {
    const auto before = guards();
    keys({{key, false}});
    EXPECT_TRUE(eventually([&] { return guards() > before; }));
    keys({{key, true}});
  };
  auto lift_held_keys = [&] {
    input::KeySender sender;
    ASSERT_TRUE(input::send_copy_chord(sender));  // a chord of the running action lifts what the user holds
  };
  struct Case {
    const char* what;
    WORD modifier;
    std::function<void()> between;  // with the modifier down
    WORD swallowed;
  };
  const Case cases[] = {
      {"Alt+4 while a text action runs", kVK_MENU, [&] { hot_key('4'); }, '4'},
      {"Alt+4 twice within the debounce", kVK_MENU, [&] { hot_key('4'); hot_key('4'); }, '4'},
      {"Win+4 while a text action runs", kVK_LWIN, [&] { keys({{'4', false}, {'4', true}}); }, '4'},
      {"Win+4 twice within the debounce", kVK_LWIN, [&] { keys({{'4', false}, {'4', true}, {'4', false}, {'4', true}}); }, '4'},
      {"Alt+Escape ending the text action", kVK_MENU, [&] { keys({{kVK_ESCAPE, false}, {kVK_ESCAPE, true}}); },
       kVK_ESCAPE},
      {"Alt+4 again while the action's chord keeps Alt lifted", kVK_MENU,
       [&] { lift_held_keys(); h.os.wait_input_idle(); keys({{'4', false}, {'4', true}}); }, '4'},
      {"Win+K while the action's chord keeps Win lifted", kVK_LWIN,
       [&] { lift_held_keys(); h.os.wait_input_idle(); keys({{'K', false}, {'K', true}}); }, 'K'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const unsigned menus = editor->menu_activations();
    const unsigned starts = h.os.start_menu_openings();
    const auto presses = editor_presses();
    keys({{c.modifier, false}});
    c.between();
    keys({{c.modifier, true}});
    EXPECT_EQ(editor->menu_activations(), menus);
    EXPECT_EQ(h.os.start_menu_openings(), starts);
    const auto now = editor_presses();
    EXPECT_EQ(std::count(now.begin() + static_cast<std::ptrdiff_t>(presses.size()), now.end(), c.swallowed), 0);
  }
  // Recording takes Alt+K from the editor the same way.
  ASSERT_EQ(set_capture("main", true, "s1"), "null");
  keys({{kVK_MENU, false}, {'K', false}, {'K', true}});
  keys({{kVK_MENU, true}});
  EXPECT_EQ(editor->menu_activations(), 0u);
}

// The hook keeps a handle, not the application: a sanitizer build shows a read of the freed
// application otherwise.
TEST_F(Shortcuts, EscapeAfterTheApplicationEndedPassesOn) {
  {
    auto state = std::make_shared<core::AppState>();
    testing_support::RunningApp ended([&](fw::Builder& b) { b.manage(state, "AppState"); });
    ASSERT_TRUE(input::start_keyboard_hook(ended.app()));
    while (h.os.installed_hooks() == 0 && !input::keyboard_hook_process().hook_thread_ended) std::this_thread::yield();
    (**state->text_actions.lock())["chat-7"] = core::TextAction{.state = core::TextActionState::Started};
  }  // the application ends at exit; the hook lasts as long as the process
  keys({{kVK_ESCAPE, false}, {kVK_ESCAPE, true}});
  EXPECT_EQ(editor_presses(), (std::vector<WORD>{kVK_ESCAPE}));
}

// Windows removes a hook that answers later than its time-out and says nothing. The hook sees its
// own late answer and is installed again, with its table, its handler and the keys it saw held.
TEST_F(Shortcuts, AHookTheSystemRemovedForALateAnswerIsInstalledAgainAndKeepsItsState) {
  testing_support::RecordedDiagnostics diagnostics;
  start_hook();
  DeliveredShortcuts delivered;
  const std::uint32_t id = id_of("Super+Shift+K");
  ASSERT_TRUE(input::configure_windows_key_shortcuts(h.app(), {"Super+Shift+K", std::nullopt, std::nullopt}, {}));
  (**input::keyboard_hook_process().state.lock()).handler = delivered.handler();

  ASSERT_NO_FATAL_FAILURE(press_answered_too_late(kVK_LWIN));
  ASSERT_TRUE(eventually([&] { return !records_with(diagnostics, kHookInstalledAgain).empty(); }));
  EXPECT_EQ(h.os.installed_hooks(), 1u);
  auto records = records_with(diagnostics, kHookInstalledAgain);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "warn");
  EXPECT_EQ(records[0]["module"], "hotkey");
  EXPECT_FALSE(input::hook_unavailable());

  // Win is still held as far as the hook knows: Shift and K make the shortcut.
  keys({{kVK_SHIFT, false}, {'K', false}, {'K', true}, {kVK_SHIFT, true}, {kVK_LWIN, true}});
  EXPECT_EQ(delivered.wait_for(2), (std::vector<std::pair<std::uint32_t, bool>>{{id, true}, {id, false}}));
  EXPECT_EQ(editor_presses(), (std::vector<WORD>{kVK_LWIN, kVK_LSHIFT, 0xE8}));  // never K
  EXPECT_EQ(h.os.start_menu_openings(), 0u);

  // Escape ends a running text action again.
  ASSERT_TRUE(h.app().create_window(fw::WindowConfig{.label = "chat-7", .visible = false}));
  h.running.listen("chat-7", "headless-escape");
  (**h.state->text_actions.lock())["chat-7"] = core::TextAction{.state = core::TextActionState::Started};
  keys({{kVK_ESCAPE, false}, {kVK_ESCAPE, true}});
  EXPECT_TRUE(eventually([&] { return !h.running.events_of("chat-7").empty(); }));
  EXPECT_EQ(records_with(diagnostics, kHookInstalledAgain).size(), 1u);
}

// The time-out is the user's LowLevelHooksTimeout: an answer later than 300 ms but within it is in
// time, and the hook is left as it is.
TEST_F(Shortcuts, AnAnswerWithinTheUsersLongerTimeOutLeavesTheHookAlone) {
  testing_support::RecordedDiagnostics diagnostics;
  h.os.set_registry_dword(u"Control Panel\\Desktop", u"LowLevelHooksTimeout", 1000);
  h.os.set_hook_timeout(1000ms);
  {
    input::ScopedKeyboardHookProcess process;  // its end lets the hook thread finish all it was told
    start_hook();
    h.os.faults().delay(sim::Op::CallNextHookEx, {.times = 1, .duration = 500ms});
    const std::size_t waiting = clock.waiters();
    h.os.user_key_down('K');
    clock.wait_for_waiters(waiting + 2);
    clock.advance(500ms);
    h.os.wait_input_idle();
    EXPECT_EQ(h.os.installed_hooks(), 1u);  // in time for the system too
  }
  EXPECT_TRUE(records_with(diagnostics, kHookInstalledAgain).empty());
}

// On a busy machine keys wait in the input stream behind a slow one: they reach the hook with
// their own old times, but the system's time-out is for the hook's answer, which each gives in
// time. The hook is left as it is, typed or sent alike.
TEST_F(Shortcuts, KeysThatWaitedBehindASlowOneLeaveTheHookAlone) {
  struct Case {
    const char* what;
    std::function<void()> two_keys;
  } cases[] = {
      {"typed", [&] { h.os.user_key_down('J'), h.os.user_key_down('K'); }},
      {"sent", [&] { h.os.SendInput(std::vector<INPUT>{{.ki = {.wVk = 'J'}}, {.ki = {.wVk = 'K'}}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::RecordedDiagnostics diagnostics;
    {
      input::ScopedKeyboardHookProcess process;  // its end lets the hook thread finish all it was told
      start_hook();
      // Each answer takes 200 ms, within the 300 ms; K is called 200 ms after it was made.
      h.os.faults().delay(sim::Op::CallNextHookEx, {.times = 2, .duration = 200ms});
      const std::size_t waiting = clock.waiters();
      const std::size_t logged = h.os.input_log().size();
      c.two_keys();
      for (std::size_t key = 1; key <= 2; ++key) {
        ASSERT_TRUE(eventually([&] { return h.os.input_log().size() == logged + key; }));
        clock.wait_for_waiters(waiting + 2);  // the system waits for our hook, our hook for the next ones
        clock.advance(200ms);
      }
      h.os.wait_input_idle();
      EXPECT_EQ(h.os.installed_hooks(), 1u);
    }
    EXPECT_TRUE(records_with(diagnostics, kHookInstalledAgain).empty());
    h.os.user_key_up('J'), h.os.user_key_up('K');
    h.os.wait_input_idle();
  }
}

// When the hook cannot be installed again, Windows-key shortcuts are unavailable from then on, as
// when it could not be installed at all.
TEST_F(Shortcuts, AHookThatCannotBeInstalledAgainMakesWindowsKeyShortcutsUnavailable) {
  testing_support::RecordedDiagnostics diagnostics;
  start_hook();
  h.os.faults().fail(sim::Op::SetWindowsHookExW, {.code = kERROR_ACCESS_DENIED});
  ASSERT_NO_FATAL_FAILURE(press_answered_too_late('K'));
  ASSERT_TRUE(eventually([] { return input::keyboard_hook_process().hook_thread_ended.load(); }));
  EXPECT_TRUE(input::hook_unavailable());
  auto records = records_with(diagnostics, kHookNotInstalledAgain);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["level"], "warn");
  EXPECT_EQ(register_hotkeys(R"({"captureAccelerator":"Super+Shift+K"})"), R"({"context":"unavailable"})");
}

// ---- recording ----

TEST_F(Shortcuts, RecordingSendsEachQualifyingPressToItsOwnerOnly) {
  start_hook();
  ASSERT_TRUE(h.app().create_window(fw::WindowConfig{.label = "chat-1", .visible = false}));
  h.running.listen("main", "shortcut-captured");
  h.running.listen("chat-1", "shortcut-captured");
  ASSERT_EQ(set_capture("main", true, "s1"), "null");
  keys({{kVK_CONTROL, false}, {kVK_SHIFT, false}, {'K', false}, {'K', true}, {kVK_SHIFT, true}, {kVK_CONTROL, true}});
  // The hook's guard goes in behind the keys already typed: the user lets go of Alt after it.
  keys({{kVK_LWIN, false}, {kVK_MENU, false}, {0x74, false}, {0x74, true}});
  keys({{kVK_MENU, true}, {kVK_LWIN, true}});
  keys({{0x76, false}, {0x76, true}});                                            // F7 alone
  keys({{kVK_SHIFT, false}, {'J', false}, {'J', true}, {kVK_SHIFT, true}});          // typing
  keys({{kVK_CONTROL, false}, {kVK_RETURN, false}, {kVK_RETURN, true}, {kVK_ESCAPE, false}, {kVK_ESCAPE, true},
        {kVK_CONTROL, true}});
  std::vector<std::string> expected{
      R"({"sessionId":"s1","accelerator":"CmdOrCtrl+Shift+K"})", R"({"sessionId":"s1","accelerator":"Super+Alt+F5"})",
      R"({"sessionId":"s1","accelerator":"F7"})", R"({"sessionId":"s1","accelerator":"CmdOrCtrl+Enter"})"};
  std::vector<std::string> payloads;
  while (payloads.size() < expected.size()) {
    payloads.clear();
    for (const auto& e : h.running.events_of("main")) payloads.push_back(e.payload_json);
    std::this_thread::yield();
  }
  EXPECT_EQ(payloads, expected);
  EXPECT_TRUE(h.running.events_of("chat-1").empty());
  auto presses = editor_presses();
  for (WORD taken : {WORD{'K'}, WORD{0x74}, WORD{0x76}, WORD{kVK_RETURN}, WORD{kVK_LWIN}})
    EXPECT_EQ(std::count(presses.begin(), presses.end(), taken), 0) << taken;
  EXPECT_EQ(std::count(presses.begin(), presses.end(), WORD{'J'}), 1);
  EXPECT_EQ(std::count(presses.begin(), presses.end(), WORD{kVK_ESCAPE}), 1);
  EXPECT_EQ(h.os.start_menu_openings(), 0u);
}

TEST_F(Shortcuts, OnlyTheOwnerSessionStopsARecording) {
  start_hook();
  ASSERT_EQ(set_capture("main", true, "s1"), "null");
  ASSERT_EQ(set_capture("main", true, "s2"), "null");
  EXPECT_EQ(set_capture("main", false, "s1"), "null");
  EXPECT_EQ(set_capture("chat-1", false, "s2"), "null");
  EXPECT_TRUE((**input::keyboard_hook_process().state.lock()).recording);
  EXPECT_EQ((**h.state->shortcut_recording_owner.lock())->session_id, "s2");
  EXPECT_EQ(set_capture("main", false, "s2"), "null");
  EXPECT_FALSE((**input::keyboard_hook_process().state.lock()).recording);
  EXPECT_FALSE(**h.state->shortcut_recording_owner.lock());

  EXPECT_EQ(set_capture("main", true, std::string(128, 'x')), "null");
  EXPECT_EQ(set_capture("main", true, std::string(129, 'x')), "error: Invalid shortcut recording session.");
  EXPECT_EQ(set_capture("main", true, ""), "error: Invalid shortcut recording session.");
}

TEST_F(Shortcuts, ClosingTheOwnerWindowEndsItsRecording) {
  start_hook();
  ASSERT_EQ(set_capture("chat-3", true, "s1"), "null");
  app::on_window_event(h.app(), fw::WindowEvent{.label = "chat-4", .kind = fw::WindowEventKind::Destroyed});
  EXPECT_TRUE((**input::keyboard_hook_process().state.lock()).recording);  // another window went
  app::on_window_event(h.app(), fw::WindowEvent{.label = "chat-3", .kind = fw::WindowEventKind::Destroyed});
  EXPECT_FALSE((**input::keyboard_hook_process().state.lock()).recording);
  EXPECT_FALSE(**h.state->shortcut_recording_owner.lock());
}

TEST_F(Shortcuts, WithoutTheHookRecordingCannotStartButStops) {
  h.os.faults().fail(sim::Op::SetWindowsHookExW, {.code = kERROR_ACCESS_DENIED});
  start_hook();
  EXPECT_EQ(set_capture("main", true, "s1"), "error: Windows shortcut recording is unavailable in this session.");
  EXPECT_FALSE(**h.state->shortcut_recording_owner.lock());
  EXPECT_EQ(set_capture("main", false, "s1"), "null");
}

}  // namespace
