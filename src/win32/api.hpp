#pragma once
// The seam to the operating system, shaped like the Win32 calls the program makes: BOOL results
// with a thread's last error, status codes, HRESULTs, handles. The algorithms above it (retries,
// error texts, codes) are written once against it. Each area has its own header and accessor
// (`win32::clipboard()`, `win32::registry()`, ...); code that uses the OS includes only its areas.
// This header is for the composition root and tests: one object implements every area and is
// installed once (SimWin on Linux, or the Windows backend in windows/).
// What SimWin assumes of Windows, and what the conformance suites decided for each behaviour:
// windows_behaviours.md, beside this header.
#include "win32/clipboard.hpp"
#include "win32/com.hpp"
#include "win32/credentials.hpp"
#include "win32/environment.hpp"
#include "win32/gdi.hpp"
#include "win32/hooks.hpp"
#include "win32/hotkeys.hpp"
#include "win32/input.hpp"
#include "win32/messages.hpp"
#include "win32/monitors.hpp"
#include "win32/process_info.hpp"
#include "win32/process_spawn.hpp"
#include "win32/registry.hpp"
#include "win32/shell.hpp"
#include "win32/shell_views.hpp"
#include "win32/sound.hpp"
#include "win32/sync.hpp"
#include "win32/system_settings.hpp"
#include "win32/taskbar.hpp"
#include "win32/thread.hpp"
#include "win32/uia.hpp"
#include "win32/win_events.hpp"
#include "win32/window_manager.hpp"

namespace ruva::win32 {

class Api : public Thread,
            public WindowManager,
            public Messages,
            public Sync,
            public Clipboard,
            public SystemSettings,
            public Shell,
            public Environment,
            public Registry,
            public Credentials,
            public Input,
            public Hooks,
            public Hotkeys,
            public Taskbar,
            public Sound,
            public WinEvents,
            public ProcessInfo,
            public Monitors,
            public Gdi,
            public ProcessSpawn,
            public Com,
            public Uia,
            public ShellViews {
 public:
  // Sync and ProcessSpawn both close handles; one call closes any of them.
  using Sync::CloseHandle;
};

// The process's operating-system interface, installed by the composition root (or a test).
Api& api();
void install_api(Api* api);

class ScopedApi {
 public:
  explicit ScopedApi(Api& a);
  ~ScopedApi();
  ScopedApi(const ScopedApi&) = delete;
  ScopedApi& operator=(const ScopedApi&) = delete;

 private:
  Api* previous_;
};

}  // namespace ruva::win32
