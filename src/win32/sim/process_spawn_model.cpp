/*
 * Turns a process request into either a real child on the host or a Windows error. A caller first
 * gets a path from resolve and puts it in the record, and start then launches only what resolved
 * to the system PowerShell, logging the request either way. The handles start gives out are
 * invented numbers that two maps tie to the real pipe ends and to the child's id; duplicate_pipe,
 * owns and CloseHandle work from those maps. Settings reach the child through a control file in a
 * temporary folder, made on first need and removed by the destructor.
 */
#include "win32/sim/process_spawn_model.hpp"

#include <cstdlib>

#include "util/panic.hpp"
#include "util/utf.hpp"
#include "win32/sim/names.hpp"
#include "win32/sim/threads_model.hpp"

#ifndef RUVA_FAKE_POWERSHELL_PATH
#error "RUVA_FAKE_POWERSHELL_PATH names the stand-in program for PowerShell"
#endif

namespace ruva::win32::sim {

namespace {

std::u16string folder_of(const std::u16string& path) {
  auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

// The words of a command line as the child's C runtime splits them (quotes group, backslashes
// before a quote are not needed by the program's command lines and are kept as they are).
std::vector<std::string> split_command_line(const std::u16string& command_line) {
  // Quotes are dropped and only switch splitting off: `a "b c"` gives `a` and `b c`. An unclosed
  // quote runs to the end of the line.
  std::vector<std::string> words;
  std::u16string word;
  bool quoted = false;
  bool in_word = false;
  for (char16_t c : command_line) {
    if (c == u'"') {
      quoted = !quoted;
      // A quote begins a word even when nothing stands inside, so `""` yields an empty argument
      // instead of vanishing.
      in_word = true;
    } else if ((c == u' ' || c == u'\t') && !quoted) {
      if (in_word) words.push_back(util::utf16_to_utf8_lossy(word));
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(util::utf16_to_utf8_lossy(word));
  return words;
}

}  // namespace

// Children are killed by way of running_, not processes_: one whose handles were all closed is
// still listed there until ended() is called for it.
ProcessSpawnModel::~ProcessSpawnModel() {
  for (auto& [handle, end] : pipes_) host::close(end);
  for (auto& [id, child] : running_) host::kill_child(child);
  if (fixture_folder_) {
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(*fixture_folder_, ec);
  }
}

// planted_ holds folded paths, so the argument is folded before the lookup and letter case does
// not matter.
bool ProcessSpawnModel::exists(const std::u16string& path) const {
  auto folded = fold_case(path);
  return folded == fold_case(kSystemPowerShell) || planted_.contains(folded);
}

std::u16string ProcessSpawnModel::resolve(const DesktopLock&, const std::u16string& application_name,
                                          const std::u16string& command_line,
                                          const std::u16string& executable_path) const {
  // A given application name is final: it is neither searched for nor given ".exe", and the
  // command line is not consulted.
  if (!application_name.empty()) return exists(application_name) ? application_name : std::u16string();
  auto words = split_command_line(command_line);
  if (words.empty()) return {};
  std::u16string name = util::utf8_to_utf16(words.front()).value_or(u"");
  if (name.find(u'.') == std::u16string::npos) name += u".exe";
  // A name with a folder in it is tried as it stands, without the search below.
  if (name.find_first_of(u"\\/") != std::u16string::npos) return exists(name) ? name : std::u16string();
  // The folders Windows searches, PATH last (where PowerShell's own folder is).
  for (const std::u16string& folder : {folder_of(executable_path), current_directory_, std::u16string(kSystemDirectory),
                                       std::u16string(u"C:\\Windows"), folder_of(kSystemPowerShell)}) {
    std::u16string candidate = folder + u"\\" + name;
    // The first hit wins. Plain `powershell` normally reaches the last folder, but a
    // `powershell.exe` planted in an earlier one shadows it, and start then refuses the request
    // because the path differs.
    if (exists(candidate)) return candidate;
  }
  return {};
}

// Writes the current fixture as soon as the folder exists, so a child started before any
// set_fixture call still finds a control file.
const std::filesystem::path& ProcessSpawnModel::fixture_folder(const DesktopLock&) {
  if (!fixture_folder_) {
    auto folder = host::make_temp_folder("ruva-simwin-powershell-");
    if (folder.empty()) util::panic("SimWin cannot make a folder for the PowerShell control file");
    fixture_folder_ = folder;
    if (!write_powershell_fixture(*fixture_folder_, fixture_))
      util::panic("SimWin cannot write the PowerShell control file");
  }
  return *fixture_folder_;
}

BOOL ProcessSpawnModel::start(const DesktopLock& lock, SpawnRecord record, bool input_pipe, bool output_pipe,
                              ChildProcess* child) {
  // An empty path means that resolve found nothing; it takes the same failure route as a program
  // other than PowerShell.
  bool is_powershell = !record.resolved.empty() && fold_case(record.resolved) == fold_case(kSystemPowerShell);
  if (!is_powershell) {
    log_.push_back(std::move(record));
    ThreadsModel::set_last_error(kERROR_FILE_NOT_FOUND);
    return kFALSE;
  }
  const auto& folder = fixture_folder(lock);
  if (record.stdio.error == ChildStream::Pipe) util::panic("SimWin gives PowerShell no standard-error pipe");
  // The first word is the program's own name and is not passed on. The test for an empty list
  // keeps the start of the range from passing its end.
  std::vector<std::string> words = split_command_line(record.command_line);
  host::ChildStart request{RUVA_FAKE_POWERSHELL_PATH,
                           std::vector<std::string>(words.begin() + (words.empty() ? 0 : 1), words.end()),
                           kPowerShellFixtureDirVariable,
                           folder.string(),
                           record.stdio.input == ChildStream::Pipe && input_pipe,
                           record.stdio.output == ChildStream::Pipe && output_pipe};
  auto started = host::start_child(request);
  if (!started) {
    log_.push_back(std::move(record));
    // Failing to make a pipe is reported apart from failing to start the program, so the caller
    // can tell the two by the last error.
    ThreadsModel::set_last_error(started.error() == host::StartFailure::NoPipe ? kERROR_NOT_ENOUGH_QUOTA
                                                                                : kERROR_FILE_NOT_FOUND);
    return kFALSE;
  }

  // Set before the record is moved into the log; afterwards `record` no longer holds the request.
  record.started = true;
  log_.push_back(std::move(record));
  DWORD id = started->child.id;
  running_[id] = started->child;
  *child = ChildProcess{};
  // Handles advance in steps of 4. The first start with both pipes gives process 0x70000000,
  // thread 0x70000004, input 0x70000008 and output 0x7000000C, and leaves 0x70000010 for the next;
  // a pipe that was not made uses up no number.
  child->process = next_handle_;
  child->thread = next_handle_ + 4;
  next_handle_ += 8;
  // Both handles lead to the same child, yet each is an entry of its own and must be closed
  // separately.
  processes_[child->process] = id;
  processes_[child->thread] = id;
  child->process_id = id;
  child->thread_id = id;
  if (started->input != host::kNoPipe) {
    child->input = next_handle_;
    pipes_[next_handle_] = started->input;
    next_handle_ += 4;
  }
  if (started->output != host::kNoPipe) {
    child->output = next_handle_;
    pipes_[next_handle_] = started->output;
    next_handle_ += 4;
  }
  return kTRUE;
}

// An unknown handle and a failed duplication look the same to the caller.
host::PipeEnd ProcessSpawnModel::duplicate_pipe(const DesktopLock&, HANDLE handle) const {
  auto it = pipes_.find(handle);
  auto end = it == pipes_.end() ? host::kNoPipe : host::duplicate(it->second);
  if (end == host::kNoPipe) ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
  return end;
}

bool ProcessSpawnModel::owns(const DesktopLock&, HANDLE handle) const {
  return pipes_.contains(handle) || processes_.contains(handle);
}

// Closing a pipe handle closes the real end, while a process or thread handle is merely forgotten:
// the child runs on and stays in running_. A second close of the same handle fails.
BOOL ProcessSpawnModel::CloseHandle(const DesktopLock&, HANDLE handle) {
  if (auto it = pipes_.find(handle); it != pipes_.end()) {
    host::close(it->second);
    pipes_.erase(it);
    return kTRUE;
  }
  if (processes_.erase(handle)) return kTRUE;
  ThreadsModel::set_last_error(kERROR_INVALID_HANDLE);
  return kFALSE;
}

void ProcessSpawnModel::plant_file(const DesktopLock&, const std::u16string& path) { planted_.insert(fold_case(path)); }

void ProcessSpawnModel::set_current_directory(const DesktopLock&, std::u16string path) {
  current_directory_ = std::move(path);
}

void ProcessSpawnModel::set_fixture(const DesktopLock& lock, PowerShellFixture fixture) {
  // The selection is carried over before fixture_ is overwritten, which would otherwise lose it.
  fixture.selection = std::move(fixture_.selection);
  fixture_ = std::move(fixture);
  if (!write_powershell_fixture(fixture_folder(lock), fixture_))
    util::panic("SimWin cannot write the PowerShell control file");
}

void ProcessSpawnModel::set_explorer_selection(const DesktopLock& lock, std::vector<std::string> paths) {
  // An unchanged selection leaves the control file untouched, so repeated calls cost no write.
  if (paths == fixture_.selection) return;
  fixture_.selection = std::move(paths);
  if (!write_powershell_fixture(fixture_folder(lock), fixture_))
    util::panic("SimWin cannot write the PowerShell control file");
}

// Not const, because asking before anything has started creates the folder.
std::vector<std::string> ProcessSpawnModel::requests(const DesktopLock& lock) {
  return read_powershell_requests(fixture_folder(lock));
}

std::vector<host::Child> ProcessSpawnModel::running(const DesktopLock&) const {
  std::vector<host::Child> children;
  for (const auto& [id, child] : running_) children.push_back(child);
  return children;
}

// Call this only once the child has really ended: the destructor no longer kills a child removed
// here. Its open handles stay valid until closed.
void ProcessSpawnModel::ended(const DesktopLock&, DWORD id) { running_.erase(id); }

}  // namespace ruva::win32::sim
