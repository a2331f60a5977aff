/*
 * Gives threads their simulated Win32 ids, keeps each real thread's last error and supplies system
 * message texts. Real and simulated threads draw their ids from one counter under the desktop
 * lock, so the two groups cannot share a number. The last error is thread-local and belongs to no
 * model instance, so its accessors are static and need no lock.
 */
#include "win32/sim/threads_model.hpp"

#include <type_traits>

#include "win32/sim/host_process.hpp"

namespace ruva::win32::sim {

namespace {
thread_local DWORD last_error_of_thread = 0;
// With no destructor to run, the variable stays usable while other thread-local objects are being
// destroyed at thread exit.
static_assert(std::is_trivially_destructible_v<decltype(last_error_of_thread)>);
}

ThreadsModel::ThreadsModel() : own_pid_(host::own_process_id()) {}

DWORD ThreadsModel::current_thread_id(const DesktopLock&) {
  // The insertion does nothing for a thread that already has an id, so only a fresh entry takes a
  // number. The first caller gets 1000, and the next new one 1001 unless new_thread_id was called
  // in between.
  auto [it, fresh] = ids_.emplace(std::this_thread::get_id(), 0);
  if (fresh) it->second = next_thread_id_++;
  return it->second;
}

DWORD ThreadsModel::new_thread_id(const DesktopLock&) { return next_thread_id_++; }

std::optional<std::u16string> ThreadsModel::system_message(DWORD code) {
  switch (code) {
    case 0: return u"The operation completed successfully.\r\n";
    case 2: return u"The system cannot find the file specified.\r\n";
    case 5: return u"Access is denied.\r\n";
    case 6: return u"The handle is invalid.\r\n";
    case 8: return u"Not enough memory resources are available to process this command.\r\n";
    case 87: return u"The parameter is incorrect.\r\n";
    case 122: return u"The data area passed to a system call is too small.\r\n";
    case 126: return u"The specified module could not be found.\r\n";
    case 127: return u"The specified procedure could not be found.\r\n";
    case 109: return u"The pipe has been ended.\r\n";
    case 232: return u"The pipe is being closed.\r\n";
    case 1400: return u"Invalid window handle.\r\n";
    case 1409: return u"Hot key is already registered.\r\n";
    case 1418: return u"Thread does not have a clipboard open.\r\n";
    case 1444: return u"Invalid thread identifier.\r\n";
    case 1461: return u"Invalid monitor handle.\r\n";
    case 0x80004002: return u"No such interface supported\r\n";
    case 0x80004003: return u"Invalid pointer\r\n";
    case 0x80004005: return u"Unspecified error\r\n";
    case 0x80040154: return u"Class not registered\r\n";
    case 0x800401F0: return u"CoInitialize has not been called.\r\n";
    // Win32 errors as HRESULTs (HRESULT_FROM_WIN32) have the Win32 error's text.
    case 0x80070005: return u"Access is denied.\r\n";
    // The low 16 bits carry the Win32 code: 0x80070057 ends in 0x57, which is 87, and 0x800705B5
    // ends in 0x5B5, which is 1461.
    case 0x80070006: return u"The handle is invalid.\r\n";
    case 0x80070008: return u"Not enough memory resources are available to process this command.\r\n";
    case 0x80070057: return u"The parameter is incorrect.\r\n";
    case 0x800705B5: return u"Invalid monitor handle.\r\n";
    default: return std::nullopt;
  }
}

std::u16string ThreadsModel::executable_path(const DesktopLock&) const {
  if (executable_path_) return *executable_path_;
  return host::own_executable();
}

DWORD ThreadsModel::last_error() { return last_error_of_thread; }
void ThreadsModel::set_last_error(DWORD code) { last_error_of_thread = code; }

}  // namespace ruva::win32::sim
