// Composition root: picks the framework backend and the operating-system interface.
// RUVA_BACKEND=fake runs headless (no windows); the default is real windows.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "fw/fake/fake_backend.hpp"
#include "fw/gtk/embedded_pages.hpp"
#include "fw/gtk/gtk_backend.hpp"
#include "win32/sim/simwin.hpp"

namespace {
std::unique_ptr<fw::Backend> make_backend() {
  const char* choice = std::getenv("RUVA_BACKEND");
  if (choice && std::string_view(choice) == "fake")
    return std::make_unique<fw::fake::FakeBackend>(/*exit_on_termination_signals=*/true);
  auto backend = fw::gtk::GtkBackend::create(fw::gtk::GtkOptions{.assets = fw::gtk::embedded_page});
  if (!backend) {
    std::fprintf(stderr, "error: %s (set RUVA_BACKEND=fake to run without windows)\n", backend.error().c_str());
    std::exit(1);
  }
  return std::move(*backend);
}
}  // namespace

int main() {
  // Termination signals are taken by one watcher thread; every later thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  static win32::sim::SimWin desktop;
  desktop.add_standard_user_settings();
  win32::install_api(&desktop);

  app::run(app::RunOptions{
      .make_backend = make_backend,
      .make_context = app::generated_context,
  });
}
