/*
 * Answers process and token queries from a table of process specs. OpenProcess yields a process
 * handle, OpenProcessToken turns that into a token handle, and GetTokenInformation reads the
 * elevation through it. Both kinds share one handle table, where each entry keeps its process id,
 * kind and requested access. Failing calls set the thread's last error.
 */
#include "win32/sim/process_info_model.hpp"

#include <cstring>

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

void ProcessInfoModel::set_process(const DesktopLock&, DWORD process_id, ProcessSpec spec) {
  processes_[process_id] = std::move(spec);
}

std::optional<ProcessSpec> ProcessInfoModel::process(const DesktopLock&, DWORD process_id) const {
  auto it = processes_.find(process_id);
  if (it == processes_.end()) return std::nullopt;
  return it->second;
}

// True only when the target is elevated and the caller is not known to be: an unlisted caller
// counts as not elevated, and an Unreadable target does not shield.
bool ProcessInfoModel::shields(const DesktopLock&, DWORD own, DWORD target) const {
  auto it = processes_.find(target);
  if (it == processes_.end() || it->second.elevation != Elevation::Yes) return false;
  auto self = processes_.find(own);
  return self == processes_.end() || self->second.elevation != Elevation::Yes;
}

// A handle of the wrong kind fails just like an unknown one.
const ProcessInfoModel::Opened* ProcessInfoModel::opened(HANDLE handle, bool token) const {
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.token != token) {
    ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

HANDLE ProcessInfoModel::OpenProcess(const DesktopLock&, DWORD access, DWORD process_id) {
  auto it = processes_.find(process_id);
  if (process_id == 0 || it == processes_.end() || !it->second.alive) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);  // what Windows answers for no such process
    return 0;
  }
  // Tokens draw from the same counter, so a number never stands for both kinds, and closed numbers
  // are not handed out again.
  HANDLE h = next_handle_;
  next_handle_ += 4;
  // The access is only stored here; the calls that use the handle check it.
  handles_[h] = Opened{process_id, false, access};
  return h;
}

BOOL ProcessInfoModel::QueryFullProcessImageNameW(const DesktopLock&, HANDLE process, DWORD flags,
                                                  std::u16string& name, DWORD* size) {
  const Opened* h = opened(process, false);
  if (!h) return kFALSE;
  if (size == nullptr || flags != 0 || !(h->access & kPROCESS_QUERY_LIMITED_INFORMATION)) {
    // A bad argument takes precedence over missing access in the reported error.
    ThreadsModel::set_last_error(size == nullptr || flags != 0 ? kERROR_INVALID_PARAMETER : kERROR_ACCESS_DENIED);
    return kFALSE;
  }
  // Looked up by id at each call, so a later set_process shows through handles already open.
  const std::u16string& path = processes_.at(h->process_id).image_path;
  // The size includes the terminator on entry but not on return: a path of 10 units needs 11 and
  // reports 10.
  if (path.size() + 1 > *size) {
    ThreadsModel::set_last_error(kERROR_INSUFFICIENT_BUFFER);
    return kFALSE;
  }
  name = path;
  *size = static_cast<DWORD>(path.size());
  return kTRUE;
}

BOOL ProcessInfoModel::OpenProcessToken(const DesktopLock&, HANDLE process, DWORD access, HANDLE* token) {
  const Opened* h = opened(process, false);
  if (!h) return kFALSE;
  if (processes_.at(h->process_id).elevation == Elevation::Unreadable) {
    ThreadsModel::set_last_error(kERROR_ACCESS_DENIED);
    return kFALSE;
  }
  HANDLE t = next_handle_;
  next_handle_ += 4;
  handles_[t] = Opened{h->process_id, true, access};
  *token = t;
  return kTRUE;
}

BOOL ProcessInfoModel::GetTokenInformation(const DesktopLock&, HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                                           void* information, DWORD length, DWORD* return_length) {
  const Opened* h = opened(token, true);
  if (!h) return kFALSE;
  if (information_class != TokenElevation || !(h->access & kTOKEN_QUERY)) {
    ThreadsModel::set_last_error(information_class != TokenElevation ? kERROR_INVALID_PARAMETER : kERROR_ACCESS_DENIED);
    return kFALSE;
  }
  // Written before the length check, so a caller can learn the needed size from a call that fails.
  if (return_length) *return_length = sizeof(TOKEN_ELEVATION);
  if (length < sizeof(TOKEN_ELEVATION) || information == nullptr) {
    ThreadsModel::set_last_error(kERROR_INSUFFICIENT_BUFFER);
    return kFALSE;
  }
  TOKEN_ELEVATION value{processes_.at(h->process_id).elevation == Elevation::Yes ? 1u : 0u};
  std::memcpy(information, &value, sizeof value);
  return kTRUE;
}

// Closes either kind; closing the same handle twice returns false the second time.
bool ProcessInfoModel::close(const DesktopLock&, HANDLE handle) { return handles_.erase(handle) != 0; }

}  // namespace ruva::win32::sim
