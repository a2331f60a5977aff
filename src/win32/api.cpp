#include "win32/api.hpp"

#include <atomic>

#include "util/panic.hpp"

namespace ruva::win32 {

namespace {
std::atomic<Api*> installed{nullptr};
}

Api& api() {
  Api* a = installed.load(std::memory_order_acquire);
  if (!a) util::panic("no operating-system interface is installed");
  return *a;
}

void install_api(Api* a) { installed.store(a, std::memory_order_release); }

ScopedApi::ScopedApi(Api& a) : previous_(installed.exchange(&a)) {}
ScopedApi::~ScopedApi() { installed.store(previous_); }

Thread& thread() { return api(); }
WindowManager& window_manager() { return api(); }
Messages& messages() { return api(); }
Sync& sync() { return api(); }
Clipboard& clipboard() { return api(); }
SystemSettings& system_settings() { return api(); }
Shell& shell() { return api(); }
Environment& environment() { return api(); }
Registry& registry() { return api(); }
Credentials& credentials() { return api(); }
Input& input() { return api(); }
Hooks& hooks() { return api(); }
Hotkeys& hotkeys() { return api(); }
Taskbar& taskbar() { return api(); }
Sound& sound() { return api(); }
WinEvents& win_events() { return api(); }
ProcessInfo& process_info() { return api(); }
Monitors& monitors() { return api(); }
Gdi& gdi() { return api(); }
ProcessSpawn& process_spawn() { return api(); }
Com& com() { return api(); }
Uia& uia() { return api(); }
ShellViews& shell_views() { return api(); }

}  // namespace ruva::win32
