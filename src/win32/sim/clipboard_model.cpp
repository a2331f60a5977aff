#include "win32/sim/clipboard_model.hpp"

#include <algorithm>

#include "win32/sim/names.hpp"
#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

bool ClipboardModel::opened_by(DWORD caller) const {
  if (owner_thread_ && *owner_thread_ == caller) return true;
  ThreadsModel::set_last_error(ERROR_CLIPBOARD_NOT_OPEN);
  return false;
}

BOOL ClipboardModel::OpenClipboard(const DesktopLock&, DWORD caller, HWND owner) {
  if (other_program_holds_ > 0 || (owner_thread_ && *owner_thread_ != caller)) {
    ThreadsModel::set_last_error(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  owner_thread_ = caller;
  owner_window_ = owner;
  return TRUE;
}

BOOL ClipboardModel::CloseClipboard(const DesktopLock&, DWORD caller) {
  if (!opened_by(caller)) return FALSE;
  owner_thread_.reset();
  owner_window_ = 0;
  return TRUE;
}

BOOL ClipboardModel::EmptyClipboard(const DesktopLock&, DWORD caller) {
  if (!opened_by(caller)) return FALSE;
  data_.clear();
  order_.clear();
  ++sequence_;
  return TRUE;
}

BOOL ClipboardModel::SetClipboardData(const DesktopLock&, DWORD caller, UINT format, std::vector<std::uint8_t> data) {
  if (!opened_by(caller)) return FALSE;
  if (!data_.contains(format)) order_.push_back(format);
  data_[format] = std::move(data);
  ++sequence_;
  return TRUE;
}

std::optional<std::vector<std::uint8_t>> ClipboardModel::GetClipboardData(const DesktopLock&, DWORD caller,
                                                                          UINT format) const {
  if (!opened_by(caller)) return std::nullopt;
  auto it = data_.find(format);
  if (it == data_.end()) {
    ThreadsModel::set_last_error(ERROR_FILE_NOT_FOUND);
    return std::nullopt;
  }
  return it->second;
}

BOOL ClipboardModel::IsClipboardFormatAvailable(const DesktopLock&, UINT format) const {
  return data_.contains(format) ? TRUE : FALSE;
}

UINT ClipboardModel::EnumClipboardFormats(const DesktopLock&, UINT previous) const {
  if (previous == 0) return order_.empty() ? 0 : order_.front();
  auto it = std::find(order_.begin(), order_.end(), previous);
  if (it == order_.end() || ++it == order_.end()) {
    ThreadsModel::set_last_error(ERROR_SUCCESS);  // the end of the list, not a failure
    return 0;
  }
  return *it;
}

UINT ClipboardModel::RegisterClipboardFormatW(const DesktopLock&, const std::u16string& name) {
  auto [it, fresh] = registered_.emplace(fold_case(name), 0);
  if (fresh) it->second = next_format_++;
  return it->second;
}

DWORD ClipboardModel::GetClipboardSequenceNumber(const DesktopLock&) const { return sequence_; }

HWND ClipboardModel::GetOpenClipboardWindow(const DesktopLock&) const { return owner_window_; }

void ClipboardModel::hold_for_other_program(const DesktopLock&) { ++other_program_holds_; }

void ClipboardModel::release_from_other_program(const DesktopLock&) {
  if (other_program_holds_ > 0) --other_program_holds_;
}

}  // namespace ruva::win32::sim
