#pragma once
// What SimWin takes from the real system it runs on for its child processes: real processes on
// real pipes (POSIX: descriptors and process ids; Windows: handles), this process's own file and
// id, and a folder of its own for the stand-in's control file.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "win32/types.hpp"

namespace ruva::win32::sim::host {

// A pipe end of the real system (a descriptor, or a HANDLE's value).
using PipeEnd = std::intptr_t;
inline constexpr PipeEnd kNoPipe = -1;

// A child process of the real system.
struct Child {
  std::intptr_t handle = -1;  // the process id on POSIX, the process HANDLE on Windows
  DWORD id = 0;
};

struct ChildStart {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  std::string variable_name;      // one variable set for the child beside the environment
  std::string variable_value;
  bool input_pipe = false;   // otherwise the child's input is empty
  bool output_pipe = false;  // otherwise the child's output goes nowhere; its errors always do
};

struct StartedChild {
  Child child;
  PipeEnd input = kNoPipe;  // our ends
  PipeEnd output = kNoPipe;
};

enum class StartFailure { NoPipe, NotStarted };

std::expected<StartedChild, StartFailure> start_child(const ChildStart& start);
// Ends the child and waits for it.
void kill_child(const Child& child);
// Waits for the child to end and lets go of it.
void wait_child(const Child& child);

// A second end for one blocking call outside the desktop's lock; kNoPipe when `end` is not open.
PipeEnd duplicate(PipeEnd end);
void close(PipeEnd end);

enum class PipeStatus { Ok, OtherEndGone, Failed };
struct Transfer {
  std::size_t bytes = 0;
  PipeStatus status = PipeStatus::Ok;
};
// One read of at most `size` bytes (waits for at least one); OtherEndGone once the writer is
// gone and nothing is left.
Transfer read(PipeEnd end, void* buffer, std::size_t size);
// Writes everything; OtherEndGone when the reader is gone.
Transfer write(PipeEnd end, const void* buffer, std::size_t size);

// A new, empty folder of ours in the temporary folder; empty when none could be made.
std::filesystem::path make_temp_folder(const std::string& prefix);
std::u16string own_executable();
DWORD own_process_id();

}  // namespace ruva::win32::sim::host
