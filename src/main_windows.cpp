// Composition root of the Windows build: the real Windows interface under the services, and the
// headless framework backend for windows and pages, since no web view runs on the machines this
// build is made and tested on, with the desktop's real tray icon, notifications and open dialog.
// A test plays the pages through the driver channel (RUVA_TEST_DRIVER=tcp:127.0.0.1:<port>), once
// it proved the key RUVA_TEST_DRIVER_KEY gave the program.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "fw/headless/test_driver.hpp"
#include "fw/instance/instance_client.hpp"
#include "fw/restart/restart.hpp"
#include "fw/test_driver/driver_key.hpp"
#include "fw/windows/desktop_backend.hpp"
#include "platform/shell_open.hpp"
#include "win32/windows/windows_api.hpp"

namespace ruva {
namespace {

void install_windows() {
  static win32::windows::WindowsApi api;
  win32::install_api(&api);
}

// The driver channel's key, taken from the environment before any thread could read it.
std::optional<std::string> test_driver_key;

std::unique_ptr<fw::Backend> make_backend() {
  auto backend = std::make_unique<fw::windows::DesktopBackend>(/*exit_on_termination_signals=*/true,
                                                               [] { fw::start_again(test_driver_key); });
  if (const char* driver = std::getenv("RUVA_TEST_DRIVER"); driver && *driver)
    if (auto connected = fw::headless::connect_test_driver(*backend, driver, test_driver_key); !connected)
      std::fprintf(stderr, "warning: %s\n", connected.error().c_str());
  return backend;
}

}  // namespace
}  // namespace ruva

int main(int argc, char** argv) {
  using namespace ruva;
  test_driver_key = fw::take_test_driver_key();
  app::run(app::RunOptions{
      .install_platform = install_windows,
      .make_backend = make_backend,
      .make_context = app::generated_context,
      .install_update = platform::start_update_installer,
      .launch_args = fw::launch_arguments(argc, argv),
  });
}
