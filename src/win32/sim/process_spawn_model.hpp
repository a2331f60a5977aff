#pragma once
// Child processes and their pipes. Only the system's PowerShell starts, and it starts for real:
// a child process of the test (fake_powershell) on real pipes, so blocking reads, a child that
// ends and a reader that is gone behave as they do on Windows. Any other program is not found.
// The child's behaviour and the Explorer selection it reports are kept in a control file.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "win32/process_spawn.hpp"
#include "win32/sim/desktop_lock.hpp"
#include "win32/sim/host_process.hpp"
#include "win32/sim/powershell_fixture.hpp"

namespace ruva::win32::sim {

inline constexpr const char16_t* kSystemDirectory = u"C:\\Windows\\system32";
inline constexpr const char16_t* kSystemPowerShell = u"C:\\Windows\\system32\\WindowsPowerShell\\v1.0\\powershell.exe";

// One CreateProcessW call as the program made it, and the file Windows would have run for it
// (empty when none was found).
struct SpawnRecord {
  std::u16string application_name;
  std::u16string command_line;
  DWORD creation_flags = 0;
  ChildStdio stdio;
  std::u16string resolved;
  bool started = false;
};

class ProcessSpawnModel {
 public:
  ProcessSpawnModel() = default;
  // Ends the children still running, as they end when the machine goes away.
  ~ProcessSpawnModel();
  ProcessSpawnModel(const ProcessSpawnModel&) = delete;
  ProcessSpawnModel& operator=(const ProcessSpawnModel&) = delete;

  // The program Windows runs for a CreateProcessW call: the application name as given, or the
  // first word of the command line searched in the executable's folder, the current folder, the
  // system folder, the Windows folder and PATH, which holds PowerShell's folder (".exe" added to
  // a name without extension).
  std::u16string resolve(const DesktopLock&, const std::u16string& application_name,
                         const std::u16string& command_line, const std::u16string& executable_path) const;
  // Starts the stand-in for `record` (already resolved); FALSE with the last error when nothing
  // started. `input_pipe` / `output_pipe`: whether those pipes could be made.
  BOOL start(const DesktopLock&, SpawnRecord record, bool input_pipe, bool output_pipe, ChildProcess* child);

  // A duplicate of the pipe end for one blocking call outside the lock (the caller closes it), or
  // host::kNoPipe with ERROR_INVALID_HANDLE as last error.
  host::PipeEnd duplicate_pipe(const DesktopLock&, HANDLE handle) const;
  bool owns(const DesktopLock&, HANDLE handle) const;
  BOOL CloseHandle(const DesktopLock&, HANDLE handle);

  // ---- scenario ----
  void plant_file(const DesktopLock&, const std::u16string& path);
  // A planted file, or the system's PowerShell.
  bool file_exists(const DesktopLock&, const std::u16string& path) const { return exists(path); }
  void set_current_directory(const DesktopLock&, std::u16string path);
  // The fixture's selection is not taken from `fixture`: it is the one set below.
  void set_fixture(const DesktopLock&, PowerShellFixture fixture);
  // What the Explorer-selection script prints from now on (SimWin passes its shell views').
  void set_explorer_selection(const DesktopLock&, std::vector<std::string> paths);
  const PowerShellFixture& fixture(const DesktopLock&) const { return fixture_; }
  std::vector<SpawnRecord> log(const DesktopLock&) const { return log_; }
  std::vector<std::string> requests(const DesktopLock&);
  // Children started and not yet seen to end.
  std::vector<host::Child> running(const DesktopLock&) const;
  // Records that the child `id` ended (waited for outside the lock).
  void ended(const DesktopLock&, DWORD id);
  std::size_t open_handles(const DesktopLock&) const { return pipes_.size() + processes_.size(); }

 private:
  const std::filesystem::path& fixture_folder(const DesktopLock&);
  bool exists(const std::u16string& path) const;

  std::set<std::u16string> planted_;  // folded
  std::u16string current_directory_ = u"C:\\Users\\user\\Documents";
  PowerShellFixture fixture_;
  std::optional<std::filesystem::path> fixture_folder_;
  std::vector<SpawnRecord> log_;
  std::map<HANDLE, host::PipeEnd> pipes_;  // pipe end -> the real one
  std::map<HANDLE, DWORD> processes_;      // process and thread handles -> child
  std::map<DWORD, host::Child> running_;
  HANDLE next_handle_ = 0x70000000;
};

}  // namespace ruva::win32::sim
