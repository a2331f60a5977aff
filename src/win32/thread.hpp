#pragma once
// The calling thread's last error and the ids of the current process and thread.
#include "win32/types.hpp"

namespace ruva::win32 {

class Thread {
 public:
  virtual ~Thread() = default;

  virtual DWORD GetLastError() = 0;
  virtual void SetLastError(DWORD code) = 0;
  virtual DWORD GetCurrentProcessId() = 0;
  virtual DWORD GetCurrentThreadId() = 0;
};

Thread& thread();

}  // namespace ruva::win32
