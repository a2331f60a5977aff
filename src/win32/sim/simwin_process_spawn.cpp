// SimWin's child-process area: the operations and scenario controls over ProcessSpawnModel.
#include "util/utf.hpp"
#include "win32/sim/host_process.hpp"
#include "win32/sim/simwin.hpp"

namespace ruva::win32::sim {

// Runs child processes for the simulated system: the process model keeps the records and handles,
// while the host functions do the real killing, waiting and pipe traffic. CreateProcessW resolves
// and starts a child under the desktop lock, then wakes threads blocked in wait_for_spawns.
// ReadFile and WriteFile duplicate the pipe end under the lock and do the transfer without it,
// since a transfer can block. The controls that end or await children likewise work on a snapshot,
// and report each child back to the model afterwards.
void SimWin::plant_file(const std::u16string& path) {
  DesktopLock lock(desktop_);
  desktop_.processes.plant_file(lock, path);
}

void SimWin::set_current_directory(std::u16string path) {
  DesktopLock lock(desktop_);
  desktop_.processes.set_current_directory(lock, std::move(path));
}

void SimWin::set_powershell(PowerShellFixture fixture) {
  DesktopLock lock(desktop_);
  desktop_.processes.set_fixture(lock, std::move(fixture));
}

std::vector<SpawnRecord> SimWin::spawn_log() const {
  DesktopLock lock(desktop_);
  return desktop_.processes.log(lock);
}

void SimWin::wait_for_spawns(std::size_t n) const {
  DesktopLock lock(desktop_);
  // The condition is checked again after the notify_all in CreateProcessW. There is no timeout, so
  // the caller blocks until the log holds at least n records.
  lock.wait([&] { return desktop_.processes.log(lock).size() >= n; });
}

std::vector<std::string> SimWin::powershell_requests() const {
  DesktopLock lock(desktop_);
  return const_cast<ProcessSpawnModel&>(desktop_.processes).requests(lock);
}

void SimWin::kill_children() {
  std::vector<host::Child> children;
  {
    DesktopLock lock(desktop_);
    children = desktop_.processes.running(lock);
  }
  // The host call runs unlocked and the lock is taken again for each child, so the model records
  // the end only after the kill call has returned.
  for (const auto& child : children) {
    host::kill_child(child);
    DesktopLock lock(desktop_);
    desktop_.processes.ended(lock, child.id);
  }
}

void SimWin::wait_children_exited() {
  std::vector<host::Child> children;
  {
    DesktopLock lock(desktop_);
    children = desktop_.processes.running(lock);
  }
  for (const auto& child : children) {
    // This can block for as long as the child runs. Holding the lock here would stop other threads
    // in ReadFile or WriteFile, and the child may be waiting for just that traffic. Children
    // started after the snapshot are not waited for.
    host::wait_child(child);
    DesktopLock lock(desktop_);
    desktop_.processes.ended(lock, child.id);
  }
}

std::size_t SimWin::open_child_handles() const {
  DesktopLock lock(desktop_);
  return desktop_.processes.open_handles(lock);
}

UINT SimWin::GetSystemDirectoryW(std::u16string& buffer) {
  if (auto failed = injected(Op::GetSystemDirectoryW, UINT{0})) return *failed;
  buffer = kSystemDirectory;
  // The length is in UTF-16 units and leaves out the terminator.
  return static_cast<UINT>(buffer.size());
}

BOOL SimWin::CreateProcessW(const std::u16string& application_name, const std::u16string& command_line,
                            DWORD creation_flags, const ChildStdio& stdio, ChildProcess* child) {
  if (auto failed = injected(Op::CreateProcessW, kFALSE)) return *failed;
  // A pipe that cannot be made leaves the child without it (the start itself goes on).
  bool input_pipe = stdio.input != ChildStream::Pipe || !injected(Op::CreatePipe, kFALSE, u"stdin");
  // The injection is asked only when the stream is a pipe, so a stream of another kind leaves the
  // flag true. The target name lets stdin and stdout fail separately.
  bool output_pipe = stdio.output != ChildStream::Pipe || !injected(Op::CreatePipe, kFALSE, u"stdout");
  DesktopLock lock(desktop_);
  SpawnRecord record{application_name, command_line, creation_flags, stdio};
  record.resolved =
      desktop_.processes.resolve(lock, application_name, command_line, desktop_.threads.executable_path(lock));
  // The record is moved away here, so its resolved path must be filled in before this call.
  BOOL started = desktop_.processes.start(lock, std::move(record), input_pipe, output_pipe, child);
  lock.notify_all();
  return started;
}

BOOL SimWin::ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read) {
  // Cleared first, so each failing return below reports zero bytes.
  if (read) *read = 0;
  if (auto failed = injected(Op::ReadFile, kFALSE)) return *failed;
  host::PipeEnd end;
  {
    DesktopLock lock(desktop_);
    // The duplicate belongs to this call: it stays open if another thread closes the handle during
    // the read, and has to be closed below.
    end = desktop_.processes.duplicate_pipe(lock, file);
  }
  if (end == host::kNoPipe) return kFALSE;
  auto done = host::read(end, buffer, to_read);
  host::close(end);
  if (done.status != host::PipeStatus::Ok) {
    // Windows answers a drained pipe whose writer is gone with ERROR_BROKEN_PIPE, not 0 bytes.
    ThreadsModel::set_last_error(done.status == host::PipeStatus::OtherEndGone ? kERROR_BROKEN_PIPE
                                                                                : kERROR_INVALID_HANDLE);
    return kFALSE;
  }
  if (read) *read = static_cast<DWORD>(done.bytes);
  return kTRUE;
}

BOOL SimWin::WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written) {
  if (written) *written = 0;
  if (auto failed = injected(Op::WriteFile, kFALSE)) return *failed;
  host::PipeEnd end;
  {
    DesktopLock lock(desktop_);
    end = desktop_.processes.duplicate_pipe(lock, file);
    // PowerShell reads the shell as the request runs: the foreground Explorer's selection now.
    std::vector<std::string> selection;
    // The selection is stored before the write, so it is in place by the time the child can see
    // the request.
    for (const auto& path : desktop_.shell_views.window_paths(lock, desktop_.windows.GetForegroundWindow(lock)))
      selection.push_back(util::utf16_to_utf8_lossy(path));
    desktop_.processes.set_explorer_selection(lock, std::move(selection));
  }
  if (end == host::kNoPipe) return kFALSE;
  auto done = host::write(end, buffer, to_write);
  host::close(end);
  // Set before the status check, so a write that fails partway still reports the bytes that went
  // through.
  if (written) *written = static_cast<DWORD>(done.bytes);
  if (done.status != host::PipeStatus::Ok) {
    ThreadsModel::set_last_error(done.status == host::PipeStatus::OtherEndGone ? kERROR_NO_DATA
                                                                                : kERROR_INVALID_HANDLE);
    return kFALSE;
  }
  return kTRUE;
}

}  // namespace ruva::win32::sim
