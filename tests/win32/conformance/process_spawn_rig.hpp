#pragma once
// What the child-process suite needs beyond the seam: a program to start, a child's end as a
// crash ends it, and a pipe of the test's own that a careless start would hand to the child.
#include <cstdint>
#include <string>

#include "win32/process_spawn.hpp"

namespace ruva::conformance::process_rig {

// A program that reads statements on its standard input and answers on its standard output,
// as the program's PowerShell does: `Write-Output '<text>'` prints the text with CR LF, a
// request ends at `Write-Output '<<<PM_END>>>'`, and the program ends when its input closes.
struct Program {
  std::u16string application_name;
  std::u16string command_line;
};
Program answering_program();

// Ends the child at once, as a crash ends it, and waits until it is gone.
void end_child(const win32::ChildProcess &child);

// An anonymous pipe of the test's own, outside the seam, whose writing end children may inherit.
class InheritablePipe {
 public:
  InheritablePipe();
  ~InheritablePipe();
  InheritablePipe(const InheritablePipe &) = delete;
  InheritablePipe &operator=(const InheritablePipe &) = delete;

  // Closes the test's own writing end.
  void close_writer();
  // Whether a writing end is still open somewhere (once the test's is closed, only in a child);
  // answers at once.
  bool writer_open() const;

 private:
  std::intptr_t read_ = -1;
  std::intptr_t write_ = -1;
};

}  // namespace ruva::conformance::process_rig
