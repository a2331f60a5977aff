// Composition root: picks the framework backend and the operating-system interface.
#include <csignal>
#include <memory>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "fw/fake/fake_backend.hpp"
#include "win32/sim/simwin.hpp"

int main() {
  // Termination signals are taken by one watcher thread; every later thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  static win32::sim::SimWin desktop;
  win32::install_api(&desktop);

  app::run(app::RunOptions{
      .make_backend = [] { return std::make_unique<fw::fake::FakeBackend>(/*exit_on_termination_signals=*/true); },
      .make_context = app::generated_context,
  });
}
