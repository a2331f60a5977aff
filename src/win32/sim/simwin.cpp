/*
 * Carries out Win32 calls, and the controls a test scenario uses, on the models held in desktop_.
 * A Windows call typically takes two steps: injected or delayed asks the faults model for a
 * planned change, delay or failure, then a new DesktopLock guards the call to the model. Hook
 * procedures, event callbacks and planned changes run without that lock because they may call back
 * in. Event callbacks run on the hooking thread while it is inside GetMessageW or PeekMessageW,
 * and queued hook calls inside GetMessageW. The waiting controls sleep on the same lock and look
 * again at their condition when notify_all wakes them.
 */
#include "win32/sim/simwin.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <type_traits>
#include <utility>

#include "util/file.hpp"
#include "util/panic.hpp"
#include "util/wtf8.hpp"

namespace ruva::win32::sim {

// Registers the program's own process, not elevated, before any call can ask about it. Windows
// added with process id 0 are later filed under this same id.
SimWin::SimWin() {
  DesktopLock lock(desktop_);
  desktop_.process_info.set_process(lock, desktop_.threads.own_process_id(),
                                    ProcessSpec{desktop_.threads.executable_path(lock), Elevation::No, true});
}

// Set while a hook call runs on this thread (CallNextHookEx goes on from it).
static thread_local bool running_hook_call = false;
// The hook whose call runs on this thread, where CallNextHookEx goes on from.
static thread_local HHOOK running_hook = 0;
// A trivial type needs no destructor at thread exit, so both variables can still be read and
// written while other thread-local objects are being torn down.
static_assert(std::is_trivially_destructible_v<decltype(running_hook_call)>);
static_assert(std::is_trivially_destructible_v<decltype(running_hook)>);

SimWin::~SimWin() = default;

// An empty result tells the caller to go on to the model; a value is the answer to return at once.
// With a planned code of 5, a call of the LastError form sets last error 5 and returns
// failure_value, while one of another form returns the 5 itself.
template <class Result>
std::optional<Result> SimWin::injected(Op op, Result failure_value, std::u16string_view target, UINT format) {
  FaultsModel::Planned planned;
  {
    // Held only to fetch the plan. The changes below may use SimWin's own controls, which take
    // this lock, and other threads must be able to go on during the delay.
    DesktopLock lock(desktop_);
    planned = desktop_.faults.next_call(lock, op, target, format);
  }
  // Changes come before the delay and happen even when no failure is planned, so other threads can
  // see them during the delay and the call itself meets the changed desktop.
  for (const auto& change : planned.changes) change();
  if (planned.delay > util::Clock::Duration::zero()) util::clock().sleep_for(planned.delay);
  if (!planned.code) return std::nullopt;
  if (failure_form(op) == FailureForm::LastError) {
    ThreadsModel::set_last_error(static_cast<DWORD>(*planned.code));
    return failure_value;
  }
  // Decided at compile time because GlobalLock uses a pointer as its result, and a static_cast
  // from a number to a pointer would not compile.
  if constexpr (std::is_arithmetic_v<Result>) return static_cast<Result>(*planned.code);
  return failure_value;  // not reached: only numeric results carry their code
}

// The areas implemented in files of their own (displays) use these.
template std::optional<int> SimWin::injected<int>(Op, int, std::u16string_view, UINT);
// The template's body is in this source file, so a call from another one with a further result
// type needs an instantiation here, or it will not link.
template std::optional<std::uintptr_t> SimWin::injected<std::uintptr_t>(Op, std::uintptr_t, std::u16string_view, UINT);
template std::optional<UINT> SimWin::injected<UINT>(Op, UINT, std::u16string_view, UINT);

// For calls that go on whatever the plan says: changes and the delay take effect, but a planned
// failure does not replace the answer. The int is only there to give the template a type.
void SimWin::delayed(Op op) { (void)injected<int>(op); }

// ---- scenario controls ----

HWND SimWin::add_window(WindowSpec spec) {
  DesktopLock lock(desktop_);
  // Process id 0 stands for the program itself. The window still gets a new thread id of its own,
  // not that of the calling thread.
  if (spec.process_id == 0) spec.process_id = desktop_.threads.own_process_id();
  return desktop_.windows.add(lock, spec, desktop_.threads.new_thread_id(lock));
}

void SimWin::close_window(HWND hwnd) {
  DesktopLock lock(desktop_);
  desktop_.windows.close(lock, hwnd);
}

void SimWin::set_foreground(HWND hwnd) {
  DesktopLock lock(desktop_);
  desktop_.windows.set_foreground(lock, hwnd);
}

void SimWin::set_window_visible(HWND hwnd, bool visible) {
  DesktopLock lock(desktop_);
  desktop_.windows.set_visible(lock, hwnd, visible);
}

void SimWin::set_window_minimized(HWND hwnd, bool minimized) {
  DesktopLock lock(desktop_);
  desktop_.windows.set_minimized(lock, hwnd, minimized);
}

// Acts as one whole copy by a foreign program. The lock is held from finding the thread to the
// write, so no other thread can open the clipboard in between.
void SimWin::copy_as_other_program(const ClipboardWrite& write) {
  DesktopLock lock(desktop_);
  DWORD thread = write.owner ? desktop_.windows.GetWindowThreadProcessId(lock, write.owner, nullptr) : 0;
  // Reached with 0 when the write names no owner or its owner window is gone; the copy then comes
  // from a thread nobody has seen before.
  if (thread == 0) thread = desktop_.threads.new_thread_id(lock);
  if (!desktop_.clipboard.write_as(lock, thread, write))
    util::panic("another program cannot copy while the clipboard is open: the scenario must close it first");
  // Wakes wait_for_clipboard_change, whose condition this write may just have met.
  lock.notify_all();
}

std::vector<ClipboardItem> SimWin::clipboard_content() const {
  DesktopLock lock(desktop_);
  return desktop_.clipboard.content(lock);
}

void SimWin::synthesize_clipboard_formats(bool on) {
  DesktopLock lock(desktop_);
  desktop_.clipboard.synthesize_formats(lock, on);
}

void SimWin::overstate_clipboard_size(UINT format, SIZE_T extra, unsigned times) {
  // With either number at 0 the setting would do nothing and a scenario would pass without testing
  // what it meant to, so this stops it at once.
  if (extra == 0 || times == 0) util::panic("an overstated clipboard size must add bytes to at least one call");
  DesktopLock lock(desktop_);
  desktop_.clipboard.overstate_size(lock, format, extra, times);
}

std::size_t SimWin::loose_global_blocks() const {
  DesktopLock lock(desktop_);
  return desktop_.clipboard.loose_blocks(lock);
}

DWORD SimWin::wait_for_clipboard_change(DWORD since) const {
  DesktopLock lock(desktop_);
  // The clipboard must be closed as well as changed, so that a half-finished copy is not reported.
  // With since 4 and the number at 5, the wait goes on while the writer still has it open. If both
  // hold already, it returns without waiting.
  lock.wait([&] {
    return !desktop_.clipboard.is_open(lock) && desktop_.clipboard.GetClipboardSequenceNumber(lock) != since;
  });
  return desktop_.clipboard.GetClipboardSequenceNumber(lock);
}

// Returns as soon as the event is queued, before hooks or applications had it; wait_input_idle
// waits for those. Queueing, starting the pipeline and waking it happen under one lock.
void SimWin::enqueue_user_input(const InputRecord& event) {
  DesktopLock lock(desktop_);
  desktop_.input.enqueue(lock, {event});
  input_pipeline_.ensure_started(lock);
  lock.notify_all();
}

void SimWin::user_key_down(WORD vk) { enqueue_user_input({.vk = InputModel::sided(vk, false)}); }
void SimWin::user_key_up(WORD vk) { enqueue_user_input({.vk = InputModel::sided(vk, false), .up = true}); }
// A mouse button travels in the same kind of record and the same queue as a key, with its code in
// vk. The mouse flag tells them apart, and buttons do not pass through sided.
void SimWin::user_button_down(WORD button) { enqueue_user_input({.vk = button, .mouse = true}); }
void SimWin::user_button_up(WORD button) { enqueue_user_input({.vk = button, .up = true, .mouse = true}); }

void SimWin::wait_input_idle() const {
  DesktopLock lock(desktop_);
  // Also ends when the input is being stopped, since the queue might then never drain. A return
  // during shutdown therefore does not prove that all input was handled.
  lock.wait([&] { return desktop_.input.idle(lock) || desktop_.input.stopping(lock); });
}

void SimWin::hold_hotkey_as_other_application(UINT modifiers, UINT vk) {
  DesktopLock lock(desktop_);
  desktop_.hotkeys.hold_as_other_application(lock, modifiers, vk);
}

std::vector<HotkeyRegistration> SimWin::hotkey_registrations() const {
  DesktopLock lock(desktop_);
  return desktop_.hotkeys.registrations(lock);
}

void SimWin::set_hook_timeout(util::Clock::Duration timeout) {
  DesktopLock lock(desktop_);
  desktop_.hooks.set_timeout(lock, timeout);
}

std::size_t SimWin::installed_hooks() const {
  DesktopLock lock(desktop_);
  return desktop_.hooks.installed(lock);
}

std::vector<HMODULE> SimWin::installed_hook_modules() const {
  DesktopLock lock(desktop_);
  std::vector<HMODULE> modules;
  // Inserting at the front turns the order round: a chain of hooks C, B, A gives the modules of A,
  // B, C.
  for (const auto& hook : desktop_.hooks.chain(lock)) modules.insert(modules.begin(), hook.module);
  return modules;
}

std::vector<InputRecord> SimWin::input_log() const {
  DesktopLock lock(desktop_);
  return desktop_.input.log(lock);
}

std::vector<WORD> SimWin::keys_down() const {
  DesktopLock lock(desktop_);
  return desktop_.input.keys_down(lock);
}

unsigned SimWin::start_menu_openings() const {
  DesktopLock lock(desktop_);
  return desktop_.input.start_menu_openings(lock);
}

// Makes window, process and focus under one lock, so no other thread sees the window without them.
// Unlike add_window it does not replace a process id of 0.
HWND SimWin::add_app_window(const WindowSpec& window, ProcessSpec process, bool caret) {
  DesktopLock lock(desktop_);
  HWND hwnd = desktop_.windows.add(lock, window, desktop_.threads.new_thread_id(lock));
  desktop_.process_info.set_process(lock, window.process_id, std::move(process));
  // The new thread id went straight into the windows model, so it is read back from the window.
  // The focus then goes to the window itself, and the caret too if the application has one.
  DWORD thread = desktop_.windows.GetWindowThreadProcessId(lock, hwnd, nullptr);
  desktop_.focus.set_thread_focus(lock, thread, hwnd, caret ? hwnd : 0);
  return hwnd;
}

std::shared_ptr<apps::TextEditor> SimWin::add_text_editor(const apps::TextEditorSpec& spec) {
  // The window comes first because the editor needs its handle. add_app_window does its own
  // locking, so the lock below covers only the attaching.
  HWND hwnd = add_app_window({.process_id = spec.process_id, .class_name = spec.class_name, .title = u"Editor"},
                             {spec.image_path, spec.elevated ? Elevation::Yes : Elevation::No, true}, true);
  auto editor = std::make_shared<apps::TextEditor>(hwnd, spec);
  DesktopLock lock(desktop_);
  desktop_.input.attach_app(lock, hwnd, editor);
  return editor;
}

std::shared_ptr<apps::FileManager> SimWin::add_file_manager(const apps::FileManagerSpec& spec) {
  HWND hwnd = add_app_window({.process_id = spec.process_id, .class_name = spec.class_name, .title = u"Files"},
                             {u"C:\\Windows\\explorer.exe", Elevation::No, true}, false);
  auto files = std::make_shared<apps::FileManager>(hwnd);
  // Done before attach_app, so the views exist by the time the application can be given input.
  add_file_manager_views(hwnd, spec);
  DesktopLock lock(desktop_);
  desktop_.input.attach_app(lock, hwnd, files);
  return files;
}

std::shared_ptr<apps::Terminal> SimWin::add_terminal(const apps::TerminalSpec& spec) {
  // Window class and program path both follow from the kind of terminal, so a program that looks
  // at either one recognises the same terminal.
  HWND hwnd = add_app_window(
      {.process_id = spec.process_id, .class_name = apps::terminal_class_name(spec.kind), .title = u"Terminal"},
      {apps::terminal_image_path(spec.kind), Elevation::No, true}, true);
  auto terminal = std::make_shared<apps::Terminal>(hwnd, spec);
  DesktopLock lock(desktop_);
  desktop_.input.attach_app(lock, hwnd, terminal);
  return terminal;
}

// Differs from set_foreground in that it also raises the foreground event. The window is switched
// first, so a callback that asks for the foreground window finds the change already made.
void SimWin::user_activates(HWND hwnd) {
  DesktopLock lock(desktop_);
  desktop_.windows.set_foreground(lock, hwnd);
  raise_foreground_event(lock, hwnd);
}

// The parent is used for its process and thread only; no link between the two windows is stored
// here. Sharing the thread means that set_thread_focus on the parent can name the child as the
// focus.
HWND SimWin::add_child_window(HWND parent, std::u16string class_name) {
  DesktopLock lock(desktop_);
  DWORD process = 0;
  DWORD thread = desktop_.windows.GetWindowThreadProcessId(lock, parent, &process);
  if (thread == 0) util::panic("a child window needs a parent window that exists");
  return desktop_.windows.add(lock, {.process_id = process, .class_name = std::move(class_name)}, thread);
}

// The same handle value now means another window, with a new thread and perhaps another process,
// as Windows may do after a window closes. Code that kept the old handle can notice only by
// comparing such details.
void SimWin::reuse_window_handle(HWND hwnd, WindowSpec spec) {
  DesktopLock lock(desktop_);
  if (spec.process_id == 0) spec.process_id = desktop_.threads.own_process_id();
  desktop_.windows.reuse(lock, hwnd, spec, desktop_.threads.new_thread_id(lock));
}

// The window serves only to find the thread. The focus and the caret can be other windows, such as
// a child made by add_child_window.
void SimWin::set_thread_focus(HWND window, HWND focus, HWND caret) {
  DesktopLock lock(desktop_);
  DWORD thread = desktop_.windows.GetWindowThreadProcessId(lock, window, nullptr);
  if (thread == 0) util::panic("the focus belongs to the thread of a window that exists");
  desktop_.focus.set_thread_focus(lock, thread, focus, caret);
}

void SimWin::set_foreground_policy(ForegroundPolicy policy) {
  DesktopLock lock(desktop_);
  desktop_.focus.set_policy(lock, policy);
}

std::vector<AttachCall> SimWin::attach_log() const {
  DesktopLock lock(desktop_);
  return desktop_.focus.attach_log(lock);
}

std::size_t SimWin::thread_attachments() const {
  DesktopLock lock(desktop_);
  return desktop_.focus.attachments(lock);
}

unsigned SimWin::bring_to_top_calls() const {
  DesktopLock lock(desktop_);
  return bring_to_top_calls_;
}

std::size_t SimWin::live_win_event_hooks() const {
  DesktopLock lock(desktop_);
  return desktop_.win_events.live_hooks(lock);
}

void SimWin::wait_for_live_win_event_hooks(std::size_t n) const {
  DesktopLock lock(desktop_);
  // Waits for exactly n, unlike the waits for at least n, so that 0 can mean all hooks are gone.
  // UnhookWinEvent sends the wake-up.
  lock.wait([&] { return desktop_.win_events.live_hooks(lock) == n; });
}

std::vector<DeliveredWinEvent> SimWin::delivered_win_events() const {
  DesktopLock lock(desktop_);
  return desktop_.win_events.delivered_log(lock);
}

void SimWin::wait_for_win_events(std::size_t n) const {
  DesktopLock lock(desktop_);
  // At least n, so that further events delivered before this thread wakes up do not make it miss
  // its moment. An event enters this log after its callback returned.
  lock.wait([&] { return desktop_.win_events.delivered_log(lock).size() >= n; });
}

void SimWin::set_process(DWORD process_id, ProcessSpec spec) {
  DesktopLock lock(desktop_);
  desktop_.process_info.set_process(lock, process_id, std::move(spec));
}

void SimWin::set_own_elevation(Elevation elevation) {
  DesktopLock lock(desktop_);
  const DWORD own = desktop_.threads.own_process_id();
  // Reads the whole record, changes one field and writes it back, so the executable path set by
  // the constructor is kept. An empty record stands in if there is none.
  ProcessSpec spec = desktop_.process_info.process(lock, own).value_or(ProcessSpec{});
  spec.elevation = elevation;
  desktop_.process_info.set_process(lock, own, std::move(spec));
}

std::size_t SimWin::open_process_handles() const {
  DesktopLock lock(desktop_);
  return desktop_.process_info.open_handles(lock);
}

// Runs no callback itself. The events model queues the event and names the threads to tell; each
// is woken so that its message call hands the event over through dispatch_win_events. The caller
// already holds the lock and passes it in.
void SimWin::raise_foreground_event(DesktopLock& lock, HWND hwnd) {
  DWORD process = 0;
  DWORD thread = desktop_.windows.GetWindowThreadProcessId(lock, hwnd, &process);
  for (DWORD hooking : desktop_.win_events.raise(lock, kEVENT_SYSTEM_FOREGROUND, hwnd, process, thread,
                                                 desktop_.threads.own_process_id()))
    desktop_.messages.wake(lock, hooking);
}

// Takes one event per round and looks again after each callback, so events raised by a callback
// are delivered too. It ends when nothing is left for this thread.
void SimWin::dispatch_win_events(DWORD self) {
  for (;;) {
    std::optional<PendingWinEvent> event;
    DWORD running_on = 0;
    {
      DesktopLock lock(desktop_);
      event = desktop_.win_events.take(lock, self);
      if (!event) return;
      // Asked from the system rather than copied from self, so the log shows the thread the
      // callback really ran on.
      running_on = desktop_.threads.current_thread_id(lock);
    }
    // Without the desktop lock: the callback calls back into the system. It counts as delivered
    // once it returned, so that a scenario waiting for it sees what it did.
    event->callback(event->hook, event->event, event->hwnd, 0, 0, event->event_thread, 0);
    // A new lock, since the first ended before the callback. The notification wakes
    // wait_for_win_events.
    DesktopLock lock(desktop_);
    desktop_.win_events.delivered(lock, {running_on, event->event, event->hwnd});
    lock.notify_all();
  }
}

// Carries out what applications had put off until now. OpenClipboard and
// GetClipboardSequenceNumber call it first, so a copy that has come due is already on the
// clipboard when the program looks.
void SimWin::run_due_app_work() {
  DesktopLock lock(desktop_);
  // Read once for the whole loop, so work that schedules more work for a later time does not keep
  // the loop running.
  const auto now = util::clock().now();
  while (auto due = desktop_.input.take_due(lock, now)) {
    // The window may have closed since the work was scheduled. The work has already left the queue
    // by now, so skipping it drops it for good.
    if (!desktop_.windows.IsWindow(lock, due->window)) continue;
    // Unlike an event callback, this work runs with the lock held and reaches the desktop through
    // the context, which carries that lock.
    apps::AppContext context(desktop_, lock, due->window);
    due->work(context);
    lock.notify_all();
  }
}

void SimWin::thread_ignores_quit(DWORD thread_id, bool ignores) {
  DesktopLock lock(desktop_);
  desktop_.messages.set_ignores_quit(lock, thread_id, ignores);
}

std::vector<MSG> SimWin::posted_to(DWORD thread_id) const {
  DesktopLock lock(desktop_);
  return desktop_.messages.posted_to(lock, thread_id);
}

// On Windows a thread gets its message queue only once it makes a message call, and posting to it
// earlier fails. A scenario waits here before it posts to a thread it just started.
void SimWin::wait_for_queue(DWORD thread_id) const {
  DesktopLock lock(desktop_);
  lock.wait([&] { return desktop_.messages.has_queue(lock, thread_id); });
}

void SimWin::set_executable_path(std::u16string path) {
  DesktopLock lock(desktop_);
  desktop_.threads.set_executable_path(lock, std::move(path));
}

void SimWin::set_high_contrast(bool on) {
  DesktopLock lock(desktop_);
  desktop_.system_settings.set_high_contrast(lock, on);
}

void SimWin::set_double_click_time(UINT ms) {
  DesktopLock lock(desktop_);
  desktop_.system_settings.set_double_click_time(lock, ms);
}

std::vector<PlayedSound> SimWin::played_sounds() const {
  DesktopLock lock(desktop_);
  return desktop_.sound.played(lock);
}

std::vector<PlayedSound> SimWin::wait_for_played_sounds(std::size_t count) const {
  DesktopLock lock(desktop_);
  // The list is read again under the same lock after the wait, and can hold more than count
  // sounds.
  lock.wait([&] { return desktop_.sound.played(lock).size() >= count; });
  return desktop_.sound.played(lock);
}

void SimWin::set_known_folder(KnownFolder folder, const std::string& path) {
  DesktopLock lock(desktop_);
  desktop_.shell.set_known_folder(lock, folder, path);
}

std::vector<std::u16string> SimWin::shell_opened() const {
  DesktopLock lock(desktop_);
  return desktop_.shell.opened(lock);
}

std::vector<ShellExecution> SimWin::shell_executions() const {
  DesktopLock lock(desktop_);
  return desktop_.shell.executions(lock);
}

void SimWin::set_shell_open_handler(std::function<std::intptr_t(const std::u16string&)> handler) {
  DesktopLock lock(desktop_);
  desktop_.shell.set_open_handler(lock, std::move(handler));
}

void SimWin::set_environment_variable(const std::u16string& name, std::optional<std::u16string> value) {
  DesktopLock lock(desktop_);
  desktop_.environment.set(lock, name, std::move(value));
}

void SimWin::add_standard_user_settings() {
  const std::u16string dwm = u"Software\\Microsoft\\Windows\\DWM";
  const std::u16string personalize = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  // The two colours hold the same three bytes in opposite order, D7 78 00 here and 00 78 D7 in the
  // next line. Change both together if they are to stay one colour.
  set_registry_dword(dwm, u"AccentColor", 0xFFD77800);
  set_registry_dword(dwm, u"ColorizationColor", 0xC40078D7);
  set_registry_dword(dwm, u"ColorPrevalence", 0);
  set_registry_dword(personalize, u"AppsUseLightTheme", 1);
}

void SimWin::set_registry_string(const std::u16string& subkey, const std::u16string& name,
                                 const std::u16string& value) {
  DesktopLock lock(desktop_);
  desktop_.registry.set_value(lock, subkey, name, RegValue{kREG_SZ, sz_bytes(value)});
}

void SimWin::set_registry_dword(const std::u16string& subkey, const std::u16string& name, DWORD value) {
  // Registry data is kept as raw bytes. The copy takes the number in the machine's own byte order,
  // so on a little-endian machine 1 becomes 01 00 00 00.
  std::vector<std::uint8_t> data(sizeof value);
  std::memcpy(data.data(), &value, sizeof value);
  DesktopLock lock(desktop_);
  desktop_.registry.set_value(lock, subkey, name, RegValue{kREG_DWORD, std::move(data)});
}

std::optional<RegValue> SimWin::registry_value(const std::u16string& subkey, const std::u16string& name) const {
  DesktopLock lock(desktop_);
  return desktop_.registry.value(lock, subkey, name);
}

void SimWin::set_registry_value(const std::u16string& subkey, const std::u16string& name, RegValue value) {
  DesktopLock lock(desktop_);
  desktop_.registry.set_value(lock, subkey, name, std::move(value));
}

std::size_t SimWin::registry_open_keys() const {
  DesktopLock lock(desktop_);
  return desktop_.registry.open_key_count(lock);
}

std::size_t SimWin::registry_value_writes() const {
  DesktopLock lock(desktop_);
  return desktop_.registry.value_writes(lock);
}

// A change made before the program has set its watch would not be reported to it, so a scenario
// waits here before it changes a value.
void SimWin::wait_for_registry_waiters(std::size_t n) const {
  DesktopLock lock(desktop_);
  lock.wait([&] { return desktop_.registry.watch_count(lock) >= n; });
}

void SimWin::seed_credential(CREDENTIALW credential) {
  DesktopLock lock(desktop_);
  desktop_.credentials.seed(lock, std::move(credential));
}

std::optional<CREDENTIALW> SimWin::credential(const std::u16string& target_name) const {
  DesktopLock lock(desktop_);
  return desktop_.credentials.credential(lock, target_name);
}

CredentialCalls SimWin::credential_calls(const std::u16string& target_name) const {
  DesktopLock lock(desktop_);
  return desktop_.credentials.calls(lock, target_name);
}

CredentialCalls SimWin::credential_calls() const {
  DesktopLock lock(desktop_);
  return desktop_.credentials.all_calls(lock);
}

std::vector<std::u16string> SimWin::credential_delete_log() const {
  DesktopLock lock(desktop_);
  return desktop_.credentials.delete_log(lock);
}

void SimWin::answer_credential_reads(const std::u16string& target_name, std::vector<std::uint8_t> blob,
                                     unsigned from_read, unsigned times) {
  if (from_read == 0 || times == 0)
    util::panic("an altered credential read covers no read: reads count from 1 and times must be at least 1");
  DesktopLock lock(desktop_);
  desktop_.credentials.answer_reads(lock, target_name, std::move(blob), from_read, times);
}

// Passes on the result of the credentials model, so the caller has to check whether the file could
// be used.
util::Result<void> SimWin::keep_credentials_in(const std::filesystem::path& path) {
  DesktopLock lock(desktop_);
  return desktop_.credentials.keep_in_file(lock, path);
}

// ---- Thread ----

DWORD SimWin::GetLastError() { return ThreadsModel::last_error(); }
// Goes past both the fault plan and the desktop lock, so that reading or setting the last error
// has no side effect that could change it.
void SimWin::SetLastError(DWORD code) { ThreadsModel::set_last_error(code); }

DWORD SimWin::GetCurrentThreadId() {
  DesktopLock lock(desktop_);
  return desktop_.threads.current_thread_id(lock);
}

DWORD SimWin::FormatMessageW(DWORD flags, DWORD message_id, DWORD, std::u16string& buffer) {
  if (auto failed = injected(Op::FormatMessageW, DWORD{0})) return *failed;
  // Only system messages are supported; a request without that flag fails whatever the message id.
  if (!(flags & kFORMAT_MESSAGE_FROM_SYSTEM)) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
    return 0;
  }
  auto message = ThreadsModel::system_message(message_id);
  if (!message) {
    ThreadsModel::set_last_error(kERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // Written only on success, so a failed call leaves the caller's buffer as it was. The size
  // returned counts no closing zero.
  buffer = *message;
  return static_cast<DWORD>(buffer.size());
}

namespace {
// Where the executable's image would be loaded: the only module SimWin has.
constexpr HMODULE kExecutableModule = 0x1'4000'0000;
}  // namespace

// A null name asks for the program's own module, which is the one handle GetModuleFileNameW
// accepts besides 0.
HMODULE SimWin::GetModuleHandleW(const char16_t* name) {
  if (name != nullptr) {
    ThreadsModel::set_last_error(kERROR_MOD_NOT_FOUND);  // SimWin loads no other modules
    return 0;
  }
  return kExecutableModule;
}

DWORD SimWin::GetModuleFileNameW(HMODULE module, std::u16string& buffer, DWORD size) {
  if (auto failed = injected(Op::GetModuleFileNameW, DWORD{0})) return *failed;
  if (module != 0 && module != kExecutableModule) {
    ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);  // SimWin loads no other modules
    return 0;
  }
  std::u16string path;
  {
    DesktopLock lock(desktop_);
    path = desktop_.threads.executable_path(lock);
  }
  // Equal counts as too small because Windows needs a unit for the closing zero. A path of 10
  // units with size 10 is cut to 9 and returns 10; with size 11 it fits and also returns 10. The
  // caller tells a cut by a result equal to the size it passed.
  if (path.size() >= size) {
    // The test for 0 matters: size is unsigned, so 0 - 1 would wrap round and substr would return
    // the whole path.
    buffer = path.substr(0, size ? size - 1 : 0);  // cut, with room for the zero unit
    ThreadsModel::set_last_error(kERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  buffer = path;
  return static_cast<DWORD>(path.size());
}

// ---- WindowManager ----

BOOL SimWin::IsWindow(HWND hwnd) {
  // A window query has no way to report an error, so a plan can slow it down or change the desktop
  // before it, but the answer still comes from the model.
  delayed(Op::IsWindow);
  DesktopLock lock(desktop_);
  return desktop_.windows.IsWindow(lock, hwnd);
}

BOOL SimWin::IsWindowVisible(HWND hwnd) {
  delayed(Op::IsWindowVisible);
  DesktopLock lock(desktop_);
  return desktop_.windows.IsWindowVisible(lock, hwnd);
}

BOOL SimWin::IsIconic(HWND hwnd) {
  delayed(Op::IsIconic);
  DesktopLock lock(desktop_);
  return desktop_.windows.IsIconic(lock, hwnd);
}

DWORD SimWin::GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  // A planned failure returns before process_id is written, so the caller must look at the result
  // before it uses the id.
  if (auto failed = injected(Op::GetWindowThreadProcessId, DWORD{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.windows.GetWindowThreadProcessId(lock, hwnd, process_id);
}

int SimWin::GetClassNameW(HWND hwnd, std::u16string& class_name, int max_units) {
  if (auto failed = injected(Op::GetClassNameW, 0)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.windows.GetClassNameW(lock, hwnd, class_name, max_units);
}

HWND SimWin::GetForegroundWindow() {
  delayed(Op::GetForegroundWindow);
  DesktopLock lock(desktop_);
  return desktop_.windows.GetForegroundWindow(lock);
}

BOOL SimWin::SetForegroundWindow(HWND hwnd) {
  if (auto failed = injected(Op::SetForegroundWindow, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  // Read before anything changes: whether the switch is allowed depends on who has the foreground
  // now, and the event below is raised only for a real change.
  const HWND before = desktop_.windows.GetForegroundWindow(lock);
  if (!desktop_.windows.IsWindow(lock, hwnd)) return kFALSE;
  const DWORD self = desktop_.threads.current_thread_id(lock);
  DWORD owner_process = 0;
  const DWORD owner = before ? desktop_.windows.GetWindowThreadProcessId(lock, before, &owner_process) : 0;
  // True when no living window has the foreground, when this thread owns that window, or when
  // AttachThreadInput has joined the two threads.
  const bool shares_input = owner == 0 || owner == self || desktop_.focus.attached(lock, self, owner);
  // Say thread 7 asks while thread 9 of another program has the foreground. Deny, AttachedOnly and
  // Lock all refuse. Once 7 and 9 are attached, AttachedOnly and Lock let it through, and Deny
  // still refuses.
  switch (desktop_.focus.policy(lock)) {
    case ForegroundPolicy::Allow: break;
    case ForegroundPolicy::Deny: return kFALSE;
    case ForegroundPolicy::AttachedOnly:
      if (!shares_input) return kFALSE;
      break;
    // Milder than AttachedOnly: it is also enough that the foreground window belongs to any thread
    // of the program's own process.
    case ForegroundPolicy::Lock:
      if (!shares_input && owner_process != desktop_.threads.own_process_id()) return kFALSE;
      break;
  }
  BOOL set = desktop_.windows.SetForegroundWindow(lock, hwnd);
  // Setting the window that is already in front succeeds without an event, so listeners hear only
  // of changes.
  if (set && before != hwnd) raise_foreground_event(lock, hwnd);
  return set;
}

BOOL SimWin::BringWindowToTop(HWND hwnd) {
  if (auto failed = injected(Op::BringWindowToTop, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  if (!desktop_.windows.IsWindow(lock, hwnd)) {
    ThreadsModel::set_last_error(kERROR_INVALID_WINDOW_HANDLE);
    return kFALSE;
  }
  // Bringing to the top is modelled as a count only. Planned failures and unknown windows return
  // above and are not counted.
  ++bring_to_top_calls_;
  return kTRUE;
}

BOOL SimWin::AttachThreadInput(DWORD attach, DWORD attach_to, BOOL do_attach) {
  if (auto failed = injected(Op::AttachThreadInput, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  const DWORD own = desktop_.threads.own_process_id();
  // Finds the process through the thread's windows, and knows the calling thread even if it has
  // none. Another windowless thread stays unknown, which makes the call below invalid.
  auto process_of = [&](DWORD thread) -> std::optional<DWORD> {
    if (auto process = desktop_.windows.process_of_thread(lock, thread)) return process;
    // Threads of our process that own no window are known too.
    if (thread != 0 && thread == desktop_.threads.current_thread_id(lock)) return own;
    return std::nullopt;
  };
  // The refusal is passed on with the call instead of returned here, so the focus model gets to
  // see refused calls as well.
  DWORD refusal = 0;
  auto from = process_of(attach);
  auto to = process_of(attach_to);
  // Both threads must be known and different. The shield test applies to attaching alone, so a
  // thread can still detach when a process has become shielded in the meantime.
  if (!from || !to || attach == attach_to)
    refusal = kERROR_INVALID_PARAMETER;
  else if (do_attach && (desktop_.process_info.shields(lock, own, *to) || desktop_.process_info.shields(lock, own, *from)))
    refusal = kERROR_ACCESS_DENIED;
  return desktop_.focus.AttachThreadInput(lock, attach, attach_to, do_attach != kFALSE, refusal);
}

BOOL SimWin::GetGUIThreadInfo(DWORD thread_id, GUITHREADINFO* info) {
  if (auto failed = injected(Op::GetGUIThreadInfo, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  // Thread 0 names the foreground window's thread.
  const HWND foreground = desktop_.windows.GetForegroundWindow(lock);
  // Stays 0 when no window has the foreground. A request for thread 0 then remains 0 and fails the
  // check below as an invalid parameter.
  const DWORD foreground_thread =
      foreground ? desktop_.windows.GetWindowThreadProcessId(lock, foreground, nullptr) : 0;
  if (thread_id == 0) thread_id = foreground_thread;
  // The caller must fill in cbSize before the call, as on Windows; any other size is refused and
  // the structure is left untouched.
  if (info == nullptr || info->cbSize != kGuiThreadInfoSize || thread_id == 0 ||
      !desktop_.windows.process_of_thread(lock, thread_id)) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
    return kFALSE;
  }
  // Kept aside because the reset in the next line wipes it, and the caller should get its size
  // back.
  const DWORD size = info->cbSize;
  *info = GUITHREADINFO{};
  info->cbSize = size;
  // Only the foreground thread is given an active window here; for other threads the field stays
  // as the reset and fill leave it.
  if (thread_id == foreground_thread) info->hwndActive = foreground;
  desktop_.focus.fill(lock, thread_id, *info);
  // The input model may still list a window that has closed, so each must exist and belong to the
  // requested thread before it marks that thread as being in a menu.
  for (HWND window : desktop_.input.windows_in_menu(lock))
    if (desktop_.windows.IsWindow(lock, window) &&
        desktop_.windows.GetWindowThreadProcessId(lock, window, nullptr) == thread_id) {
      info->flags |= kGUI_INMENUMODE;
      info->hwndMenuOwner = window;
    }
  return kTRUE;
}

// ---- WinEvents ----

HWINEVENTHOOK SimWin::SetWinEventHook(DWORD event_min, DWORD event_max, HMODULE, WINEVENTPROC callback,
                                      DWORD process_id, DWORD thread_id, DWORD flags) {
  if (auto failed = injected(Op::SetWinEventHook, HWINEVENTHOOK{0})) return *failed;
  DesktopLock lock(desktop_);
  // The hook is tied to the calling thread. That thread must go on calling GetMessageW or
  // PeekMessageW, because its callbacks run inside those calls.
  return desktop_.win_events.SetWinEventHook(lock, desktop_.threads.current_thread_id(lock), event_min, event_max,
                                             callback, process_id, thread_id, flags);
}

BOOL SimWin::UnhookWinEvent(HWINEVENTHOOK hook) {
  if (auto failed = injected(Op::UnhookWinEvent, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  // The calling thread is passed along with the handle, so the model can tell who is removing the
  // hook.
  BOOL removed = desktop_.win_events.UnhookWinEvent(lock, desktop_.threads.current_thread_id(lock), hook);
  // Wakes wait_for_live_win_event_hooks, whether or not a hook was removed; a needless wake-up
  // only makes it look again.
  lock.notify_all();
  return removed;
}

// ---- ProcessInfo ----

HANDLE SimWin::OpenProcess(DWORD desired_access, BOOL, DWORD process_id) {
  if (auto failed = injected(Op::OpenProcess, HANDLE{0})) return *failed;
  DesktopLock lock(desktop_);
  // The handle counts in open_process_handles and goes back through CloseHandle, which asks the
  // process model first.
  return desktop_.process_info.OpenProcess(lock, desired_access, process_id);
}

BOOL SimWin::QueryFullProcessImageNameW(HANDLE process, DWORD flags, std::u16string& name, DWORD* size) {
  if (auto failed = injected(Op::QueryFullProcessImageNameW, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.process_info.QueryFullProcessImageNameW(lock, process, flags, name, size);
}

BOOL SimWin::OpenProcessToken(HANDLE process, DWORD desired_access, HANDLE* token) {
  if (auto failed = injected(Op::OpenProcessToken, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.process_info.OpenProcessToken(lock, process, desired_access, token);
}

BOOL SimWin::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS information_class, void* information,
                                 DWORD length, DWORD* return_length) {
  if (auto failed = injected(Op::GetTokenInformation, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.process_info.GetTokenInformation(lock, token, information_class, information, length,
                                                   return_length);
}

// ---- Messages ----

BOOL SimWin::PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM w, LPARAM l) {
  if (auto failed = injected(Op::PostThreadMessageW, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.messages.PostThreadMessageW(lock, thread_id, msg, w, l);
}

BOOL SimWin::GetMessageW(MSG* msg, HWND, UINT min, UINT max) {
  // GetMessageW reports an error as -1, not 0. A loop that tests only for non-zero would take this
  // failure for a message, which a scenario can bring about here.
  if (auto failed = injected(Op::GetMessageW, BOOL{-1})) return *failed;
  // Event callbacks and low-level hook calls run on the waiting thread, inside this call.
  for (;;) {
    DWORD self;
    std::shared_ptr<HookCall> call;
    {
      DesktopLock lock(desktop_);
      self = desktop_.threads.current_thread_id(lock);
      // Waits until a message arrives or a hook call is queued for this thread. An empty result
      // means the hook call ended the wait, and msg then holds no message.
      auto got = desktop_.messages.GetMessageW_or(lock, self, msg, min, max,
                                                  [&] { return desktop_.hooks.has_call(lock, self); });
      // Ordinary messages, quit and errors go to the caller. The wake message is internal: it ends
      // the wait so that events can be dispatched, and then the loop waits again.
      if (got && (*got <= 0 || msg->message != kSimWinWakeMessage)) return *got;
      // Taken under the same lock as the wait, but run only after the block has ended, because the
      // hook procedure may call back into the system.
      if (!got) call = desktop_.hooks.take_call(lock, self);
    }
    if (call) {
      run_hook_call(*call);
    } else {
      dispatch_win_events(self);
    }
  }
}

// Runs one hook procedure and reports its answer to the waiting thread. The call must be made
// without the desktop lock.
void SimWin::run_hook_call(HookCall& call) {
  // The old values are saved because these calls nest: a procedure that calls CallNextHookEx can
  // run a second hook on the same thread, and afterwards the first must again be the running one.
  const bool was_running = std::exchange(running_hook_call, true);
  const HHOOK outer = std::exchange(running_hook, call.hook);
  LRESULT result = call.proc(kHC_ACTION, call.message, reinterpret_cast<LPARAM>(&call.data));
  running_hook = outer;
  running_hook_call = was_running;
  DesktopLock lock(desktop_);
  // Result and done are set under the lock, and the waiting thread tests done under it, so whoever
  // sees done also sees the result.
  call.result = result;
  call.done = true;
  lock.notify_all();
}

BOOL SimWin::PeekMessageW(MSG* msg, HWND, UINT min, UINT max, bool remove) {
  if (auto failed = injected(Op::PeekMessageW, kFALSE)) return *failed;
  for (;;) {
    DWORD self;
    {
      DesktopLock lock(desktop_);
      self = desktop_.threads.current_thread_id(lock);
      BOOL found = desktop_.messages.PeekMessageW(lock, self, msg, min, max, remove);
      if (!found || msg->message != kSimWinWakeMessage) return found;
      // The message was only looked at and is still queued. Without this second call, which
      // removes it, the loop would find the same wake message for ever.
      if (!remove) desktop_.messages.PeekMessageW(lock, self, msg, min, max, true);
    }
    // After the events are delivered the queue is looked at again, so the caller gets a message
    // that stood behind the wake message, or the answer that there is none.
    dispatch_win_events(self);
  }
}

void SimWin::PostQuitMessage(int exit_code) {
  delayed(Op::PostQuitMessage);
  DesktopLock lock(desktop_);
  // The quit goes to the calling thread's own queue; another thread cannot be ended this way.
  DWORD self = desktop_.threads.current_thread_id(lock);
  desktop_.messages.PostQuitMessage(lock, self, exit_code);
}

BOOL SimWin::TranslateMessage(const MSG*) {
  delayed(Op::TranslateMessage);
  return kFALSE;  // SimWin's queues carry no key messages to translate
}

LRESULT SimWin::DispatchMessageW(const MSG*) {
  delayed(Op::DispatchMessageW);
  return 0;  // SimWin has no window procedures: thread messages go nowhere, as on Windows
}

// ---- Sync ----

HANDLE SimWin::CreateEventW(bool manual_reset, bool initial_state) {
  if (auto failed = injected(Op::CreateEventW, HANDLE{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.sync.CreateEventW(lock, manual_reset, initial_state);
}

BOOL SimWin::SetEvent(HANDLE event) {
  if (auto failed = injected(Op::SetEvent, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.sync.SetEvent(lock, event);
}

BOOL SimWin::CloseHandle(HANDLE handle) {
  if (auto failed = injected(Op::CloseHandle, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  // Handles come from three models and the call does not say which, so each is asked in turn. The
  // event model comes last and decides on handles that nobody knows.
  if (desktop_.process_info.close(lock, handle)) return kTRUE;
  if (desktop_.processes.owns(lock, handle)) return desktop_.processes.CloseHandle(lock, handle);
  if (!desktop_.sync.CloseHandle(lock, handle)) return kFALSE;
  // Only after the event was really closed: the registry may still hold this handle from
  // RegNotifyChangeKeyValue and must not go on using it.
  desktop_.registry.forget_event(lock, handle);
  return kTRUE;
}

DWORD SimWin::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  // A planned delay passes before the wait begins and is not taken off milliseconds, so the whole
  // call can last longer than the time-out.
  if (auto failed = injected(Op::WaitForSingleObject, kWAIT_FAILED)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.sync.WaitForSingleObject(lock, handle, milliseconds);
}

// ---- Clipboard ----

BOOL SimWin::OpenClipboard(HWND owner) {
  // Before the open, so that an application's copy that is due now can still be made while the
  // clipboard is free.
  run_due_app_work();
  if (auto failed = injected(Op::OpenClipboard, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  // The thread is passed because the clipboard belongs to the thread that opened it; the calls
  // that follow pass theirs to be checked against it.
  return desktop_.clipboard.OpenClipboard(lock, desktop_.threads.current_thread_id(lock), owner);
}

BOOL SimWin::CloseClipboard() {
  if (auto failed = injected(Op::CloseClipboard, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  BOOL closed = desktop_.clipboard.CloseClipboard(lock, desktop_.threads.current_thread_id(lock));
  // Closing is the second half of what wait_for_clipboard_change waits for, so the waiting thread
  // has to look again now.
  lock.notify_all();
  return closed;
}

BOOL SimWin::EmptyClipboard() {
  if (auto failed = injected(Op::EmptyClipboard, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.EmptyClipboard(lock, desktop_.threads.current_thread_id(lock));
}

HANDLE SimWin::SetClipboardData(UINT format, HANDLE memory) {
  // The format goes to the faults model as well, so a plan can let one format fail and another
  // succeed within the same copy.
  if (auto failed = injected(Op::SetClipboardData, HANDLE{0}, {}, format)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.SetClipboardData(lock, desktop_.threads.current_thread_id(lock), format, memory);
}

HANDLE SimWin::GetClipboardData(UINT format) {
  if (auto failed = injected(Op::GetClipboardData, HANDLE{0}, {}, format)) return *failed;
  DesktopLock lock(desktop_);
  // The clipboard model has no access to the windows, so whether the owner still lives is found
  // out here, under the same lock as the read itself.
  HWND owner = desktop_.clipboard.GetClipboardOwner(lock);
  bool owner_alive = owner != 0 && desktop_.windows.IsWindow(lock, owner);
  return desktop_.clipboard.GetClipboardData(lock, desktop_.threads.current_thread_id(lock), format, owner_alive);
}

BOOL SimWin::IsClipboardFormatAvailable(UINT format) {
  if (auto failed = injected(Op::IsClipboardFormatAvailable, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.IsClipboardFormatAvailable(lock, format);
}

UINT SimWin::EnumClipboardFormats(UINT previous) {
  if (auto failed = injected(Op::EnumClipboardFormats, UINT{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.EnumClipboardFormats(lock, desktop_.threads.current_thread_id(lock), previous);
}

UINT SimWin::RegisterClipboardFormatW(const std::u16string& name) {
  if (auto failed = injected(Op::RegisterClipboardFormatW, UINT{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.RegisterClipboardFormatW(lock, name);
}

DWORD SimWin::GetClipboardSequenceNumber() {
  // Programs poll this number to notice a copy, so due work runs first and its copy already shows
  // in the number returned.
  run_due_app_work();
  if (auto failed = injected(Op::GetClipboardSequenceNumber, DWORD{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.GetClipboardSequenceNumber(lock);
}

HWND SimWin::GetOpenClipboardWindow() {
  if (auto failed = injected(Op::GetOpenClipboardWindow, HWND{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.GetOpenClipboardWindow(lock);
}

HWND SimWin::GetClipboardOwner() {
  if (auto failed = injected(Op::GetClipboardOwner, HWND{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.GetClipboardOwner(lock);
}

// The memory functions take only a handle. Looking up the block's format lets a fault plan aim at
// the block of one clipboard format.
UINT SimWin::format_of_block(HGLOBAL memory) {
  DesktopLock lock(desktop_);
  return desktop_.clipboard.format_of_block(lock, memory);
}

HGLOBAL SimWin::GlobalAlloc(UINT, SIZE_T bytes) {
  if (auto failed = injected(Op::GlobalAlloc, HGLOBAL{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.GlobalAlloc(lock, bytes);
}

std::uint8_t* SimWin::GlobalLock(HGLOBAL memory) {
  // The cast gives the template a real pointer type, which a bare nullptr would not.
  // format_of_block is an argument, so its lock is released before injected takes the lock again.
  if (auto failed = injected(Op::GlobalLock, static_cast<std::uint8_t*>(nullptr), {}, format_of_block(memory)))
    return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.GlobalLock(lock, memory);
}

BOOL SimWin::GlobalUnlock(HGLOBAL memory) {
  if (auto failed = injected(Op::GlobalUnlock, kFALSE, {}, format_of_block(memory))) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.GlobalUnlock(lock, memory);
}

SIZE_T SimWin::GlobalSize(HGLOBAL memory) {
  if (auto failed = injected(Op::GlobalSize, SIZE_T{0}, {}, format_of_block(memory))) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.GlobalSize(lock, memory);
}

HGLOBAL SimWin::GlobalFree(HGLOBAL memory) {
  // GlobalFree reports failure by returning the handle itself, and null means success, so the
  // failure value here is the argument and not 0.
  if (auto failed = injected(Op::GlobalFree, memory)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.clipboard.GlobalFree(lock, memory);
}

// ---- Input ----

UINT SimWin::SendInput(std::span<const INPUT> inputs) {
  // Repeats the steps of injected instead of calling it, because a failing SendInput can still
  // accept some of its events, and that needs the plan's accepted number.
  FaultsModel::Planned planned;
  {
    DesktopLock lock(desktop_);
    planned = desktop_.faults.next_call(lock, Op::SendInput);
  }
  for (const auto& change : planned.changes) change();
  if (planned.delay > util::Clock::Duration::zero()) util::clock().sleep_for(planned.delay);
  // Tested after the plan was fetched, so an empty call also uses up a planned fault.
  if (inputs.empty()) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
    return 0;
  }
  // With 4 inputs and a planned failure that accepts 2, the first two are queued and 2 is returned
  // with the error code set. An accepted number above 4 is cut to 4, since first must not run past
  // the span.
  std::size_t accepted = planned.code ? std::min<std::size_t>(planned.accepted, inputs.size()) : inputs.size();
  std::vector<InputRecord> events;
  // Inputs that are not from the keyboard are left out of the queue but still count as accepted in
  // the result.
  for (const INPUT& input : inputs.first(accepted))
    if (input.type == kINPUT_KEYBOARD) events.push_back(InputModel::record_of(input.ki));
  if (!events.empty()) {
    DesktopLock lock(desktop_);
    // The whole batch goes in under one lock, so input from another thread cannot land between a
    // key's down and up.
    desktop_.input.enqueue(lock, events);
    input_pipeline_.ensure_started(lock);
    lock.notify_all();
    // Windows answers once the events are in the input stream; hooks, the key state and the
    // focused application take them later (wait_input_idle waits for that).
  }
  // A partly accepted call sets the code as well, so the caller must compare the result with the
  // number it sent to see that something is missing.
  if (planned.code) ThreadsModel::set_last_error(static_cast<DWORD>(*planned.code));
  return static_cast<UINT>(accepted);
}

SHORT SimWin::GetAsyncKeyState(int vk) {
  delayed(Op::GetAsyncKeyState);
  DesktopLock lock(desktop_);
  return desktop_.input.GetAsyncKeyState(lock, vk);
}

UINT SimWin::MapVirtualKeyExW(UINT code, UINT map_type, HKL layout) {
  delayed(Op::MapVirtualKeyExW);
  // Needs no lock: the call is static and touches nothing in desktop_.
  return InputModel::MapVirtualKeyExW(code, map_type, layout);
}

HKL SimWin::GetKeyboardLayout(DWORD) {
  delayed(Op::GetKeyboardLayout);
  return InputModel::GetKeyboardLayout();
}

// ---- Hooks ----

HHOOK SimWin::SetWindowsHookExW(int id, HOOKPROC proc, HMODULE module, DWORD thread_id) {
  if (auto failed = injected(Op::SetWindowsHookExW, HHOOK{0})) return *failed;
  // Only a system-wide low-level keyboard hook is modelled: another hook type, a missing procedure
  // or a single target thread is refused.
  if (id != kWH_KEYBOARD_LL || proc == nullptr || thread_id != 0) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
    return 0;
  }
  DesktopLock lock(desktop_);
  // The hook belongs to the calling thread, which must keep calling GetMessageW. Otherwise queued
  // calls are not taken, and each one runs into the time-out.
  return desktop_.hooks.install(lock, desktop_.threads.current_thread_id(lock), proc, module);
}

LRESULT SimWin::CallNextHookEx(HHOOK, int code, WPARAM w, LPARAM l) {
  delayed(Op::CallNextHookEx);  // as if the hooks after this one took long
  // Outside a hook call there is no chain to go on with.
  if (!running_hook_call || code != kHC_ACTION || l == 0) return 0;
  DWORD self = 0;
  std::vector<HooksModel::Hook> rest;
  {
    DesktopLock lock(desktop_);
    self = desktop_.threads.current_thread_id(lock);
    // Copies the rest of the chain, counted from the hook running on this thread and not from the
    // handle argument, so that no lock is held while the next procedures run.
    rest = desktop_.hooks.chain_after(lock, running_hook);
  }
  for (const auto& next : rest) {
    // Shared ownership is needed because a hook thread that misses the time-out may still finish
    // later and write its result, when this function has long gone on.
    auto call = std::make_shared<HookCall>();
    call->hook = next.handle;
    call->proc = next.proc;
    call->message = w;
    // Each hook gets its own copy of the key data, since a late one can still read it after the
    // memory behind l has gone.
    call->data = *reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
    // A hook on this same thread must be called directly. Were it queued, this thread would wait
    // for itself until the time-out ran out.
    if (next.thread == self) {
      run_hook_call(*call);
      return call->result;
    }
    DesktopLock lock(desktop_);
    desktop_.hooks.queue(lock, next.thread, call);
    lock.notify_all();
    // As the input thread does: a hook that misses the time-out is passed over for the next.
    lock.wait_for(desktop_.hooks.timeout(lock), [&] { return call->done || desktop_.input.stopping(lock); });
    // Checked before done: during shutdown no answer may come, and 0 lets the key pass.
    if (desktop_.input.stopping(lock)) return 0;
    if (!call->done) {
      desktop_.hooks.missed(lock, next.handle, next.thread, call);
      continue;
    }
    desktop_.hooks.answered(lock, next.handle);
    // One answer is enough. The hook that gave it goes on down the chain by its own
    // CallNextHookEx, so asking the rest here would call them twice.
    return call->result;
  }
  // Reached when no hook is left or all of those asked missed the time-out.
  return 0;
}

BOOL SimWin::UnhookWindowsHookEx(HHOOK hook) {
  if (auto failed = injected(Op::UnhookWindowsHookEx, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.hooks.remove(lock, hook);
}

DWORD SimWin::GetTickCount() { return HooksModel::tick_count(); }

// ---- Hotkeys ----

BOOL SimWin::RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  if (auto failed = injected(Op::RegisterHotKey, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  if (hwnd != 0) {
    ThreadsModel::set_last_error(kERROR_INVALID_WINDOW_HANDLE);  // only thread hot keys are modelled
    return kFALSE;
  }
  // The id is registered together with the calling thread, so UnregisterHotKey has to be called
  // from the same thread to find it.
  return desktop_.hotkeys.RegisterHotKey(lock, desktop_.threads.current_thread_id(lock), id, modifiers, vk);
}

BOOL SimWin::UnregisterHotKey(HWND hwnd, int id) {
  if (auto failed = injected(Op::UnregisterHotKey, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  if (hwnd != 0) {
    ThreadsModel::set_last_error(kERROR_INVALID_WINDOW_HANDLE);
    return kFALSE;
  }
  return desktop_.hotkeys.UnregisterHotKey(lock, desktop_.threads.current_thread_id(lock), id);
}

// ---- SystemSettings ----

BOOL SimWin::SystemParametersInfoW(UINT action, UINT ui_param, void* pv_param, UINT win_ini) {
  if (auto failed = injected(Op::SystemParametersInfoW, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.system_settings.SystemParametersInfoW(lock, action, ui_param, pv_param, win_ini);
}

UINT SimWin::GetDoubleClickTime() {
  delayed(Op::GetDoubleClickTime);
  DesktopLock lock(desktop_);
  return desktop_.system_settings.double_click_time(lock);
}

// ---- Sound ----

BOOL SimWin::PlaySoundW(const void* sound, HMODULE module, DWORD flags) {
  if (auto failed = injected(Op::PlaySoundW, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.sound.PlaySoundW(lock, sound, module, flags);
}

// ---- Shell ----

bool SimWin::shell_target_missing(const DesktopLock& lock, const std::u16string& file) const {
  // A rooted path (a drive's, a share's or the host's own) must name something; links and bare
  // names are the shell's to resolve.
  bool drive = file.size() >= 3 && ((file[0] >= u'A' && file[0] <= u'Z') || (file[0] >= u'a' && file[0] <= u'z')) &&
               file[1] == u':' && (file[2] == u'\\' || file[2] == u'/');
  // "C:\a.txt", "\\server\share" and "/tmp/a" are rooted. "https:" is not, because its second unit
  // is no colon, and neither is "C:a", which lacks the slash.
  bool rooted = drive || file.starts_with(u"\\\\") || file.starts_with(u"/");
  // Files known only to the simulated system count as present, so the host's disk is asked last.
  if (!rooted || desktop_.processes.file_exists(lock, file)) return false;
  // Passing an error code picks the form of exists that reports trouble with the file system there
  // and does not throw.
  std::error_code ec;
  // By the name's own bytes: a lone surrogate (as Windows allows in names) is no exception here.
  return !std::filesystem::exists(util::path_from_utf8(util::utf16_to_wtf8(file)), ec);
}

std::intptr_t SimWin::ShellExecuteW(HWND, const std::u16string& verb, const std::u16string& file,
                                    const std::u16string& parameters, const std::u16string&, int) {
  if (auto failed = injected<std::intptr_t>(Op::ShellExecuteW)) return *failed;
  // Filled in by the shell model when the target is for the host to open. It is called only after
  // the lock has ended, as it may take long or call back in, and its answer then replaces result.
  ShellModel::OpenHandler hand_on;
  std::intptr_t result;
  {
    DesktopLock lock(desktop_);
    result = desktop_.shell.ShellExecuteW(lock, verb, file, parameters, shell_target_missing(lock, file), hand_on);
    // ShellExecuteW reports success by a value above 32, so the tool starts only if the shell
    // accepted the call.
    if (result > 32 && file == apps::kScreenshotToolUri) {
      apps::ScreenshotTool::start(desktop_, lock);
      hand_on = nullptr;  // the desktop's own tool, not a link for the host
    }
  }
  // As the shell's own call: it answers once the program was found and started, or not.
  if (hand_on) return hand_on(file);
  return result;
}

HRESULT SimWin::SHGetKnownFolderPath(KnownFolder folder, std::u16string* path) {
  // No failure value is given: a function that returns its own status hands back the planned code
  // as that status.
  if (auto failed = injected<HRESULT>(Op::SHGetKnownFolderPath)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.shell.SHGetKnownFolderPath(lock, folder, path);
}

// ---- Environment ----

DWORD SimWin::GetEnvironmentVariableW(const std::u16string& name, std::u16string& value) {
  if (auto failed = injected(Op::GetEnvironmentVariableW, DWORD{0})) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.environment.GetEnvironmentVariableW(lock, name, value);
}

// ---- Registry ----

std::u16string SimWin::registry_key_target(HKEY root, const std::u16string& subkey) const {
  DesktopLock lock(desktop_);
  return desktop_.registry.key_target(lock, root, subkey);
}

std::u16string SimWin::registry_value_target(HKEY key, const std::u16string& name) const {
  DesktopLock lock(desktop_);
  return desktop_.registry.value_target(lock, key, name);
}

LSTATUS SimWin::RegOpenKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) {
  // The target is worked out before injected starts, so it describes the key as it was before any
  // planned change ran.
  if (auto failed = injected<LSTATUS>(Op::RegOpenKeyExW, 0, registry_key_target(root, subkey))) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.registry.RegOpenKeyExW(lock, root, subkey, result);
}

LSTATUS SimWin::RegCreateKeyExW(HKEY root, const std::u16string& subkey, HKEY* result) {
  if (auto failed = injected<LSTATUS>(Op::RegCreateKeyExW, 0, registry_key_target(root, subkey))) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.registry.RegCreateKeyExW(lock, root, subkey, result);
}

LSTATUS SimWin::RegCloseKey(HKEY key) {
  if (auto failed = injected<LSTATUS>(Op::RegCloseKey)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.registry.RegCloseKey(lock, key);
}

LSTATUS SimWin::RegGetValueW(HKEY root, const std::u16string& subkey, const std::u16string& value_name, DWORD flags,
                             RegValue* value, DWORD* size) {
  if (auto failed = injected<LSTATUS>(Op::RegGetValueW)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.registry.RegGetValueW(lock, root, subkey, value_name, flags, value, size);
}

LSTATUS SimWin::RegQueryValueExW(HKEY key, const std::u16string& value_name, DWORD* type,
                                 std::vector<std::uint8_t>* data, DWORD* size) {
  // Here the target is built from the open key and the value name, so a plan can let one value
  // fail while others under the same key can still be read.
  if (auto failed = injected<LSTATUS>(Op::RegQueryValueExW, 0, registry_value_target(key, value_name))) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.registry.RegQueryValueExW(lock, key, value_name, type, data, size);
}

LSTATUS SimWin::RegSetValueExW(HKEY key, const std::u16string& value_name, DWORD type,
                               const std::vector<std::uint8_t>& data) {
  if (auto failed = injected<LSTATUS>(Op::RegSetValueExW, 0, registry_value_target(key, value_name))) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.registry.RegSetValueExW(lock, key, value_name, type, data);
}

LSTATUS SimWin::RegDeleteValueW(HKEY key, const std::u16string& value_name) {
  if (auto failed = injected<LSTATUS>(Op::RegDeleteValueW, 0, registry_value_target(key, value_name))) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.registry.RegDeleteValueW(lock, key, value_name);
}

LSTATUS SimWin::RegNotifyChangeKeyValue(HKEY key, bool watch_subtree, DWORD, HANDLE event, bool asynchronous) {
  if (auto failed = injected<LSTATUS>(Op::RegNotifyChangeKeyValue)) return *failed;
  DesktopLock lock(desktop_);
  // The filter parameter has no name and is not used, so the caller's choice of changes to watch
  // has no effect. The event handle is kept on the registry's side until CloseHandle makes it
  // forget it.
  return desktop_.registry.RegNotifyChangeKeyValue(lock, key, watch_subtree, event, asynchronous);
}


// ---- Credentials ----

BOOL SimWin::CredReadW(const std::u16string& target_name, DWORD type, DWORD flags,
                       std::optional<CREDENTIALW>* credential) {
  {
    DesktopLock lock(desktop_);
    // Counted before the fault plan is asked, so credential_calls includes reads that were made to
    // fail. The block ends the lock, which injected needs to take again.
    desktop_.credentials.count(lock, target_name, CredentialsModel::Call::Read);
  }
  if (auto failed = injected(Op::CredReadW, kFALSE, target_name)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.credentials.CredReadW(lock, target_name, type, flags, credential);
}

BOOL SimWin::CredWriteW(const CREDENTIALW& credential, DWORD flags) {
  {
    DesktopLock lock(desktop_);
    // Counted ahead of a planned failure as with reads, so a test can tell a write that failed
    // from one that was never tried.
    desktop_.credentials.count(lock, credential.TargetName, CredentialsModel::Call::Write);
  }
  if (auto failed = injected(Op::CredWriteW, kFALSE, credential.TargetName)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.credentials.CredWriteW(lock, credential, flags);
}

BOOL SimWin::CredDeleteW(const std::u16string& target_name, DWORD type, DWORD flags) {
  {
    DesktopLock lock(desktop_);
    // As above, a delete counts even if the plan then lets it fail.
    desktop_.credentials.count(lock, target_name, CredentialsModel::Call::Delete);
  }
  if (auto failed = injected(Op::CredDeleteW, kFALSE, target_name)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.credentials.CredDeleteW(lock, target_name, type, flags);
}

BOOL SimWin::CredEnumerateW(const std::optional<std::u16string>& filter, DWORD flags,
                            std::vector<CREDENTIALW>* credentials) {
  // An enumeration has no single target, so unlike the three calls above it is neither counted
  // here nor matched by target name.
  if (auto failed = injected(Op::CredEnumerateW, kFALSE)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.credentials.CredEnumerateW(lock, filter, flags, credentials);
}

// ---- scenario controls: taskbar ----

void SimWin::set_taskbar_pinning_allowed(bool allowed) {
  DesktopLock lock(desktop_);
  desktop_.taskbar.set_pinning_allowed(lock, allowed);
}

void SimWin::set_taskbar_pinned(bool pinned) {
  DesktopLock lock(desktop_);
  desktop_.taskbar.set_pinned(lock, pinned);
}

void SimWin::set_user_accepts_taskbar_pin(bool accepts) {
  DesktopLock lock(desktop_);
  desktop_.taskbar.set_user_accepts_pin(lock, accepts);
}

bool SimWin::taskbar_pinned() const {
  DesktopLock lock(desktop_);
  return desktop_.taskbar.pinned(lock);
}

unsigned SimWin::taskbar_pin_requests() const {
  DesktopLock lock(desktop_);
  return desktop_.taskbar.pin_requests(lock);
}

void SimWin::wait_for_taskbar_pin_requests(unsigned n) const {
  DesktopLock lock(desktop_);
  // At least n, so a request that comes before this thread wakes up does not leave it waiting.
  lock.wait([&] { return desktop_.taskbar.pin_requests(lock) >= n; });
}

unsigned SimWin::mta_usage() const {
  DesktopLock lock(desktop_);
  return desktop_.taskbar.mta_usage(lock);
}

// Lets a test see runtime objects that the program forgot to give back through IUnknown_Release.
std::size_t SimWin::live_runtime_objects() const {
  DesktopLock lock(desktop_);
  return desktop_.taskbar.live_objects(lock);
}

// ---- Taskbar ----

HRESULT SimWin::RoGetActivationFactory(const std::u16string& class_id, IInspectable* factory) {
  if (auto failed = injected<HRESULT>(Op::RoGetActivationFactory)) return *failed;
  DesktopLock lock(desktop_);
  // First step of a chain: the factory gives the manager, the manager gives an operation, and the
  // operation is waited for and then asked for its result. Each step takes the object handed out
  // by the one before.
  return desktop_.taskbar.RoGetActivationFactory(lock, class_id, factory);
}

HRESULT SimWin::CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) {
  if (auto failed = injected<HRESULT>(Op::CoIncrementMTAUsage)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.taskbar.CoIncrementMTAUsage(lock, cookie);
}

HRESULT SimWin::ITaskbarManagerStatics_GetDefault(IInspectable factory, IInspectable* manager) {
  if (auto failed = injected<HRESULT>(Op::ITaskbarManagerStatics_GetDefault)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.taskbar.GetDefault(lock, factory, manager);
}

HRESULT SimWin::ITaskbarManager_get_IsPinningAllowed(IInspectable manager, BOOL* allowed) {
  if (auto failed = injected<HRESULT>(Op::ITaskbarManager_get_IsPinningAllowed)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.taskbar.get_IsPinningAllowed(lock, manager, allowed);
}

HRESULT SimWin::ITaskbarManager_IsCurrentAppPinnedAsync(IInspectable manager, IInspectable* operation) {
  if (auto failed = injected<HRESULT>(Op::ITaskbarManager_IsCurrentAppPinnedAsync)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.taskbar.IsCurrentAppPinnedAsync(lock, manager, operation);
}

HRESULT SimWin::ITaskbarManager_RequestPinCurrentAppAsync(IInspectable manager, IInspectable* operation) {
  if (auto failed = injected<HRESULT>(Op::ITaskbarManager_RequestPinCurrentAppAsync)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.taskbar.RequestPinCurrentAppAsync(lock, manager, operation);
}

HRESULT SimWin::IAsyncOperation_Wait(IInspectable operation) {
  if (auto failed = injected<HRESULT>(Op::IAsyncOperation_Wait)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.taskbar.Wait(lock, operation);
}

HRESULT SimWin::IAsyncOperation_GetResults(IInspectable operation, BOOL* result) {
  if (auto failed = injected<HRESULT>(Op::IAsyncOperation_GetResults)) return *failed;
  DesktopLock lock(desktop_);
  return desktop_.taskbar.GetResults(lock, operation, result);
}

ULONG SimWin::IUnknown_Release(IInspectable object) {
  // Release returns a count and has no way to fail, so only planned changes and delays apply, and
  // the object is given back in every case.
  delayed(Op::IUnknown_Release);
  DesktopLock lock(desktop_);
  return desktop_.taskbar.Release(lock, object);
}

}  // namespace ruva::win32::sim
