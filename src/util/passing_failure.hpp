#pragma once
// Whether a failure can pass by itself (a full disk, a busy or locked database, an I/O error), so
// that whoever answers a call that failed can tell "try again later" from "this will never be
// taken". A failure's text names its cause; this tells its kind. The place that sees the
// system's or the library's code notes it; the caller watches one call, on the thread it runs.
#include <system_error>

namespace ruva::util {

// Notes, on this thread, that the failure being reported can pass later.
void note_passing_failure();

// Whether a file operation's error can pass later: a full disk or quota, an I/O error, a read-only
// or busy medium, a locked file. Notes it when it can.
bool note_if_passing(const std::error_code& error);

// Watches this thread from its construction on.
class PassingFailureWatch {
 public:
  PassingFailureWatch();
  // Whether a failure that can pass was noted on this thread since the watch began.
  bool seen() const;

 private:
  unsigned long long start_;
};

}  // namespace ruva::util
