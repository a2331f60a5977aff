#pragma once
// Shared by the clipboard and key-chord tests: a simulated desktop on a virtual clock with a
// fresh process-wide clipboard state, the user's own program that copies things, and the
// diagnostics records the tests caused.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/clipboard.hpp"
#include "input/insertion_context_slot.hpp"
#include "util/clock.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"

namespace testing_support {

// The records with `message` written to the diagnostics log so far, as JSON texts.
std::vector<std::string> diagnostics_records(const std::string& message);
// Every record written so far, as JSON texts.
std::vector<std::string> all_diagnostics_records();

// UTF-16LE bytes of `text` with the terminating zero unit, as CF_UNICODETEXT holds it.
std::vector<std::uint8_t> unicode_text(const std::u16string& text);
std::vector<std::uint8_t> bytes(const std::string& text);

template <class T>
std::string error_of(const ruva::util::Result<T>& result) {
  return result ? "<ok>" : result.error();
}

// A test's own insertion-context worker handle, installed while it lives; its worker thread has
// ended by the time it goes, so no worker outlives the test's desktop.
class ContextWorkerSlot {
 public:
  ContextWorkerSlot() = default;
  ~ContextWorkerSlot() { end_worker(); }
  ruva::input::InsertionContextSlot slot;
  // Every client goes away, `nudge` lets a worker out of whatever it waits for, and this waits
  // until the thread ended.
  void end_worker(const std::function<void()>& nudge = {});

 private:
  ruva::input::ScopedInsertionContextSlot use_{slot};
};

class ClipboardTest : public testing::Test {
 protected:
  // These tests compare the exact formats on the clipboard, so Windows' derived formats are off;
  // ClipboardSnapshotTest.FormatsWindowsDerivesAreKeptAndCounted has them on.
  ClipboardTest() { os.synthesize_clipboard_formats(false); }

  ruva::util::VirtualClock clock;
  ruva::util::ScopedClock use_clock{clock};
  ruva::win32::sim::SimWin os;
  ruva::win32::ScopedApi use_os{os};
  ruva::input::ScopedClipboardProcessState fresh_clipboard_state;
  // The program the user copies from.
  const ruva::win32::HWND user_app = os.add_window({.process_id = 4321, .class_name = u"UserApp"});

  ruva::win32::UINT format(const std::u16string& name) { return os.RegisterClipboardFormatW(name); }
  void user_copies(std::vector<ruva::win32::sim::ClipboardItem> items) {
    os.copy_as_other_program({.owner = user_app, .items = std::move(items)});
  }
  // The user's clipboard of three formats.
  void user_copies_three_formats();
  std::vector<ruva::win32::sim::ClipboardItem> user_three_formats();
  // The formats on the clipboard in order, with their bytes.
  std::vector<std::pair<ruva::win32::UINT, std::vector<std::uint8_t>>> clipboard() const;
  // The CF_UNICODETEXT on the clipboard up to its zero unit, or "<none>".
  std::string clipboard_text() const;
  // Whether no thread has the clipboard open (another thread could open it now).
  bool clipboard_closed();
  ruva::win32::DWORD sequence() { return os.GetClipboardSequenceNumber(); }
};

// Declared after a fixture's own clock: ends the watches for late copies while that clock lives.
struct EndLateCopyWatches {
  EndLateCopyWatches() = default;
  EndLateCopyWatches(const EndLateCopyWatches&) = delete;
  EndLateCopyWatches& operator=(const EndLateCopyWatches&) = delete;
  ~EndLateCopyWatches() { ruva::input::stop_late_copy_watches(); }
};

}  // namespace testing_support
