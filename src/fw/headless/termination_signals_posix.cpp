#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <utility>

#include "fw/headless/termination_signals.hpp"
#include "util/thread.hpp"

namespace ruva::fw::headless {

namespace {
// Some libraries start threads before main() can block the signals there, so the signals may
// land on any thread: a handler passes them through a pipe to the watcher instead.
int signal_pipe[2] = {-1, -1};
extern "C" void forward_termination_signal(int) {
  char byte = 1;
  [[maybe_unused]] auto n = write(signal_pipe[1], &byte, 1);
}
}  // namespace

void watch_termination_requests(std::function<void()> on_request) {
  if (signal_pipe[0] >= 0 || pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = forward_termination_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  util::spawn_detached("signal-watch", [on_request = std::move(on_request)] {
    // The program blocks these signals before its first thread, so that no other thread takes
    // them: this one must let them in, or a request would stay pending for ever.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    char byte = 0;
    while (read(signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    on_request();
  });
}

}  // namespace ruva::fw::headless
