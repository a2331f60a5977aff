#include "win32/sim/threads_model.hpp"

#include <unistd.h>

namespace ruva::win32::sim {

namespace {
thread_local DWORD last_error_of_thread = 0;
}

ThreadsModel::ThreadsModel() : own_pid_(static_cast<DWORD>(::getpid())) {}

DWORD ThreadsModel::current_thread_id(const DesktopLock&) {
  auto [it, fresh] = ids_.emplace(std::this_thread::get_id(), 0);
  if (fresh) it->second = next_thread_id_++;
  return it->second;
}

DWORD ThreadsModel::new_thread_id(const DesktopLock&) { return next_thread_id_++; }

DWORD ThreadsModel::last_error() { return last_error_of_thread; }
void ThreadsModel::set_last_error(DWORD code) { last_error_of_thread = code; }

}  // namespace ruva::win32::sim
