#pragma once
// The clipboard and the global memory blocks it carries: one opening thread at a time, formats in
// the order they were first set, the owner window recorded when it is emptied (no data can be set
// after an empty by an opener without a window), a sequence number that moves on every empty, every
// set of data and every delayed render (not on the announcement), never on open, close or a plain
// read, registered format names, delayed rendering, and the formats Windows would synthesize
// (the text formats and CF_LOCALE from one another, CF_DIB, CF_DIBV5 and CF_BITMAP from one
// another; on unless switched off).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/clock.hpp"
#include "win32/clipboard.hpp"
#include "win32/sim/desktop_lock.hpp"

namespace ruva::win32::sim {

// One format of another program's copy.
struct ClipboardItem {
  UINT format = 0;
  // The data; for CF_BITMAP, CF_PALETTE and CF_ENHMETAFILE it stands for a GDI object.
  std::vector<std::uint8_t> bytes;
  // Delayed rendering: when set, nothing is stored now and the owner renders the data on the
  // first read (nothing when its window is gone by then or it answers nothing). It runs with the
  // desktop locked, so it must not call SimWin.
  std::function<std::optional<std::vector<std::uint8_t>>()> render;
};

// What another program copies; `owner` is its window (0: it opened the clipboard without one).
struct ClipboardWrite {
  HWND owner = 0;
  std::vector<ClipboardItem> items;
};

class ClipboardModel {
 public:
  // `caller` is the calling thread's id.
  BOOL OpenClipboard(const DesktopLock&, DWORD caller, HWND window);
  BOOL CloseClipboard(const DesktopLock&, DWORD caller);
  BOOL EmptyClipboard(const DesktopLock&, DWORD caller);
  HANDLE SetClipboardData(const DesktopLock&, DWORD caller, UINT format, HANDLE memory);
  // `owner_alive`: whether the owner's window still exists (for delayed rendering).
  HANDLE GetClipboardData(const DesktopLock&, DWORD caller, UINT format, bool owner_alive);
  BOOL IsClipboardFormatAvailable(const DesktopLock&, UINT format) const;
  UINT EnumClipboardFormats(const DesktopLock&, DWORD caller, UINT previous) const;
  UINT RegisterClipboardFormatW(const DesktopLock&, const std::u16string& name);
  DWORD GetClipboardSequenceNumber(const DesktopLock&) const;
  HWND GetOpenClipboardWindow(const DesktopLock&) const;
  HWND GetClipboardOwner(const DesktopLock&) const;

  HGLOBAL GlobalAlloc(const DesktopLock&, SIZE_T bytes);
  std::uint8_t* GlobalLock(const DesktopLock&, HGLOBAL memory);
  BOOL GlobalUnlock(const DesktopLock&, HGLOBAL memory);
  SIZE_T GlobalSize(const DesktopLock&, HGLOBAL memory);
  HGLOBAL GlobalFree(const DesktopLock&, HGLOBAL memory);
  // The clipboard format whose data `memory` is, or 0 (for fault rules about one format).
  UINT format_of_block(const DesktopLock&, HGLOBAL memory) const;

  // ---- other programs and scenario controls ----
  // Another program opens the clipboard without a window and keeps it until released, or until
  // it refused `attempts` openings, or until util::clock() reaches `until`; answers the hold's id.
  unsigned hold_for_other_program(const DesktopLock&, std::optional<unsigned> attempts,
                                  std::optional<util::Clock::Instant> until = std::nullopt);
  void release_from_other_program(const DesktopLock&, unsigned hold);
  // Whether a thread (ours or another program's) has the clipboard open right now.
  bool is_open(const DesktopLock&) const;
  // Opens, empties, sets every item and closes as `thread` with `write.owner`; false when the
  // clipboard is open elsewhere.
  bool write_as(const DesktopLock&, DWORD thread, const ClipboardWrite& write);
  // What a program that has the clipboard open reads or writes as plain bytes; nothing when it
  // does not have it open, the format is missing or not memory.
  std::optional<std::vector<std::uint8_t>> read_bytes(const DesktopLock&, DWORD caller, UINT format, bool owner_alive);
  bool set_bytes(const DesktopLock&, DWORD caller, UINT format, const std::vector<std::uint8_t>& bytes);
  // The stored formats in order (delayed ones not rendered yet with no bytes, synthesized ones
  // left out), read without opening.
  std::vector<ClipboardItem> content(const DesktopLock&) const;
  void synthesize_formats(const DesktopLock&, bool on) {
    synthesize_ = on;
    if (!on) drop_synthesized();
  }
  // GlobalSize of the next `times` blocks of `format` answers `extra` bytes more than the block holds.
  void overstate_size(const DesktopLock&, UINT format, SIZE_T extra, unsigned times);
  // Blocks that neither the clipboard nor anyone holding a lock has: allocated and not freed.
  std::size_t loose_blocks(const DesktopLock&) const;

 private:
  struct Block {
    std::vector<std::uint8_t> bytes;
    unsigned locks = 0;
    bool gdi = false;
    UINT format = 0;  // set once the clipboard took it
  };
  struct Slot {
    HANDLE block = 0;
    std::function<std::optional<std::vector<std::uint8_t>>()> render;  // delayed, not rendered yet
  };
  struct OtherHold {
    std::optional<unsigned> refusals_left;  // none: not counted
    std::optional<util::Clock::Instant> until;  // none: not timed
    bool ended(util::Clock::Instant now) const { return until && now >= *until; }
  };
  struct Overstatement {
    UINT format;
    SIZE_T extra;
    unsigned times;
  };

  // Whether `caller` has the clipboard open; sets ERROR_CLIPBOARD_NOT_OPEN if not.
  bool opened_by(DWORD caller) const;
  HANDLE new_block(std::vector<std::uint8_t> bytes, bool gdi);
  // SetClipboardData past the opener checks.
  HANDLE store(UINT format, HANDLE memory);
  void free_slot(const Slot& slot);
  // The formats EnumClipboardFormats lists: the stored ones, then those Windows would synthesize.
  std::vector<UINT> listed_formats() const;
  std::optional<std::vector<std::uint8_t>> synthesized(UINT format) const;
  // Forgets data synthesized so far (kept in `formats_` but not in `order_`): the source changed.
  void drop_synthesized();

  std::optional<DWORD> open_thread_;
  HWND open_window_ = 0;
  HWND owner_ = 0;
  bool emptied_without_owner_ = false;  // in this opening, by a thread that named no window
  std::map<unsigned, OtherHold> other_holds_;  // by id; a hold with neither limit lasts until released
  unsigned next_hold_ = 1;
  std::map<UINT, Slot> formats_;
  std::vector<UINT> order_;
  DWORD sequence_ = 1;
  std::map<std::u16string, UINT> registered_;
  UINT next_format_ = 0xC000;
  bool synthesize_ = true;
  std::map<HANDLE, Block> blocks_;
  HANDLE next_block_ = 0x6000'0010;
  std::vector<Overstatement> overstated_;
};

}  // namespace ruva::win32::sim
