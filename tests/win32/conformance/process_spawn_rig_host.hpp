#pragma once
// The rigs' pipe of the test's own, on the system the test binary runs on: both rigs share it,
// since it stands outside the backend under test. Definitions, not declarations: each test
// binary has exactly one rig file that includes this.
#include "process_spawn_rig.hpp"

#ifdef _WIN32
#include "windows_rig.hpp"
#else
#include <poll.h>
#include <unistd.h>
#endif

namespace ruva::conformance::process_rig {

#ifdef _WIN32

InheritablePipe::InheritablePipe() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ::HANDLE read_end = nullptr, write_end = nullptr;
  if (::CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    read_ = reinterpret_cast<std::intptr_t>(read_end);
    write_ = reinterpret_cast<std::intptr_t>(write_end);
  }
}
InheritablePipe::~InheritablePipe() {
  close_writer();
  if (read_ != -1) ::CloseHandle(reinterpret_cast<::HANDLE>(read_));
}
void InheritablePipe::close_writer() {
  if (write_ != -1) ::CloseHandle(reinterpret_cast<::HANDLE>(write_));
  write_ = -1;
}
bool InheritablePipe::writer_open() const {
  // PeekNamedPipe does not wait; it fails with ERROR_BROKEN_PIPE once every writer is gone.
  ::DWORD available = 0;
  if (::PeekNamedPipe(reinterpret_cast<::HANDLE>(read_), nullptr, 0, nullptr, &available, nullptr)) return true;
  return ::GetLastError() != ERROR_BROKEN_PIPE;
}

#else

InheritablePipe::InheritablePipe() {
  int ends[2];
  // No close-on-exec: a child the host starts keeps these unless it is told which to keep.
  if (::pipe(ends) == 0) {
    read_ = ends[0];
    write_ = ends[1];
  }
}
InheritablePipe::~InheritablePipe() {
  close_writer();
  if (read_ != -1) ::close(static_cast<int>(read_));
}
void InheritablePipe::close_writer() {
  if (write_ != -1) ::close(static_cast<int>(write_));
  write_ = -1;
}
bool InheritablePipe::writer_open() const {
  pollfd poll_read{static_cast<int>(read_), POLLIN, 0};
  return ::poll(&poll_read, 1, 0) == 0 || !(poll_read.revents & POLLHUP);
}

#endif

}  // namespace ruva::conformance::process_rig
