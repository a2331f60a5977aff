#pragma once
// The one simulated desktop behind SimWin: a model per area, all under one lock, because Windows
// behaviour crosses areas (a registry change signals a kernel event, a window's owner and the
// clipboard's owner are threads of the threads model, a fault plan counts calls of every area).
#include <condition_variable>
#include <mutex>

#include "win32/sim/apps/screenshot_tool.hpp"
#include "win32/sim/clipboard_model.hpp"
#include "win32/sim/com_model.hpp"
#include "win32/sim/credentials_model.hpp"
#include "win32/sim/desktop_lock.hpp"
#include "win32/sim/environment_model.hpp"
#include "win32/sim/faults_model.hpp"
#include "win32/sim/focus_model.hpp"
#include "win32/sim/gdi_model.hpp"
#include "win32/sim/hooks_model.hpp"
#include "win32/sim/hotkeys_model.hpp"
#include "win32/sim/input_model.hpp"
#include "win32/sim/messages_model.hpp"
#include "win32/sim/monitors_model.hpp"
#include "win32/sim/process_info_model.hpp"
#include "win32/sim/process_spawn_model.hpp"
#include "win32/sim/registry_model.hpp"
#include "win32/sim/shell_model.hpp"
#include "win32/sim/shell_views_model.hpp"
#include "win32/sim/sound_model.hpp"
#include "win32/sim/sync_model.hpp"
#include "win32/sim/system_settings_model.hpp"
#include "win32/sim/taskbar_model.hpp"
#include "win32/sim/threads_model.hpp"
#include "win32/sim/win_events_model.hpp"
#include "win32/sim/windows_model.hpp"

namespace ruva::win32::sim {

class Desktop {
 public:
  Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  ThreadsModel threads;
  WindowsModel windows;
  MessagesModel messages;
  SyncModel sync;
  ClipboardModel clipboard;
  SystemSettingsModel system_settings;
  ShellModel shell;
  EnvironmentModel environment{shell};
  SoundModel sound;
  RegistryModel registry{sync};
  CredentialsModel credentials;
  InputModel input;
  HooksModel hooks;
  HotkeysModel hotkeys;
  TaskbarModel taskbar;
  MonitorsModel monitors;
  GdiModel gdi{monitors};
  FaultsModel faults;
  WinEventsModel win_events;
  ProcessInfoModel process_info;
  FocusModel focus;
  ComModel com;
  ProcessSpawnModel processes;
  ShellViewsModel shell_views;
  apps::ScreenshotToolModel screenshot_tool;

 private:
  friend class DesktopLock;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};

}  // namespace ruva::win32::sim
