#pragma once
// Every write of the program to the clipboard, and the protection of the user's clipboard around
// it: the process-wide clipboard operation lock, the open rule, the text and HTML write, the
// snapshot of what the user had and the putting back of it, at once or 2 s after a paste.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "system/diagnostics/diagnostics.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"
#include "win32/types.hpp"

namespace ruva::input {

inline constexpr std::size_t kMaxClipboardFormatBytes = 16'777'216;
inline constexpr std::size_t kMaxSnapshotBytes = 33'554'432;
inline constexpr std::size_t kMaxSnapshotFormats = 64;

// GetClipboardSequenceNumber's value; absent where Windows answered 0 (unavailable).
using ClipboardSequence = std::optional<win32::DWORD>;

// ---- the clipboard operation lock ----

class ClipboardOperationLock;

// Held while the program works on the clipboard; dropping it releases the lock.
class ClipboardLockGuard {
 public:
  ClipboardLockGuard(ClipboardLockGuard&& other) noexcept;
  ClipboardLockGuard(const ClipboardLockGuard&) = delete;
  ClipboardLockGuard& operator=(const ClipboardLockGuard&) = delete;
  ClipboardLockGuard& operator=(ClipboardLockGuard&&) = delete;
  ~ClipboardLockGuard();

 private:
  friend class ClipboardOperationLock;
  ClipboardLockGuard(ClipboardOperationLock* lock, util::Guarded<std::monostate>::Guard guard);
  ClipboardOperationLock* lock_;
  std::optional<util::Guarded<std::monostate>::Guard> guard_;
};

// Takes the process-wide lock that serialises every clipboard operation of the program, or answers
// "Clipboard operation state is unavailable." when a holder panicked (it stays poisoned).
util::Result<ClipboardLockGuard> clipboard_operation_lock();
// The same for work that sends keys (a probe's copy chord, a paste, typed text): first, without
// the lock, the wait for the user to let go of their modifiers (wait_for_modifiers_let_go), so
// that nobody else's clipboard work waits on the user's hands.
util::Result<ClipboardLockGuard> clipboard_operation_lock_for_keys();

// The lock guards no data. It is not re-entrant: a thread that takes it twice would wait for
// itself, which a debug assertion turns into a panic.
class ClipboardOperationLock {
 public:
  ClipboardOperationLock() = default;
  ClipboardOperationLock(const ClipboardOperationLock&) = delete;
  ClipboardOperationLock& operator=(const ClipboardOperationLock&) = delete;

  util::Result<ClipboardLockGuard> take();

 private:
  friend class ClipboardLockGuard;
  util::Guarded<std::monostate> mutex_;
  std::atomic<std::thread::id> holder_{};
};

struct ClipboardProcessState;

// Tests: a fresh process-wide clipboard state (the lock and the "HTML Format" id) while it lives.
class ScopedClipboardProcessState {
 public:
  ScopedClipboardProcessState();
  ~ScopedClipboardProcessState();
  ScopedClipboardProcessState(const ScopedClipboardProcessState&) = delete;
  ScopedClipboardProcessState& operator=(const ScopedClipboardProcessState&) = delete;

 private:
  ClipboardProcessState* fresh_;
  ClipboardProcessState* previous_;
};

// ---- opening ----

// The clipboard, opened by this thread with a message-only window of its own (Windows refuses data
// set after an empty by an opener without a window); closed, and the window destroyed, by close()
// or when this goes away.
class OpenedClipboard {
 public:
  OpenedClipboard(OpenedClipboard&& other) noexcept;
  OpenedClipboard(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(const OpenedClipboard&) = delete;
  OpenedClipboard& operator=(OpenedClipboard&&) = delete;
  ~OpenedClipboard();

  void close();

 private:
  friend std::expected<OpenedClipboard, win32::DWORD> open_clipboard();
  explicit OpenedClipboard(win32::HWND window) : window_(window) {}
  bool open_ = true;
  win32::HWND window_ = 0;
};

// The open rule: OpenClipboard with the opener's own window, and when it fails a yield (Sleep(0))
// and up to 10 retries; the error code of the last attempt (or of making the window) on failure.
std::expected<OpenedClipboard, win32::DWORD> open_clipboard();

// ---- writing ----

// A failed write. `sequence` is the number read after the clipboard was closed when the write
// failed after that point: the user's clipboard is gone, and a caller holding a snapshot puts it
// back while the number still stands.
struct ClipboardWriteError {
  std::string message;
  ClipboardSequence sequence;
};

// Writes `text` as CF_UNICODETEXT and, when given (1 byte to 16 MiB), `html` as "HTML Format"
// (marked as AI generated when asked); answers the sequence number read once the clipboard is
// closed again, since closing may move it too. The text loses its NUL characters
// (without_nul_characters) and gets CR LF line ends (with_crlf_line_ends); it may be 16 MiB long
// after that. The HTML is written as given. The caller holds the clipboard operation lock.
std::expected<ClipboardSequence, ClipboardWriteError> write_clipboard_text_html(std::string_view text,
                                                                               std::optional<std::string_view> html,
                                                                               bool ai_generated);

// `text` with the line ends of the clipboard's text formats ("Each line ends with a carriage
// return/linefeed (CR-LF) combination"; classic multi-line Edit controls break lines only there):
// every LF not already preceded by CR becomes CR LF. A CR LF, and a lone CR, stay as they are.
std::string with_crlf_line_ends(std::string_view text);

// The platform's clipboard write: under the clipboard operation lock, the text and HTML without
// the AI mark. When the write fails after emptying the clipboard, what the user had is put back.
util::Result<void> write_clipboard_text_method(std::string_view text, std::optional<std::string_view> html);

// The CF_HTML documents for `html` (`ai_generated` adds the two meta elements of the mark).
std::string cf_html_document(std::string_view html, bool ai_generated);

// The id of "HTML Format", registered once per process; 0 (remembered too) when that failed.
win32::UINT html_format_id();

// ---- snapshots ----

struct ClipboardEntry {
  win32::UINT format = 0;
  std::vector<std::uint8_t> bytes;  // 1 to 16 MiB
};

// What the user had on the clipboard, in EnumClipboardFormats order: at most 64 memory formats
// and 32 MiB. Move-only, since it may be large.
struct ClipboardSnapshot {
  std::vector<ClipboardEntry> entries;
  // Set on a pending deferred restore's snapshot that a later snapshot took over: the number under
  // which the clipboard still held the program's write that the restore was waiting to undo.
  ClipboardSequence taken_over_at;

  ClipboardSnapshot() = default;
  ClipboardSnapshot(ClipboardSnapshot&&) = default;
  ClipboardSnapshot& operator=(ClipboardSnapshot&&) = default;
  ClipboardSnapshot(const ClipboardSnapshot&) = delete;
  ClipboardSnapshot& operator=(const ClipboardSnapshot&) = delete;
};

// The caller holds the clipboard operation lock. While a deferred restore is pending and the
// clipboard still holds the program's write it waits to undo, what the user had is that restore's
// snapshot: it is taken over (the restore then does nothing) rather than the program's own text.
util::Result<ClipboardSnapshot> preserve_clipboard();
// Empties the clipboard (opened by the caller) and sets every entry; a refused entry does not
// stop the others, and the first refusal is the error.
util::Result<void> put_clipboard_formats(const OpenedClipboard& opened, ClipboardSnapshot snapshot);
// Puts the snapshot back when the sequence number is still `expected`; answers whether it did.
// The caller holds the clipboard operation lock.
util::Result<bool> restore_clipboard_if_unchanged(ClipboardSnapshot snapshot, ClipboardSequence expected);
// For an insertion that failed after the program wrote the clipboard: the note for its failure
// message, if any. Without an expected number (nothing was written) the clipboard stays as it is,
// except that a taken-over snapshot is put back when its number still stands. The caller holds the
// clipboard operation lock.
std::optional<std::string> restore_clipboard_now(std::optional<ClipboardSnapshot> snapshot, ClipboardSequence expected);

// ---- copies a busy target carries out late ----

// For `outstanding` copy chords the program sent to `target_process` that it has not carried out
// yet: a busy target carries them out whenever it gets to its input, each replacing what the
// program gave the clipboard back (or left on it). For a few seconds after this, a change of the
// clipboard by that process is undone, what the program last left there put back, up to
// `outstanding` times; a change by anyone else stays (and is what a late copy would then replace).
// The user at work ends the watch, so that a copy they make in the target themselves stays: a key of
// theirs the program's keyboard hook lets on to an application (user_keys.hpp), or a mouse button
// held at one of its looks. With nothing outstanding this only notes what the program just left on
// the clipboard for a watch that runs. The caller holds the clipboard operation lock and has just
// written or restored the clipboard.
void watch_for_late_copies(win32::DWORD target_process, unsigned outstanding);

// ---- the deferred restore ----

struct DeferredRestoreJob {
  ClipboardSnapshot snapshot;
  ClipboardSequence sequence;  // read right after the program's own write
  system::diagnostics::DiagnosticCategory category = system::diagnostics::DiagnosticCategory::PlatformCall;
};

// Makes `job` the restore owed to the user while `held` (the clipboard operation lock) is still
// held, so that no snapshot comes between the program's write and it; then releases the lock and
// returns at once. 2 s later a short-lived thread restores the snapshot, unless the clipboard
// changed since the program's write or a later snapshot took the job over. While another program
// has the clipboard open, that thread tries again every 20 ms for up to 2 s more, taking the lock
// only for each attempt. When no thread can be started, the caller (never the UI thread) waits
// and restores itself: at once could race the target's paste, and dropping the snapshot would
// lose the user's clipboard. A failure is written to the diagnostics log.
void schedule_clipboard_restore(DeferredRestoreJob job, ClipboardLockGuard held);

// Tests: ends every late-copy watch of the current clipboard state and waits for its thread.
void stop_late_copy_watches();

// Tests: blocks until every deferred restore and late-copy watch of the current clipboard state
// has ended.
void wait_for_deferred_restores();

}  // namespace ruva::input
