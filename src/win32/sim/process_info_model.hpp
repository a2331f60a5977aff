#pragma once
// What the system knows about processes: each one's executable path, whether its token is
// elevated (or cannot be read), whether it still runs; and the process and token handles the
// program opened on them, so that a test sees every one closed again.
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "win32/process_info.hpp"
#include "win32/sim/desktop_lock.hpp"

namespace ruva::win32::sim {

enum class Elevation { No, Yes, Unreadable };

struct ProcessSpec {
  std::u16string image_path;
  Elevation elevation = Elevation::No;
  bool alive = true;
};

class ProcessInfoModel {
 public:
  // A process of another program (or, with our own id, ours: its elevation is our own).
  void set_process(const DesktopLock&, DWORD process_id, ProcessSpec spec);
  std::optional<ProcessSpec> process(const DesktopLock&, DWORD process_id) const;
  // Whether Windows keeps a process of ours with `own` elevation from sending input to (or
  // attaching to) process `target`: the target runs elevated and we do not.
  bool shields(const DesktopLock&, DWORD own, DWORD target) const;

  HANDLE OpenProcess(const DesktopLock&, DWORD access, DWORD process_id);
  BOOL QueryFullProcessImageNameW(const DesktopLock&, HANDLE process, DWORD flags, std::u16string& name, DWORD* size);
  BOOL OpenProcessToken(const DesktopLock&, HANDLE process, DWORD access, HANDLE* token);
  BOOL GetTokenInformation(const DesktopLock&, HANDLE token, TOKEN_INFORMATION_CLASS information_class,
                           void* information, DWORD length, DWORD* return_length);
  // Closes a process or token handle; false (nothing done) for any other handle.
  bool close(const DesktopLock&, HANDLE handle);
  std::size_t open_handles(const DesktopLock&) const { return handles_.size(); }

 private:
  struct Opened {
    DWORD process_id;
    bool token;
    DWORD access;
  };
  const Opened* opened(HANDLE handle, bool token) const;

  std::map<DWORD, ProcessSpec> processes_;
  std::map<HANDLE, Opened> handles_;
  HANDLE next_handle_ = 0x6000'0004;  // apart from the spawn model's 0x70000000 range
};

}  // namespace ruva::win32::sim
