#include "input/clipboard.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>

#include "input/key_sender.hpp"
#include "input/nul_characters.hpp"
#include "input/os_error.hpp"
#include "input/user_keys.hpp"
#include "util/clock.hpp"
#include "util/debug_assert.hpp"
#include "util/scope_exit.hpp"
#include "util/thread.hpp"
#include "util/utf.hpp"
#include "win32/clipboard.hpp"
#include "win32/input.hpp"
#include "win32/thread.hpp"
#include "win32/window_manager.hpp"

namespace ruva::input {

namespace diagnostics = system::diagnostics;
using win32::DWORD;
using win32::UINT;

struct PendingRestore {
  std::uint64_t id = 0;
  DeferredRestoreJob job;
};

// Copy chords a busy target has not carried out yet, and what the program last left on the
// clipboard, to put back when one of them lands (watch_for_late_copies).
struct LateCopyWatch {
  DWORD target_process = 0;
  unsigned outstanding = 0;
  util::Clock::Instant until{};
  ClipboardSnapshot content;
  ClipboardSequence sequence;  // the number `content` stands under
  std::uint64_t user_presses = 0;  // user_key_presses() when the watch began
};

struct ClipboardProcessState {
  ClipboardOperationLock lock;
  // Under `lock`, like the two below.
  std::optional<LateCopyWatch> late_copies;
  // The program's writes that a put-back after a late copy replaced: (the write's number, the
  // put-back's). A restore waiting on such a write compares with the put-back's number.
  std::vector<std::pair<DWORD, DWORD>> renumbered;
  std::once_flag html_registered;
  UINT html_format = 0;
  // The deferred restore still owed to the user; only a holder of `lock` reads or replaces it.
  std::optional<PendingRestore> pending_restore;
  std::uint64_t restores_scheduled = 0;  // under `lock` too
  // Deferred restores that have not ended yet.
  std::mutex restores_mutex;
  std::condition_variable restore_ended;
  std::size_t restores_running = 0;
  // The late-copy watch's thread: woken early only to stop (a test's state going away).
  std::mutex watch_mutex;
  std::condition_variable watch_wake;
  bool watch_stopping = false;
  std::size_t watchers_running = 0;
};

namespace {

std::atomic<ClipboardProcessState*> replaced_state{nullptr};

// Lives for the whole process: the deferred restore may still take the lock during exit.
ClipboardProcessState& process_state() {
  static ClipboardProcessState* const process = new ClipboardProcessState;
  ClipboardProcessState* replaced = replaced_state.load(std::memory_order_acquire);
  return replaced ? *replaced : *process;
}

constexpr int kOpenAttempts = 11;
constexpr auto kDeferredRestoreDelay = std::chrono::seconds(2);
// When another program has the clipboard open, the deferred restore (on a thread of its own, which
// nobody waits for) tries again every 20 ms for up to 2 s more: a clipboard reader holds it for
// moments, and a restore given up at once would leave the program's answer on the user's clipboard.
constexpr auto kDeferredRestoreRetryFor = std::chrono::seconds(2);
constexpr auto kDeferredRestoreRetryStep = std::chrono::milliseconds(20);
// How long a copy chord may still land after its probe ended: a target can be held up for seconds
// on a loaded machine (under Wine at load 30, over a second).
constexpr auto kLateCopyWatchFor = std::chrono::seconds(5);
constexpr auto kLateCopyLookEvery = std::chrono::milliseconds(25);
constexpr std::size_t kRenumberedKept = 16;

constexpr std::string_view kMarkedHead =
    "<head>\r\n"
    "<meta name=\"ai-generated\" content=\"true\">\r\n"
    "<meta name=\"digitalsourcetype\" "
    "content=\"http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia\">\r\n"
    "</head>\r\n";
constexpr std::size_t kCfHtmlHeaderBytes = 105;

ClipboardSequence sequence_of(DWORD number) {
  if (number == 0) return std::nullopt;
  return number;
}

// Never preserved: GDI objects and the metafile picture that refers to one.
bool is_gdi_format(UINT format) {
  return format == win32::kCF_BITMAP || format == win32::kCF_METAFILEPICT || format == win32::kCF_PALETTE ||
         format == win32::kCF_ENHMETAFILE;
}

// Copies `bytes` into a movable global block and sets it under `format`; the OS error text when
// that fails (the block is freed then).
util::Result<void> set_clipboard_bytes(UINT format, std::span<const std::uint8_t> bytes) {
  auto& clipboard = win32::clipboard();
  win32::HGLOBAL block = clipboard.GlobalAlloc(win32::kGMEM_MOVEABLE | win32::kGMEM_ZEROINIT, bytes.size());
  if (!block) return util::fail(last_os_error_text());
  std::uint8_t* memory = clipboard.GlobalLock(block);
  if (!memory) {
    std::string error = last_os_error_text();
    clipboard.GlobalFree(block);
    return util::fail(std::move(error));
  }
  if (!bytes.empty()) std::memcpy(memory, bytes.data(), bytes.size());
  clipboard.GlobalUnlock(block);
  if (!clipboard.SetClipboardData(format, block)) {
    std::string error = last_os_error_text();
    clipboard.GlobalFree(block);
    return util::fail(std::move(error));
  }
  return {};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// ---- the lock ----

ClipboardLockGuard::ClipboardLockGuard(ClipboardOperationLock* lock, util::Guarded<std::monostate>::Guard guard)
    : lock_(lock), guard_(std::move(guard)) {}

ClipboardLockGuard::ClipboardLockGuard(ClipboardLockGuard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), guard_(std::move(other.guard_)) {
  other.guard_.reset();
}

ClipboardLockGuard::~ClipboardLockGuard() {
  if (!lock_) return;
  lock_->holder_.store(std::thread::id{});
  guard_.reset();  // unlocks; poisons when this runs while a panic unwinds
}

util::Result<ClipboardLockGuard> ClipboardOperationLock::take() {
  RUVA_DEBUG_ASSERT(holder_.load() != std::this_thread::get_id(),
                    "this thread already holds the clipboard operation lock, which is not re-entrant");
  auto guard = mutex_.lock();
  if (!guard) return util::fail("Clipboard operation state is unavailable.");
  holder_.store(std::this_thread::get_id());
  return ClipboardLockGuard(this, std::move(*guard));
}

util::Result<ClipboardLockGuard> clipboard_operation_lock() { return process_state().lock.take(); }

util::Result<ClipboardLockGuard> clipboard_operation_lock_for_keys() {
  wait_for_modifiers_let_go();
  return clipboard_operation_lock();
}

ScopedClipboardProcessState::ScopedClipboardProcessState()
    : fresh_(new ClipboardProcessState), previous_(replaced_state.exchange(fresh_)) {}

namespace {

void stop_watches(ClipboardProcessState& state) {
  std::unique_lock stopping(state.watch_mutex);
  state.watch_stopping = true;
  state.watch_wake.notify_all();
  state.watch_wake.wait(stopping, [&] { return state.watchers_running == 0; });
  state.watch_stopping = false;
}

}  // namespace

void stop_late_copy_watches() { stop_watches(process_state()); }

ScopedClipboardProcessState::~ScopedClipboardProcessState() {
  stop_watches(*fresh_);
  replaced_state.store(previous_);
  delete fresh_;
}

// ---- opening ----

OpenedClipboard::OpenedClipboard(OpenedClipboard&& other) noexcept
    : open_(std::exchange(other.open_, false)), window_(std::exchange(other.window_, 0)) {}

OpenedClipboard::~OpenedClipboard() { close(); }

void OpenedClipboard::close() {
  if (std::exchange(open_, false)) win32::clipboard().CloseClipboard();
  if (const win32::HWND window = std::exchange(window_, 0)) win32::window_manager().DestroyWindow(window);
}

std::expected<OpenedClipboard, DWORD> open_clipboard() {
  // Without a window of its own the opener could empty the clipboard but set nothing on it: better
  // not to open it at all.
  const win32::HWND window = win32::window_manager().CreateMessageWindow();
  if (!window) return std::unexpected(win32::thread().GetLastError());
  DWORD error = 0;
  for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
    if (attempt > 1) std::this_thread::yield();  // Sleep(0): the rest of the time slice, no wait
    if (win32::clipboard().OpenClipboard(window)) return OpenedClipboard(window);
    error = win32::thread().GetLastError();
  }
  win32::window_manager().DestroyWindow(window);
  return std::unexpected(error);
}

// ---- writing ----

win32::UINT html_format_id() {
  ClipboardProcessState& state = process_state();
  std::call_once(state.html_registered,
                 [&] { state.html_format = win32::clipboard().RegisterClipboardFormatW(u"HTML Format"); });
  return state.html_format;
}

std::string cf_html_document(std::string_view html, bool ai_generated) {
  const std::string prefix =
      std::string("<html>\r\n") + std::string(ai_generated ? kMarkedHead : "") + "<body>\r\n<!--StartFragment-->";
  constexpr std::string_view suffix = "<!--EndFragment-->\r\n</body>\r\n</html>";
  const std::size_t start_fragment = kCfHtmlHeaderBytes + prefix.size();
  const std::size_t end_fragment = start_fragment + html.size();
  const std::size_t end_html = end_fragment + suffix.size();
  std::string document = fmt::format(
      "Version:0.9\r\nStartHTML:{:010}\r\nEndHTML:{:010}\r\nStartFragment:{:010}\r\nEndFragment:{:010}\r\n",
      kCfHtmlHeaderBytes, end_html, start_fragment, end_fragment);
  document.reserve(end_html);
  document += prefix;
  document += html;
  document += suffix;
  return document;
}

std::string with_crlf_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  std::size_t from = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    if (lf > 0 && text[lf - 1] == '\r') continue;
    out.append(text.substr(from, lf - from)).append("\r");
    from = lf;  // the LF itself goes with the next piece
  }
  out.append(text.substr(from));
  return out;
}

std::expected<ClipboardSequence, ClipboardWriteError> write_clipboard_text_html(std::string_view given_text,
                                                                               std::optional<std::string_view> html,
                                                                               bool ai_generated) {
  using Failure = std::unexpected<ClipboardWriteError>;
  // Readers of CF_UNICODETEXT stop at U+0000, which would lose the rest of the text: NULs are
  // dropped. The limit holds for the text as placed, its added CRs included.
  const std::string text = with_crlf_line_ends(without_nul_characters(given_text));
  if (text.size() > kMaxClipboardFormatBytes)
    return Failure({"Text is too large to place on the Windows clipboard.", std::nullopt});
  const bool use_html = html && !html->empty() && html->size() <= kMaxClipboardFormatBytes;
  const std::string marked = use_html && ai_generated ? cf_html_document(*html, true) : std::string();
  // As MultiByteToWideChar without flags: each malformed sequence becomes U+FFFD.
  const std::u16string units = *util::utf8_to_utf16(util::utf8_lossy(text));

  auto& clipboard = win32::clipboard();
  auto opened = open_clipboard();
  if (!opened) return Failure({"Clipboard could not be written: " + os_error_text(opened.error()), std::nullopt});
  if (!clipboard.EmptyClipboard()) return Failure({last_os_error_text(), std::nullopt});

  // The units and their terminating zero unit (UTF-16LE, as the clipboard keeps it).
  std::span<const std::uint8_t> text_bytes(reinterpret_cast<const std::uint8_t*>(units.c_str()),
                                           (units.size() + 1) * sizeof(char16_t));
  auto set = set_clipboard_bytes(win32::kCF_UNICODETEXT, text_bytes);
  if (set && use_html) {
    if (UINT id = html_format_id(); id != 0) {
      bool marked_set = ai_generated && set_clipboard_bytes(id, bytes_of(marked));
      if (!marked_set) (void)set_clipboard_bytes(id, bytes_of(cf_html_document(*html, false)));
    }
  }
  // Read once closed: closing may move the number, and a later comparison must not take that for
  // someone else's copy.
  opened->close();
  const ClipboardSequence sequence = sequence_of(clipboard.GetClipboardSequenceNumber());
  // When the text was refused the user's clipboard is already emptied: the number says nobody
  // changed it since.
  if (!set) return Failure({set.error(), sequence});
  watch_for_late_copies(0, 0);  // a late copy now would replace the answer
  return sequence;
}

util::Result<void> write_clipboard_text_method(std::string_view text, std::optional<std::string_view> html) {
  auto guard = RUVA_TRY(clipboard_operation_lock());
  auto snapshot = preserve_clipboard();  // when it can be taken; the write goes on without it
  auto written = write_clipboard_text_html(text, html, false);
  if (written) return {};
  if (snapshot) (void)restore_clipboard_now(std::move(*snapshot), written.error().sequence);
  return util::fail(written.error().message);
}

// ---- snapshots ----

namespace {

ClipboardSequence current_number_of(ClipboardSequence written);
bool unchanged_since(ClipboardSequence expected);
void undo_late_copy(ClipboardProcessState& state);
util::Result<ClipboardSnapshot> read_snapshot();

// The pending deferred restore's snapshot, taken over, while the clipboard still holds the
// program's write it waits to undo. When someone copied since, that restore would keep the newer
// copy, and so does a fresh snapshot: the job is dropped either way.
std::optional<ClipboardSnapshot> take_over_pending_restore() {
  auto& pending = process_state().pending_restore;
  if (!pending) return std::nullopt;
  DeferredRestoreJob job = std::move(pending->job);
  pending.reset();
  if (!unchanged_since(job.sequence)) return std::nullopt;
  job.snapshot.taken_over_at = current_number_of(job.sequence);
  return std::move(job.snapshot);
}

}  // namespace

util::Result<ClipboardSnapshot> preserve_clipboard() {
  // A late copy of the target's that has landed and not been undone yet is not the user's.
  undo_late_copy(process_state());
  if (auto taken_over = take_over_pending_restore()) return std::move(*taken_over);
  return read_snapshot();
}

namespace {

util::Result<ClipboardSnapshot> read_snapshot() {
  auto& clipboard = win32::clipboard();
  auto opened = open_clipboard();
  if (!opened) return util::fail("Clipboard could not be read: " + os_error_text(opened.error()));
  const std::string too_large = "Clipboard content is too large to preserve safely.";

  ClipboardSnapshot snapshot;
  std::size_t total = 0;
  for (UINT format = clipboard.EnumClipboardFormats(0); format != 0; format = clipboard.EnumClipboardFormats(format)) {
    if (is_gdi_format(format)) continue;
    win32::HGLOBAL block = clipboard.GetClipboardData(format);
    if (!block) continue;
    if (!clipboard.GlobalLock(block)) continue;
    const std::size_t size = clipboard.GlobalSize(block);
    clipboard.GlobalUnlock(block);
    if (size == 0) continue;
    if (size > kMaxClipboardFormatBytes || total + size > kMaxSnapshotBytes) return util::fail(too_large);
    if (snapshot.entries.size() == kMaxSnapshotFormats)
      return util::fail("Clipboard contains too many formats to preserve safely.");

    std::vector<std::uint8_t> buffer(size, 0);
    auto not_preserved = [&] {
      return util::fail(fmt::format("Clipboard format {} could not be preserved: {}", format, last_os_error_text()));
    };
    block = clipboard.GetClipboardData(format);
    if (!block) return not_preserved();
    const std::uint8_t* memory = clipboard.GlobalLock(block);
    if (!memory) return not_preserved();
    // The block may have shrunk since it was measured: copy only what it holds now.
    const std::size_t copied = std::min(buffer.size(), clipboard.GlobalSize(block));
    if (copied > 0) std::memcpy(buffer.data(), memory, copied);
    clipboard.GlobalUnlock(block);

    const std::size_t kept = std::min(size, copied);
    if (kept == 0) continue;
    buffer.resize(kept);
    total += kept;
    if (total > kMaxSnapshotBytes) return util::fail(too_large);
    snapshot.entries.push_back(ClipboardEntry{format, std::move(buffer)});
  }
  return snapshot;
}

}  // namespace

util::Result<void> put_clipboard_formats(const OpenedClipboard&, ClipboardSnapshot snapshot) {
  if (!win32::clipboard().EmptyClipboard()) return util::fail(last_os_error_text());
  std::optional<std::string> first_failure;
  for (const auto& entry : snapshot.entries) {
    auto set = set_clipboard_bytes(entry.format, entry.bytes);
    if (!set && !first_failure) first_failure = set.error();
  }
  if (first_failure) return util::fail("Clipboard format could not be restored: " + *first_failure);
  return {};
}

namespace {

// The number under which the program's write numbered `written` now stands: a put-back after a
// target's late copy gave it a new one.
ClipboardSequence current_number_of(ClipboardSequence written) {
  if (!written) return written;
  for (const auto& [from, to] : process_state().renumbered)
    if (from == *written) written = to;
  return written;
}

// Whether the clipboard still holds the write numbered `expected` (an unknown number never does).
bool unchanged_since(ClipboardSequence expected) {
  expected = current_number_of(expected);
  if (!expected) return false;
  const DWORD current = win32::clipboard().GetClipboardSequenceNumber();
  return current != 0 && current == *expected;
}

// restore_clipboard_if_unchanged with the clipboard already open.
util::Result<bool> put_back_if_unchanged(const OpenedClipboard& opened, ClipboardSnapshot snapshot,
                                         ClipboardSequence expected) {
  if (!unchanged_since(expected)) return false;
  RUVA_TRY(put_clipboard_formats(opened, std::move(snapshot)));
  return true;
}

}  // namespace

util::Result<bool> restore_clipboard_if_unchanged(ClipboardSnapshot snapshot, ClipboardSequence expected) {
  // A late copy of the target's that has landed and not been undone yet is nobody's newer copy.
  undo_late_copy(process_state());
  auto opened = open_clipboard();
  if (!opened) return util::fail(os_error_text(opened.error()));
  auto restored = put_back_if_unchanged(*opened, std::move(snapshot), expected);
  opened->close();
  if (restored && *restored) watch_for_late_copies(0, 0);
  return restored;
}

std::optional<std::string> restore_clipboard_now(std::optional<ClipboardSnapshot> snapshot,
                                                 ClipboardSequence expected) {
  if (!snapshot) return std::nullopt;
  if (!expected) {
    // Nothing was written, so the clipboard stays as it is; but a taken-over snapshot still owes
    // the user the restore the program's earlier write was waiting for.
    if (const ClipboardSequence earlier = snapshot->taken_over_at)
      (void)restore_clipboard_if_unchanged(std::move(*snapshot), earlier);
    return std::nullopt;
  }
  auto restored = restore_clipboard_if_unchanged(std::move(*snapshot), expected);
  if (!restored) return "The previous clipboard could not be restored: " + restored.error();
  if (!*restored) return "A newer clipboard change was kept.";
  return std::nullopt;
}

// ---- copies a busy target carries out late ----

namespace {

ClipboardSnapshot copy_of(const ClipboardSnapshot& snapshot) {
  ClipboardSnapshot copy;
  copy.entries = snapshot.entries;
  return copy;
}

bool user_pressed_a_key(const LateCopyWatch& watch) { return user_key_presses() != watch.user_presses; }

// Whether the user pressed a key since the watch began or holds a mouse button now: the user at
// work in the target may copy there themselves, and their copy must stay. (A right click and the
// click on Copy after it are each held far longer than a look's interval.)
bool user_at_work(const LateCopyWatch& watch) {
  if (user_pressed_a_key(watch)) return true;
  auto held = [](int vk) { return (static_cast<std::uint16_t>(win32::input().GetAsyncKeyState(vk)) & 0x8000) != 0; };
  return held(win32::kVK_LBUTTON) || held(win32::kVK_RBUTTON) || held(win32::kVK_MBUTTON);
}

// Under the lock: when the clipboard changed since the program last left it, and the change is
// the watched target's (its window owns the clipboard), puts the program's content back. The
// user at work ends the watch instead.
void undo_late_copy(ClipboardProcessState& state) {
  if (!state.late_copies) return;
  LateCopyWatch& watch = *state.late_copies;
  if (user_at_work(watch)) {
    state.late_copies.reset();
    return;
  }
  auto& clipboard = win32::clipboard();
  const DWORD now = clipboard.GetClipboardSequenceNumber();
  if (now == 0 || now == watch.sequence) return;
  // A target inside its copy holds the clipboard open: the next look sees the copy whole.
  auto opened = open_clipboard();
  if (!opened) return;
  DWORD owner_process = 0;
  if (const win32::HWND owner = clipboard.GetClipboardOwner(); owner != 0)
    (void)win32::window_manager().GetWindowThreadProcessId(owner, &owner_process);
  if (owner_process == 0 || owner_process != watch.target_process) {
    // Someone else's copy: it stays, and is what a late copy now would replace.
    opened->close();
    auto theirs = read_snapshot();
    if (!theirs) {
      state.late_copies.reset();
      return;
    }
    watch.content = std::move(*theirs);
    watch.sequence = sequence_of(clipboard.GetClipboardSequenceNumber());
    return;
  }
  // A key the user pressed after this look began came before this copy, which is theirs.
  if (user_pressed_a_key(watch)) {
    state.late_copies.reset();
    return;
  }
  const bool put = static_cast<bool>(put_clipboard_formats(*opened, copy_of(watch.content)));
  opened->close();
  const ClipboardSequence after = sequence_of(clipboard.GetClipboardSequenceNumber());
  if (!put || !after) {
    state.late_copies.reset();
    return;
  }
  if (watch.sequence) {
    if (state.renumbered.size() == kRenumberedKept) state.renumbered.erase(state.renumbered.begin());
    state.renumbered.emplace_back(*watch.sequence, *after);
  }
  watch.sequence = after;
  if (--watch.outstanding == 0) state.late_copies.reset();
}

// The state's own threads (deferred restores, late-copy watches): tests wait for all of them to end,
// and a test's state going away stops the watches first.
void restore_thread_began(ClipboardProcessState& state) {
  std::lock_guard running(state.restores_mutex);
  ++state.restores_running;
}

void restore_thread_ended(ClipboardProcessState& state) {
  std::lock_guard ended(state.restores_mutex);
  --state.restores_running;
  state.restore_ended.notify_all();
}

void watch_thread_began(ClipboardProcessState& state) {
  restore_thread_began(state);
  std::lock_guard running(state.watch_mutex);
  ++state.watchers_running;
}

void watch_thread_ended(ClipboardProcessState& state) {
  restore_thread_ended(state);
  std::lock_guard ended(state.watch_mutex);
  --state.watchers_running;
  state.watch_wake.notify_all();
}

// Looks every 25 ms (taking the lock only for each look) until the watch has ended.
void watch_late_copies(ClipboardProcessState& state) {
  // However the watch ends: the program's end waits for it.
  const util::ScopeExit ended([&state] { watch_thread_ended(state); });
  util::Clock& clock = util::clock();
  for (;;) {
    {
      std::unique_lock waiting(state.watch_mutex);
      clock.wait_until(waiting, state.watch_wake, clock.now() + kLateCopyLookEvery,
                       [&] { return state.watch_stopping; });
      if (state.watch_stopping) break;
    }
    auto guard = state.lock.take();
    if (!guard) break;
    undo_late_copy(state);
    if (state.late_copies && clock.now() >= state.late_copies->until) state.late_copies.reset();
    if (!state.late_copies) break;
  }
}

}  // namespace

void watch_for_late_copies(DWORD target_process, unsigned outstanding) {
  ClipboardProcessState& state = process_state();
  std::optional<LateCopyWatch>& watch = state.late_copies;
  if (!watch && (outstanding == 0 || target_process == 0)) return;
  auto content = read_snapshot();
  if (!content) {
    watch.reset();
    return;
  }
  const ClipboardSequence sequence = sequence_of(win32::clipboard().GetClipboardSequenceNumber());
  if (watch) {
    watch->content = std::move(*content);
    watch->sequence = sequence;
    if (outstanding == 0 || target_process == 0) return;
    // Chords to another target, or sent after the user was at work, are watched afresh (by the
    // thread that looks already).
    if (target_process != watch->target_process || user_pressed_a_key(*watch)) {
      watch->target_process = target_process;
      watch->outstanding = 0;
      watch->user_presses = user_key_presses();
    }
    watch->outstanding += outstanding;
    watch->until = util::clock().now() + kLateCopyWatchFor;
    return;
  }
  watch = LateCopyWatch{target_process, outstanding, util::clock().now() + kLateCopyWatchFor, std::move(*content),
                        sequence, user_key_presses()};
  watch_thread_began(state);
  if (util::try_spawn_detached("", [&state] { watch_late_copies(state); })) return;
  // Without a thread of its own the watch ends here: nobody would look.
  state.late_copies.reset();
  watch_thread_ended(state);
}

// ---- the deferred restore ----

namespace {

struct RestoreAttempt {
  bool clipboard_busy = false;  // it could not be opened: the job is still pending
  std::optional<std::string> failure;
};

// One attempt of the deferred restore, under the lock: while the job `id` is still the pending
// one and the clipboard unchanged since the program's write, opens the clipboard and puts the
// snapshot back. When the clipboard cannot be opened the job stays pending for the next attempt
// (a snapshot taken meanwhile still takes it over), unless this was the `last` one.
RestoreAttempt attempt_deferred_restore(ClipboardProcessState& state, std::uint64_t id, bool last) {
  auto guard = state.lock.take();
  if (!guard) return {false, guard.error()};
  if (!state.pending_restore || state.pending_restore->id != id) return {};  // taken over or replaced
  undo_late_copy(state);  // a late copy of the target's is nobody's newer copy
  if (!unchanged_since(state.pending_restore->job.sequence)) {
    state.pending_restore.reset();  // someone copied since: their copy stays
    return {};
  }
  auto opened = open_clipboard();
  if (!opened) {
    if (last) state.pending_restore.reset();
    return {true, os_error_text(opened.error())};
  }
  DeferredRestoreJob job = std::move(state.pending_restore->job);
  state.pending_restore.reset();
  auto restored = put_back_if_unchanged(*opened, std::move(job.snapshot), job.sequence);
  opened->close();
  if (restored && *restored) watch_for_late_copies(0, 0);
  if (!restored) return {false, restored.error()};
  return {};
}

// The deferred restore's body: waits 2 s (on util::clock()), then attempts the restore; while
// another program has the clipboard open it tries again every 20 ms for up to 2 s, without the
// lock in between, so that no probe or insertion waits behind it.
void deferred_clipboard_restore(ClipboardProcessState& state, std::uint64_t id,
                                diagnostics::DiagnosticCategory category) {
  // However the restore ends: the program's end waits for it.
  const util::ScopeExit ended([&state] { restore_thread_ended(state); });
  util::Clock& clock = util::clock();
  clock.sleep_for(kDeferredRestoreDelay);
  const util::Clock::Instant give_up_at = clock.now() + kDeferredRestoreRetryFor;
  RestoreAttempt attempt;
  for (;;) {
    const bool last = clock.now() >= give_up_at;
    attempt = attempt_deferred_restore(state, id, last);
    if (!attempt.clipboard_busy || last) break;
    clock.sleep_for(std::clamp<util::Clock::Duration>(give_up_at - clock.now(), {}, kDeferredRestoreRetryStep));
  }
  if (const std::optional<std::string>& failure = attempt.failure) {
    diagnostics::diagnostics_event(
        category, diagnostics::LogLevel::Warn, "insertion", "Deferred clipboard restore failed",
        diagnostics::fields::OperationTiming{"restore_clipboard", 0, diagnostics::CallStatus::failed(*failure)});
  }
}

}  // namespace

void schedule_clipboard_restore(DeferredRestoreJob job, ClipboardLockGuard held) {
  ClipboardProcessState& state = process_state();
  const std::uint64_t id = ++state.restores_scheduled;
  const auto category = job.category;
  state.pending_restore = PendingRestore{id, std::move(job)};
  restore_thread_began(state);
  { auto released = std::move(held); }
  auto restore = [&state, id, category] { deferred_clipboard_restore(state, id, category); };
  if (util::try_spawn_detached("", restore)) return;
  deferred_clipboard_restore(state, id, category);
}

void wait_for_deferred_restores() {
  ClipboardProcessState& state = process_state();
  std::unique_lock lock(state.restores_mutex);
  state.restore_ended.wait(lock, [&] { return state.restores_running == 0; });
}

}  // namespace ruva::input
