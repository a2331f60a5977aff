#include "input/selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

#include "input/clipboard.hpp"
#include "input/clipboard_text.hpp"
#include "input/dropfiles.hpp"
#include "input/foreground.hpp"
#include "input/key_sender.hpp"
#include "input/os_error.hpp"
#include "input/target_checks.hpp"
#include "system/diagnostics/diagnostics.hpp"
#include "util/clock.hpp"
#include "util/utf.hpp"
#include "win32/clipboard.hpp"
#include "win32/window_manager.hpp"

namespace ruva::input {

namespace {

namespace diagnostics = system::diagnostics;
using namespace std::chrono_literals;
using Clock = util::Clock;

constexpr auto kPollInterval = 20ms;
constexpr auto kFirstDeadline = 250ms;
constexpr auto kChangedDeadline = 500ms;
constexpr std::array<Clock::Duration, 4> kResendDue = {40ms, 90ms, 150ms, 205ms};
// How long, after its last copy chord, the probe gives the target to carry out chords it has not
// shown yet before the user's clipboard is put back: twice what the first copy took, within these.
constexpr auto kSettleMin = 60ms;
constexpr auto kSettleMax = 500ms;

// Terminals take Ctrl+C with nothing selected as an interrupt of the program they run. Their
// window classes, and their executables (the code editors among the structured editors left out).
constexpr std::array<std::string_view, 4> kTerminalClasses = {"putty", "kitty", "mintty", "consolewindowclass"};
constexpr std::array<std::string_view, 8> kTerminalExecutables = {
    "cmd", "pwsh", "mintty", "conhost", "alacritty", "powershell", "wezterm-gui", "windowsterminal"};

std::string selection_ascii_lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool selection_is_one_of(std::string_view name, std::span<const std::string_view> list) {
  return std::ranges::find(list, name) != list.end();
}

bool is_terminal_window(win32::HWND hwnd) {
  if (hwnd == 0) return false;
  if (auto name = window_class_name(hwnd); name && selection_is_one_of(selection_ascii_lower(*name), kTerminalClasses)) return true;
  auto executable = target_process_name(hwnd);
  if (!executable) return false;
  std::string stem = selection_ascii_lower(*executable);
  while (stem.ends_with(".exe")) stem.resize(stem.size() - 4);
  return selection_is_one_of(stem, kTerminalExecutables);
}

enum class Status { None, Text, Files, OwnerMismatch, SameTextRejected, SameFilesRejected, SendFailed, RestoreFailed };

const char* status_name(Status status) {
  switch (status) {
    case Status::None: return "none";
    case Status::Text: return "text";
    case Status::Files: return "files";
    case Status::OwnerMismatch: return "owner_mismatch";
    case Status::SameTextRejected: return "same_text_rejected";
    case Status::SameFilesRejected: return "same_files_rejected";
    case Status::SendFailed: return "send_failed";
    case Status::RestoreFailed: return "restore_failed";
  }
  return "none";
}

std::uint64_t whole_ms(Clock::Duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void write_record(std::string_view status, std::uint64_t ms, unsigned sends, bool changed,
                  const std::optional<std::string>& detail, bool failed) {
  std::string message = fmt::format("selection poll={}ms sends={} changed={} status={}", ms, sends, changed, status);
  if (detail) message += " detail=" + *detail;
  diagnostics::diagnostics_event(
      diagnostics::DiagnosticCategory::PlatformCall, failed ? diagnostics::LogLevel::Warn : diagnostics::LogLevel::Debug,
      "selection", std::move(message),
      diagnostics::fields::OperationTiming{"selected_context", ms,
                                           failed ? diagnostics::CallStatus::failed(detail.value_or(""))
                                                  : diagnostics::CallStatus::ok()});
}

// The bytes of a clipboard memory format; the clipboard is open. Nothing when it is missing,
// cannot be locked, or its size is 0 or over `max_bytes`.
std::optional<std::vector<std::uint8_t>> clipboard_block(win32::UINT format, std::size_t max_bytes) {
  auto& clipboard = win32::clipboard();
  const win32::HANDLE block = clipboard.GetClipboardData(format);
  if (block == 0) return std::nullopt;
  const std::uint8_t* data = clipboard.GlobalLock(block);
  if (data == nullptr) return std::nullopt;
  const win32::SIZE_T size = clipboard.GlobalSize(block);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (size != 0 && size <= max_bytes) bytes.emplace(data, data + size);
  clipboard.GlobalUnlock(block);
  return bytes;
}

// The file list on the open clipboard: nothing when there is none or it is malformed.
std::optional<std::vector<std::string>> clipboard_files() {
  auto block = clipboard_block(win32::kCF_HDROP, std::numeric_limits<std::size_t>::max());
  if (!block) return std::nullopt;
  return parse_dropfiles(*block);
}

// CF_UNICODETEXT of the open clipboard as UTF-8 up to its first NUL (unpaired surrogates as
// U+FFFD); nothing when it is missing or over 16 MiB.
std::optional<std::string> clipboard_unicode_text() {
  auto block = clipboard_block(win32::kCF_UNICODETEXT, kMaxClipboardFormatBytes);
  if (!block) return std::nullopt;
  std::u16string units(block->size() / sizeof(char16_t), u'\0');
  std::memcpy(units.data(), block->data(), units.size() * sizeof(char16_t));
  std::string text = util::utf16_to_utf8_lossy(units);
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

struct Read {
  SelectionProbeResult result;
  std::optional<Status> status;
  bool done = false;
};

class Probe {
 public:
  Probe(bool allow_same_content, std::optional<win32::DWORD> expected)
      : allow_same_content_(allow_same_content), expected_(expected) {}

  util::Result<SelectionProbeResult> run();

 private:
  void read_previous_content();
  void poll(KeySender& sender);
  // With the clipboard open here, so no copy is halfway: counts a move of the sequence number
  // since the last whole state seen as one more copy the target carried out.
  void count_whole_copy();
  void settle();
  Read read_clipboard();
  void send(KeySender& sender);
  Clock::Duration elapsed() const { return util::clock().now() - start_; }

  const bool allow_same_content_;
  const std::optional<win32::DWORD> expected_;
  std::optional<win32::DWORD> target_process_;  // whose copies the chords ask for
  std::optional<std::string> previous_text_;
  std::optional<std::vector<std::string>> previous_files_;
  Clock::Instant start_{};
  Clock::Instant deadline_{};
  win32::DWORD initial_sequence_ = 0;
  unsigned sends_ = 0;
  std::size_t resend_index_ = 0;
  bool changed_ = false;
  Clock::Instant last_send_{};
  // A copy moves the number once to empty the clipboard and again for each format it sets, and a
  // busy target can be seen between the two: copies are counted only from whole states.
  win32::DWORD counted_sequence_ = 0;
  unsigned copies_seen_ = 0;
  std::optional<Clock::Instant> first_change_;
  SelectionProbeResult result_;
  Status status_ = Status::None;
  std::optional<std::string> send_error_;
};

void Probe::read_previous_content() {
  previous_text_ = read_clipboard_unicode_text();
  if (auto opened = open_clipboard()) {
    previous_files_ = clipboard_files();
    if (previous_files_ && previous_files_->empty()) previous_files_.reset();
  }
}

void Probe::send(KeySender& sender) {
  // A menu the user opened has the keyboard: the chord would pick its items, not copy.
  if (target_in_menu_mode(win32::window_manager().GetForegroundWindow())) {
    send_error_ = std::string(kTargetMenuOpen);
    status_ = Status::SendFailed;
    return;
  }
  ++sends_;
  auto sent = send_copy_chord(sender);
  last_send_ = util::clock().now();
  if (!sent) {
    send_error_ = sent.error();
    status_ = Status::SendFailed;
  }
}

void Probe::poll(KeySender& sender) {
  for (;;) {
    const Clock::Duration left = deadline_ - util::clock().now();
    if (left <= Clock::Duration::zero()) return;
    Clock::Duration nap = std::min<Clock::Duration>(kPollInterval, left);
    // Wake when a re-send falls due, so that re-sends keep to their schedule.
    if (!changed_ && resend_index_ < kResendDue.size())
      nap = std::min(nap, std::max<Clock::Duration>(kResendDue[resend_index_] - elapsed(), Clock::Duration(1ms)));
    util::clock().sleep_for(nap);
    if (util::clock().now() >= deadline_) return;

    if (!changed_) {
      const win32::DWORD sequence = win32::clipboard().GetClipboardSequenceNumber();
      const bool unchanged = sequence == initial_sequence_ || initial_sequence_ == 0 || sequence == 0;
      if (unchanged) {
        if (resend_index_ < kResendDue.size() && elapsed() >= kResendDue[resend_index_]) {
          send(sender);
          if (send_error_) return;
          ++resend_index_;
        }
        continue;
      }
      deadline_ = start_ + kChangedDeadline;
      first_change_ = util::clock().now();
    }
    Read read = read_clipboard();
    result_ = std::move(read.result);
    if (read.status) status_ = *read.status;
    changed_ = true;
    if (read.done) return;
  }
}

void Probe::count_whole_copy() {
  const win32::DWORD sequence = win32::clipboard().GetClipboardSequenceNumber();
  if (sequence == 0 || sequence == counted_sequence_) return;
  counted_sequence_ = sequence;
  ++copies_seen_;
}

void Probe::settle() {
  if (initial_sequence_ == 0 || send_error_) return;
  const Clock::Duration first_copy = first_change_ ? *first_change_ - start_ : Clock::Duration::zero();
  const Clock::Duration allowance = std::clamp<Clock::Duration>(2 * first_copy, kSettleMin, kSettleMax);
  for (;;) {
    if (copies_seen_ >= sends_) return;
    // Only a moved number is worth opening the clipboard for; a target halfway through a copy
    // holds it, and the next look sees the copy whole.
    const win32::DWORD sequence = win32::clipboard().GetClipboardSequenceNumber();
    if (sequence != 0 && sequence != counted_sequence_) {
      if (auto opened = open_clipboard()) count_whole_copy();
      if (copies_seen_ >= sends_) return;
    }
    const Clock::Duration since = util::clock().now() - last_send_;
    if (since >= allowance) return;
    util::clock().sleep_for(std::min<Clock::Duration>(kPollInterval, allowance - since));
  }
}

Read Probe::read_clipboard() {
  auto opened = open_clipboard();
  if (!opened) return {};
  count_whole_copy();

  bool matches = false;
  bool mismatches = false;
  if (const win32::HWND owner = win32::clipboard().GetClipboardOwner(); owner != 0) {
    win32::DWORD process_id = 0;
    const win32::DWORD thread_id = win32::window_manager().GetWindowThreadProcessId(owner, &process_id);
    if (thread_id != 0 && process_id != 0 && expected_) {
      matches = process_id == *expected_;
      mismatches = !matches;
    }
  }

  auto files = clipboard_files();
  std::optional<std::string> text;
  if (!files || files->empty()) text = clipboard_unicode_text();
  // Rendering a delayed format for those reads moved the number too; that was no copy.
  if (const win32::DWORD now = win32::clipboard().GetClipboardSequenceNumber(); now != 0) counted_sequence_ = now;
  { auto closing = std::move(*opened); }
  if (files && !files->empty()) {
    if (mismatches) return {{}, Status::OwnerMismatch, false};
    if (!allow_same_content_ && !matches && previous_files_ == files) return {{}, Status::SameFilesRejected, false};
    return {{SelectionProbeResult::Files{std::move(*files)}}, Status::Files, true};
  }

  if (!text) return {};
  if (mismatches) return {{}, Status::OwnerMismatch, false};
  auto normalized = normalize_probe_text(*text);
  if (!normalized) return {};
  if (!allow_same_content_ && !matches && previous_text_ && normalize_probe_text(*previous_text_) == normalized)
    return {{}, Status::SameTextRejected, false};
  return {{SelectionProbeResult::Text{std::move(*normalized)}}, Status::Text, true};
}

util::Result<SelectionProbeResult> Probe::run() {
  if (target_requires_elevation(expected_.has_value(), expected_.value_or(0)))
    return util::fail("target_requires_elevation");

  // A copy chord interrupts the program a terminal runs when nothing is selected, so terminals
  // get none: their selection is not read this way.
  if (is_terminal_window(win32::window_manager().GetForegroundWindow())) {
    write_record("terminal_skipped", 0, 0, false, std::nullopt, false);
    return SelectionProbeResult{};
  }

  ClipboardSnapshot snapshot = RUVA_TRY(preserve_clipboard());
  read_previous_content();
  // Read after those reads: rendering a delayed format for them moves the number, and a number
  // read before would take the user's own clipboard for the copy.
  initial_sequence_ = win32::clipboard().GetClipboardSequenceNumber();
  counted_sequence_ = initial_sequence_;

  target_process_ = expected_ ? expected_ : foreground_process_id();
  KeySender sender;
  start_ = util::clock().now();
  deadline_ = start_ + kFirstDeadline;
  send(sender);
  if (!send_error_) poll(sender);

  const std::uint64_t ms = whole_ms(elapsed());
  // A chord the target carries out after the restore would replace the user's clipboard again.
  settle();
  std::optional<std::string> restore_error;
  if (auto opened = open_clipboard(); !opened) {
    restore_error = "Clipboard could not be written: " + os_error_text(opened.error());
  } else if (auto put = put_clipboard_formats(*opened, std::move(snapshot)); !put) {
    restore_error = put.error();
  }
  // Chords the target has not carried out yet land whenever it gets to them, over what was just
  // given back (or what the program writes next): they are watched for and undone.
  if (!restore_error) {
    const unsigned outstanding = sends_ > copies_seen_ ? sends_ - copies_seen_ : 0;
    watch_for_late_copies(target_process_.value_or(0), initial_sequence_ == 0 ? 0 : outstanding);
  }

  std::optional<std::string> detail;
  if (send_error_ && restore_error)
    detail = "send_failed: " + *send_error_ + "; restore_failed: " + *restore_error;
  else if (send_error_)
    detail = send_error_;
  else if (restore_error)
    detail = restore_error;
  const Status recorded = restore_error ? Status::RestoreFailed : status_;
  write_record(status_name(recorded), ms, sends_, changed_, detail,
               recorded == Status::SendFailed || recorded == Status::RestoreFailed);

  release_pressed_keys(sender);
  if (send_error_ && restore_error)
    return util::fail(*send_error_ + "; the previous clipboard could not be restored: " + *restore_error);
  if (send_error_) return util::fail(*send_error_);
  if (restore_error)
    return util::fail("The selection probe completed, but the previous clipboard could not be restored: " +
                      *restore_error);
  return std::move(result_);
}

}  // namespace

std::optional<std::string> normalize_probe_text(std::string_view text) {
  static constexpr char kEnds[] = {'\0', '\r', '\n'};
  std::string_view trimmed = trim_char_set(text, std::string_view(kEnds, sizeof kEnds));
  if (util::trim_whitespace(trimmed).empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<win32::DWORD> foreground_process_id() {
  const win32::HWND foreground = win32::window_manager().GetForegroundWindow();
  if (foreground == 0) return std::nullopt;
  const auto process = window_process_id(foreground);
  if (!process.found) return std::nullopt;
  return process.process_id;
}

util::Result<SelectionProbeResult> probe_selection(bool allow_same_content,
                                                   std::optional<win32::DWORD> expected_process_id) {
  return Probe(allow_same_content, expected_process_id).run();
}

util::Result<SelectionProbeResult> probe_foreground_selection() {
  auto guard = RUVA_TRY(clipboard_operation_lock_for_keys());
  return probe_selection(false, foreground_process_id());
}

}  // namespace ruva::input
