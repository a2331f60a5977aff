#include "win32/sim/clipboard_model.hpp"

#include <algorithm>
#include <utility>

#include "win32/sim/dib_synthesis.hpp"
#include "win32/sim/names.hpp"
#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

namespace {

// GDI objects, not global memory: the bitmap, palette and metafile formats, their display forms,
// and the CF_GDIOBJFIRST..CF_GDIOBJLAST range.
bool is_gdi_format(UINT format) {
  constexpr UINT kCF_DSPENHMETAFILE = 0x008E;
  return format == kCF_BITMAP || format == kCF_PALETTE || format == kCF_ENHMETAFILE || format == kCF_DSPBITMAP ||
         format == kCF_DSPENHMETAFILE || (format >= 0x0300 && format <= 0x03FF);
}

// The text formats Windows converts between: UTF-16 and the (here: ASCII) code pages.
std::vector<std::uint8_t> ansi_from_unicode(const std::vector<std::uint8_t>& utf16) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
    unsigned unit = utf16[i] | (utf16[i + 1] << 8);
    if (unit == 0) break;
    out.push_back(unit < 0x80 ? static_cast<std::uint8_t>(unit) : '?');
  }
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> unicode_from_ansi(const std::vector<std::uint8_t>& ansi) {
  std::vector<std::uint8_t> out;
  for (std::uint8_t byte : ansi) {
    if (byte == 0) break;
    unsigned unit = byte < 0x80 ? byte : 0xFFFD;
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

}  // namespace

bool ClipboardModel::opened_by(DWORD caller) const {
  if (open_thread_ && *open_thread_ == caller) return true;
  ThreadsModel::set_last_error(kERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

HANDLE ClipboardModel::new_block(std::vector<std::uint8_t> bytes, bool gdi) {
  HANDLE handle = next_block_;
  next_block_ += 0x10;
  blocks_.emplace(handle, Block{std::move(bytes), 0, gdi, 0});
  return handle;
}

void ClipboardModel::free_slot(const Slot& slot) {
  if (slot.block) blocks_.erase(slot.block);
}

BOOL ClipboardModel::OpenClipboard(const DesktopLock&, DWORD caller, HWND window) {
  const auto now = util::clock().now();
  std::erase_if(other_holds_, [&](const auto& hold) { return hold.second.ended(now); });
  if (!other_holds_.empty()) {
    for (auto it = other_holds_.begin(); it != other_holds_.end();) {
      auto& left = it->second.refusals_left;
      it = (left && --*left == 0) ? other_holds_.erase(it) : std::next(it);
    }
    ThreadsModel::set_last_error(kERROR_ACCESS_DENIED);
    return kFALSE;
  }
  if (open_thread_ && *open_thread_ != caller) {
    ThreadsModel::set_last_error(kERROR_ACCESS_DENIED);
    return kFALSE;
  }
  open_thread_ = caller;
  open_window_ = window;
  emptied_without_owner_ = false;
  return kTRUE;
}

BOOL ClipboardModel::CloseClipboard(const DesktopLock&, DWORD caller) {
  if (!opened_by(caller)) return kFALSE;
  open_thread_.reset();
  open_window_ = 0;
  emptied_without_owner_ = false;
  return kTRUE;
}

BOOL ClipboardModel::EmptyClipboard(const DesktopLock&, DWORD caller) {
  if (!opened_by(caller)) return kFALSE;
  for (const auto& [format, slot] : formats_) free_slot(slot);
  formats_.clear();
  order_.clear();
  owner_ = open_window_;
  emptied_without_owner_ = open_window_ == 0;
  ++sequence_;
  return kTRUE;
}

HANDLE ClipboardModel::SetClipboardData(const DesktopLock&, DWORD caller, UINT format, HANDLE memory) {
  if (!opened_by(caller)) return 0;
  // OpenClipboard: opened without a window, EmptyClipboard sets the owner to NULL, "which causes
  // SetClipboardData to fail". Windows names no error code for it.
  if (emptied_without_owner_) {
    ThreadsModel::set_last_error(kERROR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  return store(format, memory);
}

HANDLE ClipboardModel::store(UINT format, HANDLE memory) {
  Slot slot;
  if (memory != 0) {
    auto block = blocks_.find(memory);
    if (block == blocks_.end() || block->second.format != 0) {
      ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
      return 0;
    }
    block->second.format = format;
    slot.block = memory;
  }
  drop_synthesized();
  auto [it, fresh] = formats_.try_emplace(format);
  if (fresh)
    order_.push_back(format);
  else
    free_slot(it->second);
  it->second = std::move(slot);
  if (memory == 0) {
    // Delayed rendering: "the sequence number is not incremented until the changes are rendered".
    ThreadsModel::set_last_error(kERROR_SUCCESS);  // not a failure
    return memory;
  }
  ++sequence_;
  return memory;
}

HANDLE ClipboardModel::GetClipboardData(const DesktopLock&, DWORD caller, UINT format, bool owner_alive) {
  if (!opened_by(caller)) return 0;
  auto it = formats_.find(format);
  if (it == formats_.end()) {
    if (auto bytes = synthesized(format)) {
      HANDLE handle = new_block(std::move(*bytes), is_gdi_format(format));
      blocks_[handle].format = format;
      formats_.emplace(format, Slot{handle, nullptr});  // kept like a rendered format, not listed twice
      return handle;
    }
    ThreadsModel::set_last_error(kERROR_FILE_NOT_FOUND);
    return 0;
  }
  Slot& slot = it->second;
  if (!slot.block && slot.render) {
    auto render = std::exchange(slot.render, nullptr);
    if (owner_alive) {
      if (auto bytes = render()) {
        slot.block = new_block(std::move(*bytes), false);
        blocks_[slot.block].format = format;
        ++sequence_;  // the owner's SetClipboardData of the rendered data is a change
      }
    }
  }
  if (!slot.block) ThreadsModel::set_last_error(kERROR_FILE_NOT_FOUND);
  return slot.block;
}

void ClipboardModel::drop_synthesized() {
  for (auto it = formats_.begin(); it != formats_.end();) {
    bool listed = std::find(order_.begin(), order_.end(), it->first) != order_.end();
    if (listed) {
      ++it;
      continue;
    }
    free_slot(it->second);
    it = formats_.erase(it);
  }
}

std::optional<std::vector<std::uint8_t>> ClipboardModel::synthesized(UINT format) const {
  if (!synthesize_) return std::nullopt;
  auto stored = [&](UINT f) -> const Block* {
    auto it = formats_.find(f);
    if (it == formats_.end() || !it->second.block) return nullptr;
    return &blocks_.at(it->second.block);
  };
  if (format == kCF_TEXT || format == kCF_OEMTEXT) {
    if (const Block* unicode = stored(kCF_UNICODETEXT)) return ansi_from_unicode(unicode->bytes);
    if (const Block* other = stored(format == kCF_TEXT ? kCF_OEMTEXT : kCF_TEXT)) return other->bytes;
  }
  if (format == kCF_UNICODETEXT) {
    if (const Block* ansi = stored(kCF_TEXT)) return unicode_from_ansi(ansi->bytes);
    if (const Block* oem = stored(kCF_OEMTEXT)) return unicode_from_ansi(oem->bytes);
  }
  if (format == kCF_LOCALE && (stored(kCF_UNICODETEXT) || stored(kCF_TEXT) || stored(kCF_OEMTEXT)))
    return std::vector<std::uint8_t>{0x09, 0x04, 0, 0};  // en-US, the one input language
  // A simulated bitmap object stands for the DIB it holds, when its bytes are one.
  auto dib = [&]() -> std::optional<std::vector<std::uint8_t>> {
    if (const Block* plain = stored(kCF_DIB)) return plain->bytes;
    if (const Block* v5 = stored(kCF_DIBV5)) return dib_from_dibv5(v5->bytes);
    if (const Block* bitmap = stored(kCF_BITMAP); bitmap && dibv5_from_dib(bitmap->bytes)) return bitmap->bytes;
    return std::nullopt;
  };
  if (format == kCF_DIB || format == kCF_BITMAP) return dib();
  if (format == kCF_DIBV5)
    if (auto plain = dib()) return dibv5_from_dib(*plain);
  return std::nullopt;
}

std::vector<UINT> ClipboardModel::listed_formats() const {
  std::vector<UINT> listed = order_;
  if (!synthesize_) return listed;
  auto add = [&](UINT f) {
    if (std::find(listed.begin(), listed.end(), f) == listed.end()) listed.push_back(f);
  };
  const bool has_bitmap = std::any_of(order_.begin(), order_.end(), [](UINT f) {
    return f == kCF_DIB || f == kCF_DIBV5 || f == kCF_BITMAP;
  });
  if (has_bitmap && synthesized(kCF_DIBV5))
    for (UINT f : {kCF_DIB, kCF_DIBV5, kCF_BITMAP}) add(f);
  const bool has_text = std::any_of(order_.begin(), order_.end(), [](UINT f) {
    return f == kCF_UNICODETEXT || f == kCF_TEXT || f == kCF_OEMTEXT;
  });
  if (has_text)
    for (UINT f : {kCF_UNICODETEXT, kCF_TEXT, kCF_OEMTEXT, kCF_LOCALE}) add(f);
  return listed;
}

BOOL ClipboardModel::IsClipboardFormatAvailable(const DesktopLock&, UINT format) const {
  auto listed = listed_formats();
  return std::find(listed.begin(), listed.end(), format) != listed.end() ? kTRUE : kFALSE;
}

UINT ClipboardModel::EnumClipboardFormats(const DesktopLock&, DWORD caller, UINT previous) const {
  if (!opened_by(caller)) return 0;
  auto listed = listed_formats();
  auto next = listed.begin();
  if (previous != 0) {
    next = std::find(listed.begin(), listed.end(), previous);
    if (next != listed.end()) ++next;
  }
  if (next == listed.end()) {
    ThreadsModel::set_last_error(kERROR_SUCCESS);  // the end of the list, not a failure
    return 0;
  }
  return *next;
}

UINT ClipboardModel::RegisterClipboardFormatW(const DesktopLock&, const std::u16string& name) {
  auto [it, fresh] = registered_.emplace(fold_case(name), 0);
  if (fresh) it->second = next_format_++;
  return it->second;
}

DWORD ClipboardModel::GetClipboardSequenceNumber(const DesktopLock&) const { return sequence_; }

HWND ClipboardModel::GetOpenClipboardWindow(const DesktopLock&) const { return open_window_; }

HWND ClipboardModel::GetClipboardOwner(const DesktopLock&) const { return owner_; }

HGLOBAL ClipboardModel::GlobalAlloc(const DesktopLock&, SIZE_T bytes) {
  // Movable blocks only; the content starts zeroed whether or not GMEM_ZEROINIT was asked for.
  return new_block(std::vector<std::uint8_t>(bytes, 0), false);
}

std::uint8_t* ClipboardModel::GlobalLock(const DesktopLock&, HGLOBAL memory) {
  auto it = blocks_.find(memory);
  if (it == blocks_.end() || it->second.gdi) {
    ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++it->second.locks;
  // A zero-length block still answers a pointer, as a movable block of size 0 would.
  static std::uint8_t empty_block = 0;
  return it->second.bytes.empty() ? &empty_block : it->second.bytes.data();
}

BOOL ClipboardModel::GlobalUnlock(const DesktopLock&, HGLOBAL memory) {
  auto it = blocks_.find(memory);
  if (it == blocks_.end() || it->second.gdi) {
    ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
    return kFALSE;
  }
  if (it->second.locks > 0) --it->second.locks;
  ThreadsModel::set_last_error(kERROR_SUCCESS);
  return it->second.locks > 0 ? kTRUE : kFALSE;
}

SIZE_T ClipboardModel::GlobalSize(const DesktopLock&, HGLOBAL memory) {
  auto it = blocks_.find(memory);
  if (it == blocks_.end() || it->second.gdi) {
    ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
    return 0;
  }
  SIZE_T size = it->second.bytes.size();
  for (auto rule = overstated_.begin(); rule != overstated_.end(); ++rule) {
    if (it->second.format == 0 || rule->format != it->second.format) continue;
    size += rule->extra;
    if (--rule->times == 0) overstated_.erase(rule);
    break;
  }
  return size;
}

HGLOBAL ClipboardModel::GlobalFree(const DesktopLock&, HGLOBAL memory) {
  auto it = blocks_.find(memory);
  // A block the clipboard took is no longer the caller's to free.
  if (it == blocks_.end() || it->second.format != 0) {
    ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
    return memory;
  }
  blocks_.erase(it);
  return 0;
}

UINT ClipboardModel::format_of_block(const DesktopLock&, HGLOBAL memory) const {
  auto it = blocks_.find(memory);
  return it == blocks_.end() ? 0 : it->second.format;
}

unsigned ClipboardModel::hold_for_other_program(const DesktopLock&, std::optional<unsigned> attempts,
                                                std::optional<util::Clock::Instant> until) {
  unsigned id = next_hold_++;
  other_holds_.emplace(id, OtherHold{attempts, until});
  return id;
}

void ClipboardModel::release_from_other_program(const DesktopLock&, unsigned hold) { other_holds_.erase(hold); }

bool ClipboardModel::is_open(const DesktopLock&) const {
  const auto now = util::clock().now();
  return open_thread_.has_value() || std::any_of(other_holds_.begin(), other_holds_.end(),
                                                  [&](const auto& hold) { return !hold.second.ended(now); });
}

bool ClipboardModel::write_as(const DesktopLock& lock, DWORD thread, const ClipboardWrite& write) {
  if (is_open(lock)) return false;
  OpenClipboard(lock, thread, write.owner);
  EmptyClipboard(lock, thread);
  // Stored past the owner rule: a write without an owner stands for one whose owner window is gone.
  for (const auto& item : write.items) {
    if (item.render) {
      store(item.format, 0);
      formats_[item.format].render = item.render;
    } else {
      store(item.format, new_block(item.bytes, is_gdi_format(item.format)));
    }
  }
  CloseClipboard(lock, thread);
  return true;
}

std::optional<std::vector<std::uint8_t>> ClipboardModel::read_bytes(const DesktopLock& lock, DWORD caller,
                                                                   UINT format, bool owner_alive) {
  HANDLE block = GetClipboardData(lock, caller, format, owner_alive);
  auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second.gdi) return std::nullopt;
  return it->second.bytes;
}

bool ClipboardModel::set_bytes(const DesktopLock&, DWORD caller, UINT format,
                               const std::vector<std::uint8_t>& bytes) {
  if (!opened_by(caller)) return false;
  // Past the owner rule, as write_as: an application's copy without an owner stands for one whose
  // owner window is gone by the time anyone reads it.
  HANDLE block = new_block(bytes, false);
  if (store(format, block)) return true;
  blocks_.erase(block);
  return false;
}

std::vector<ClipboardItem> ClipboardModel::content(const DesktopLock&) const {
  std::vector<ClipboardItem> items;
  for (UINT format : order_) {
    const Slot& slot = formats_.at(format);
    ClipboardItem item{format, {}, slot.render};
    if (slot.block) item.bytes = blocks_.at(slot.block).bytes;
    items.push_back(std::move(item));
  }
  return items;
}

void ClipboardModel::overstate_size(const DesktopLock&, UINT format, SIZE_T extra, unsigned times) {
  overstated_.push_back(Overstatement{format, extra, times});
}

std::size_t ClipboardModel::loose_blocks(const DesktopLock&) const {
  return static_cast<std::size_t>(std::count_if(blocks_.begin(), blocks_.end(),
                                                [](const auto& entry) { return entry.second.format == 0; }));
}

}  // namespace ruva::win32::sim
