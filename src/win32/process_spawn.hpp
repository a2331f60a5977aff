#pragma once
// Child processes the program starts itself, and the anonymous pipes to their standard input and
// output: the system folder, a CreateProcessW-shaped start, and ReadFile, WriteFile and
// CloseHandle on the pipe ends.
#include <cstdint>
#include <string>

#include "win32/types.hpp"

namespace ruva::win32 {

inline constexpr DWORD kCREATE_NO_WINDOW = 0x08000000;
// ReadFile on a pipe whose writing end is gone.
inline constexpr DWORD kERROR_BROKEN_PIPE = 109;
// WriteFile on a pipe whose reading end is gone.
inline constexpr DWORD kERROR_NO_DATA = 232;

// Where a child's standard stream goes.
enum class ChildStream {
  Pipe,  // a new anonymous pipe; the program gets the other end
  Null,  // the null device
};

struct ChildStdio {
  ChildStream input = ChildStream::Pipe;
  ChildStream output = ChildStream::Pipe;
  ChildStream error = ChildStream::Null;
};

// PROCESS_INFORMATION, and the program's ends of the child's pipes (0: no pipe was made).
struct ChildProcess {
  HANDLE process = 0;
  HANDLE thread = 0;
  DWORD process_id = 0;
  DWORD thread_id = 0;
  HANDLE input = 0;   // write end of the child's standard input
  HANDLE output = 0;  // read end of the child's standard output
};

class ProcessSpawn {
 public:
  virtual ~ProcessSpawn() = default;

  // The system folder ("C:\Windows\system32") in `buffer` and its length in UTF-16 units; 0 with
  // the last error on failure.
  virtual UINT GetSystemDirectoryW(std::u16string& buffer) = 0;
  // Starts `application_name` (with no name, the first word of `command_line`, searched for as
  // Windows searches) with the streams of `stdio`; the child's ends of its pipes are closed in
  // the program before this returns. FALSE with the last error when nothing started.
  virtual BOOL CreateProcessW(const std::u16string& application_name, const std::u16string& command_line,
                              DWORD creation_flags, const ChildStdio& stdio, ChildProcess* child) = 0;
  // Reads what the pipe has, at most `to_read` bytes, waiting for at least one; FALSE with
  // ERROR_BROKEN_PIPE once the writer is gone and nothing is left.
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read) = 0;
  // Writes all `to_write` bytes; FALSE with ERROR_NO_DATA when the reader is gone.
  virtual BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written) = 0;
  // Pipe ends and process and thread handles (the same call closes kernel events).
  virtual BOOL CloseHandle(HANDLE handle) = 0;
};

ProcessSpawn& process_spawn();

}  // namespace ruva::win32
