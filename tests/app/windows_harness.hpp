#pragma once
// The application as the window tests need it: AppState and the window opener registered, the
// default window icon in the context, the settings store in a folder of its own, and a
// simulated desktop whose foreground window the opener reads.
#include <functional>
#include <memory>

#include "app/commands/command_wiring.hpp"
#include "app/window_opener.hpp"
#include "core/app_state.hpp"
#include "core/window_actions.hpp"
#include "fw/config/store.hpp"
#include "fw/fake_app.hpp"
#include "input/keyboard_hook.hpp"
#include "system/temp_folder.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"

namespace testing_support {

inline ruva::fw::Context context_with_window_icon() {
  auto context = context_with_main_window();
  context.default_window_icon_rgba.assign(32 * 32 * 4, 0x7f);
  return context;
}

struct WindowsHarnessOptions {
  bool settings_store = true;
  bool window_icon = true;
  // Further registrations (components) and the process's arguments.
  std::function<void(ruva::fw::Builder&)> prepare;
};

inline ruva::fw::Context harness_context(bool window_icon) {
  auto context = window_icon ? context_with_window_icon() : context_with_main_window();
  context.deep_link_schemes = {"ruvadi"};
  return context;
}

struct WindowsHarness {
  using Options = WindowsHarnessOptions;
  explicit WindowsHarness(Options options = {})
      : running(
            [&](ruva::fw::Builder& b) {
              b.manage(state, "AppState");
              ruva::app::register_window_opener(b);
              b.invoke_handler([table = ruva::app::build_command_table()](ruva::fw::App& a,
                                                                          ruva::fw::Invocation& call) {
                return table->handle(a, call);
              });
              if (options.settings_store)
                b.component(ruva::fw::store_component([this](ruva::fw::App&) { return folder.path(); }));
              if (options.prepare) options.prepare(b);
            },
            {}, harness_context(options.window_icon)) {
    // The program's first shortcut registration starts a detached PowerShell warm-up that sleeps on
    // the clock of the moment: a test's clock, gone before the warm-up ends.
    ruva::input::keyboard_hook_process().powershell_warm_up_started = true;
  }

  // The worker's channel with the test at its receiving end.
  ruva::util::Receiver<ruva::core::WindowAction> connect_worker() {
    auto [tx, rx] = ruva::util::channel<ruva::core::WindowAction>();
    sender = std::make_shared<ruva::core::WindowActionSender>(ruva::core::WindowActionSender{tx, nullptr});
    app().manage(sender);
    return std::move(rx);
  }

  // The hook's threads go before the application, which they reach into.
  ~WindowsHarness() { hook_process.end_threads(); }

  ruva::fw::App& app() { return running.app(); }
  ScriptedBackend& fake() { return running.fake(); }

  ruva::win32::sim::SimWin os;
  ruva::win32::ScopedApi use{os};
  // The keyboard hook's process state of this application: it goes after the application, whose
  // threads read it until they end (the hot keys' thread asks whether the hook is there).
  ruva::input::ScopedKeyboardHookProcess hook_process;
  TempFolder folder;
  std::shared_ptr<ruva::core::AppState> state = std::make_shared<ruva::core::AppState>();
  std::shared_ptr<ruva::core::WindowActionSender> sender;
  RunningApp running;
};

}  // namespace testing_support
