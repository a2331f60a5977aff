// Composition root: picks the framework backend and the operating-system interface.
// RUVA_BACKEND=fake runs headless (no windows); the default is real windows.
#include <malloc.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "app/window_events.hpp"
#include "credentials/build_constants.hpp"
#include "fw/headless/headless_backend.hpp"
#include "fw/headless/test_driver.hpp"
#include "fw/gtk/embedded_pages.hpp"
#include "fw/gtk/gtk_backend.hpp"
#include "fw/instance/instance_client.hpp"
#include "fw/restart/restart.hpp"
#include "fw/test_driver/driver_key.hpp"
#include "platform/shell_open.hpp"
#include "util/thread.hpp"
#include "util/utf.hpp"
#include "win32/sim/host_opener.hpp"
#include "win32/sim/simwin.hpp"

extern char** environ;

namespace ruva {
namespace {
// Links and folders the simulated shell opens go to the host desktop's opener, started by its
// full path, as every system tool, so no folder on the PATH can put another program in its place.
// Its exit status is the shell call's answer (no program for a mail link is the caller's failure).
// Trying every program it knows can take it many seconds; one still busy after a minute runs the
// program it chose in the foreground, so the link was taken. The commands that open links wait on
// the blocking pool, never on the event loop.
std::intptr_t open_on_host(const std::u16string& target) {
  return win32::sim::host::open_with_host_opener("/usr/bin/xdg-open", util::utf16_to_utf8_lossy(target),
                                                 std::chrono::seconds(60));
}

// The simulated credential vault lives in the roaming data folder (owner-only), so stored keys
// survive a restart as they do in the Windows credential manager.
void keep_credentials_on_disk(win32::sim::SimWin& desktop) {
  std::u16string roaming;
  if (desktop.SHGetKnownFolderPath(win32::KnownFolder::RoamingAppData, &roaming) != win32::kS_OK) return;
  auto path = std::filesystem::path(util::utf16_to_utf8_lossy(roaming)) / std::string(credentials::CREDENTIAL_SERVICE) /
              "credential-vault.json";
  if (auto kept = desktop.keep_credentials_in(path); !kept)
    std::fprintf(stderr, "warning: %s; stored keys are unavailable for this run\n", kept.error().c_str());
}

// The simulated desktop the services run against: the user's settings, one display, the host's
// opener for links and the credential vault on disk.
void install_simulated_desktop() {
  static win32::sim::SimWin desktop;
  desktop.add_standard_user_settings();
  // One display, so the program's own screenshot overlays have a screen to freeze.
  desktop.add_monitor({});
  desktop.fill_screen(0, 0, 1920, 1080, {.b = 0x5a, .g = 0x3c, .r = 0x2b, .a = 0xff});
  desktop.set_shell_open_handler(open_on_host);
  // Started through the launcher, the program's file is the launcher's: the one the user starts,
  // and the one start with the system must name.
  if (const char* launcher = std::getenv("RUVA_LAUNCHER"); launcher && *launcher)
    if (auto path = util::utf8_to_utf16(launcher)) desktop.set_executable_path(std::move(*path));
  keep_credentials_on_disk(desktop);
  win32::install_api(&desktop);
}

// The driver channel's key, taken from the environment before any thread could read it.
std::optional<std::string> test_driver_key;

std::unique_ptr<fw::Backend> make_backend() {
  const char* choice = std::getenv("RUVA_BACKEND");
  // The journey tests drive the real program through a channel of their own.
  const char* driver = std::getenv("RUVA_TEST_DRIVER");
  if (choice && std::string_view(choice) == "fake") {
    auto backend = std::make_unique<fw::headless::HeadlessBackend>(/*exit_on_termination_signals=*/true,
                                                                   [] { fw::start_again(test_driver_key); });
    // Headless, a test plays the pages.
    if (driver && *driver)
      if (auto connected = fw::headless::connect_test_driver(*backend, driver, test_driver_key); !connected)
        std::fprintf(stderr, "warning: %s\n", connected.error().c_str());
    return backend;
  }
  auto backend = fw::gtk::GtkBackend::create(fw::gtk::GtkOptions{
      .assets = fw::gtk::embedded_page,
      .on_page_lost = app::on_page_lost,
      .test_driver_socket = driver ? driver : "",
      .test_driver_key = test_driver_key});
  if (!backend) {
    std::fprintf(stderr, "error: %s (set RUVA_BACKEND=fake to run without windows)\n", backend.error().c_str());
    std::exit(1);
  }
  return std::move(*backend);
}
}  // namespace
}  // namespace ruva

int main(int argc, char** argv) {
  using namespace ruva;
  test_driver_key = fw::take_test_driver_key();
  // The back-end's many threads would each get a malloc arena of their own, and after one large
  // buffer (a long answer) glibc raises its mmap threshold, so the next ones come from the arenas
  // and stay with the process when freed. Two arenas and a fixed threshold give a long answer's
  // memory back to the system once it is freed.
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  // Termination signals are taken by one watcher thread; every later thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  app::run(app::RunOptions{
      .install_platform = install_simulated_desktop,
      .make_backend = make_backend,
      .make_context = app::generated_context,
      // Update packages go to the shell as installer programs.
      .install_update = platform::start_update_installer,
      .launch_args = fw::launch_arguments(argc, argv),
  });
}
