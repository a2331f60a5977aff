/*
 * Starts the assembled program on a scripted backend and a simulated Windows and checks how its
 * setup ran. Program's constructor prepares the desktop and the logger, lets a test inject faults,
 * then assembles the program and runs its loop until it is ready or has ended. Setup fills the
 * test's log and slot counters, and records go to a file that Program reads back. Each test does
 * this in a child process, so the verdict travels by exit code: Checks gathers failed checks and
 * ends the child, while a setup error is recognised by code 101 and its text on stderr.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "app/setup.hpp"
#include "core/app_state.hpp"
#include "support/scripted_backend.hpp"
#include "sessions/session_db.hpp"
#include "support/portable.hpp"
#include "support/program_desktop.hpp"
#include "system/diagnostics/logger.hpp"
#include "system/temp_folder.hpp"
#include "util/json.hpp"
#include "util/thread.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
namespace diagnostics = ruva::system::diagnostics;
using app::SetupLog;
using app::SetupStep;
using app::StepOutcome;

namespace {

constexpr auto Done = StepOutcome::Done;
constexpr auto Skipped = StepOutcome::Skipped;
constexpr auto Warned = StepOutcome::Warned;

// What the filled test slots saw.
struct SlotCalls {
  // Plain counters without a lock: tests read them after the Program constructor, which returns
  // once the loop has reported ready or ended.
  int tracking = 0, hook = 0, shortcuts = 0;
  std::vector<std::string> accelerators;
};

// Slots that count their calls and return the given results; the defaults stand for success with
// no shortcut occupied. The lambdas hold `calls` by reference, so it must outlive the program,
// while the two results are copied into them.
app::SetupSlots test_slots(SlotCalls& calls, util::Result<void> tracking = {},
                           util::Result<app::ShortcutRegistration> shortcuts = app::ShortcutRegistration{}) {
  app::SetupSlots slots;
  slots.start_foreground_tracking = [&calls, tracking](fw::App&) {
    ++calls.tracking;
    return tracking;
  };
  slots.start_keyboard_hook = [&calls](fw::App&) -> util::Result<void> {
    ++calls.hook;
    return {};
  };
  slots.register_shortcuts = [&calls, shortcuts](fw::App&, std::string_view capture, std::string_view resume,
                                                  std::string_view blank) {
    ++calls.shortcuts;
    // Copied into strings because the views need not stay valid after the call.
    calls.accelerators = {std::string(capture), std::string(resume), std::string(blank)};
    return shortcuts;
  };
  return slots;
}

// The whole program on the scripted backend with SimWin, in a child process (its logger, panic hook
// and watcher threads are process-wide). Records at info and above land in "records.ndjson".
class Program {
 public:
  using Prepare = std::function<void(win32::sim::SimWin&, testing_support::ScriptedBackend&)>;
  // `on_this_thread`: the loop runs here and ends once ready, so a failed setup or a panic in it
  // ends the process.
  Program(const std::filesystem::path& root, std::vector<std::string> args, app::SetupOptions options,
          const Prepare& prepare = {}, bool on_this_thread = false)
      : root_(root) {
    // The callback holds its own share of the promise, because the detached autostart thread may
    // call it when this Program is already gone. A promise takes one value, so one Program allows
    // one such call.
    options.autostart_done = [done = autostart_done_] { done->set_value(); };
    testing_support::prepare_program_desktop(os, root);
    // An installed program's path: the build's own may lie in a temporary folder, where start with
    // Windows refuses to register.
    os.set_executable_path(u"C:\\Program Files\\Ruva DI\\ruva-di.exe");
    records_ = std::make_shared<diagnostics::DiagnosticsLogger>(root / "records.ndjson");  // appends in place
    records_->enabled = true;
    records_->max_level = diagnostics::LogLevel::Info;
    // In the slot before the program is assembled, so that records written during setup already
    // find the logger whose file the tests read.
    diagnostics::logger_slot().init(records_);
    auto backend = std::make_unique<testing_support::ScriptedBackend>();
    // The builder takes ownership of the backend below; this plain pointer is how tests still
    // reach it afterwards and must not be deleted.
    fake = backend.get();
    // Runs after the desktop has its defaults, so a test can override them, and before the build,
    // so its faults are in place when the first setup step runs.
    if (prepare) prepare(os, *fake);
    fw::Builder builder(std::move(backend));
    builder.launch_args(std::move(args));
    app::assemble(builder, {}, std::move(options));
    app_ = std::move(*builder.build(app::generated_context()));
    // This path starts no thread: loop_ stays unjoinable, and stop() just returns the exit code
    // stored here.
    if (on_this_thread) {
      exit_code_ = app_->run_return([](fw::App& a, const fw::RunEvent& e) {
        if (e.kind == fw::RunEventKind::Ready) a.exit(0);
      });
      return;
    }
    // Shared between the constructor, which waits on the future, and the loop thread, which
    // fulfils the promise.
    auto ready = std::make_shared<std::promise<void>>();
    auto settled = ready->get_future();
    loop_ = std::thread([this, ready] {
      // Guards against a second set_value, which would throw. It is a local of the loop thread,
      // and the callback that refers to it runs inside run_return, so it stays alive long enough.
      bool told = false;
      exit_code_ = app_->run_return([&](fw::App&, const fw::RunEvent& e) {
        if (e.kind == fw::RunEventKind::Ready && !told) {
          told = true;
          ready->set_value();
        }
      });
      // A loop that ends without a ready event must still release the constructor, which would
      // otherwise wait forever.
      if (!told) ready->set_value();
    });
    settled.wait();
  }
  // Destroying a thread that is still joinable calls std::terminate, so the loop has to be joined
  // before the members go.
  ~Program() { (void)stop(); }

  // The loop's exit code (asks it to end first when it still runs).
  int stop() {
    // After the first call the thread is joined, so a repeated call, such as the destructor's
    // after a test's own, skips the exit request and returns the same code. The join also makes it
    // safe to read exit_code_, which the loop thread writes.
    if (loop_.joinable()) {
      app_->exit(0);
      loop_.join();
    }
    return exit_code_;
  }
  fw::App& app() { return *app_; }
  // Waits until the detached autostart default thread has written what it writes.
  void autostart_settled() { autostart_done_->get_future().wait(); }

  // Records other than the database's own "database opened".
  std::vector<util::Json> records() const {
    std::vector<util::Json> out;
    // The file is read anew on each call, so the result holds what was written up to now. Call
    // autostart_settled() first when records of that thread matter.
    for (const auto& line : testing_support::lines_of(testing_support::read_text(root_ / "records.ndjson"))) {
      auto record = *util::parse_json(line);
      if (record["module"] != "database") out.push_back(record);
    }
    return out;
  }

  // The order of the members matters: they are destroyed in reverse, so the app goes first, then
  // the scoped API, and the simulated system they rest on last.
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  testing_support::ScriptedBackend* fake = nullptr;

 private:
  std::filesystem::path root_;
  std::shared_ptr<std::promise<void>> autostart_done_ = std::make_shared<std::promise<void>>();
  std::shared_ptr<diagnostics::DiagnosticsLogger> records_;
  std::unique_ptr<fw::App> app_;
  std::thread loop_;
  // Stays -1 until run_return has delivered a code.
  int exit_code_ = -1;
};

// The process id keeps test runs in parallel processes apart. Within one process the same name
// gives the same path, which lets a test ask for it again when it cleans up.
std::filesystem::path child_root(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string("ruva-setup-") + name + "-" + std::to_string(::getpid()));
}

// Collects failed checks in a child process and ends it: code 0 when all held.
struct Checks {
  // One line per failed check. Checks go on after a failure, so a single run reports them
  // together.
  std::string failures;
  void operator()(bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  }
  // Ends the child at once: the program's detached threads would outlive its objects.
  [[noreturn]] void finish(const std::filesystem::path& root) {
    std::error_code ignored;
    // Errors are ignored because the program still runs and may hold files in the folder; a
    // leftover must not turn a passed test into a failed one.
    std::filesystem::remove_all(root, ignored);
    std::fputs(failures.c_str(), stderr);
    // _Exit runs no destructors and need not flush stdio buffers, so the failure text is pushed
    // out beforehand.
    std::fflush(nullptr);
    std::_Exit(failures.empty() ? 0 : 1);
  }
};

// Gives one text for a failure message, each step as its name, a colon and the outcome's number,
// so a wrong order and a wrong outcome both show.
std::string describe(const SetupLog& log) {
  std::string out;
  for (const auto& step : log) out += step.name + ":" + std::to_string(static_cast<int>(step.outcome)) + " ";
  return out;
}

TEST(Setup, ANormalStartRunsEveryStepInOrderAndTheSilentStepsLeaveNoRecord) {
  auto root = child_root("normal");
  // The block runs in a child process, where a failed gtest expectation would not reach the
  // parent. The exit code carries the result instead, and the empty pattern accepts whatever is on
  // stderr.
  EXPECT_EXIT(
      ([&] {
        Checks check;
        SetupLog log;
        SlotCalls calls;
        {
          // Silent steps that fail: the scheme key cannot be created, the fallback file is no JSON.
          testing_support::write_text(root / "roaming" / "app.ruvadi.desktop" / "credentials.fallback.json", "{");
          // Program refers to `calls` and `log` through the options, so both are declared outside
          // the inner block.
          Program program(root, {"ruva-di"}, {.slots = test_slots(calls), .log = &log},
                          [](win32::sim::SimWin& os, testing_support::ScriptedBackend&) {
                            os.faults().fail(win32::sim::Op::RegCreateKeyExW,
                                             {.code = 5, .target = u"Software\\Classes\\ruvadi"});
                          });
          // Sixteen entries, numbered from 0; the tests below rely on these positions, such as 9
          // for quit_flag and 15 for default_shortcuts. deep_links and credential_fallback count
          // as Done although their work fails here, and quit_flag is Skipped because --quit was
          // not passed.
          const SetupLog expected = {
              {"diagnostics", Done},         {"lifecycle_worker", Done}, {"registry_repair", Done},
              {"foreground_tracking", Done}, {"session_database", Done}, {"deep_links", Done},
              {"service_base_url", Done},    {"legacy_settings", Done},  {"credential_fallback", Done},
              {"quit_flag", Skipped},        {"autostart", Done},        {"launch_mode", Done},
              {"tray_icon", Done},           {"colour_watchers", Done},  {"keyboard_hook", Done},
              {"default_shortcuts", Done},
          };
          check(log == expected, "the steps in order: " + describe(log));
          check(calls.tracking == 1 && calls.hook == 1 && calls.shortcuts == 1, "each slot ran once");
          // In the order the slot receives them: capture, resume, blank.
          check(calls.accelerators == std::vector<std::string>{"Alt+1", "Alt+Shift+1", "Alt+2"},
                "the default shortcuts");
          // The call returns false when there is no icon, so its result shows whether the tray
          // step made one.
          check(program.fake->send_tray_icon_event({.button = fw::MouseButton::Right}), "the tray icon exists");
          // Has to come before the records are read, or a record that the autostart thread writes
          // late would go unnoticed.
          program.autostart_settled();
          check(program.records().empty(), "no record besides the database's");
          // Shows that the injected fault took effect; without this, the empty record list could
          // simply mean that nothing had failed.
          check(!program.os.registry_value(u"Software\\Classes\\ruvadi", u"URL Protocol").has_value(),
                "the URL scheme could not be registered");
          check(program.os.registry_value(u"Software\\vexo\\Ruva DI", u"").has_value(), "the install key is written");
          check(program.stop() == 0, "the program ends with 0");
          check.finish(root);  // while the program's threads still run
        }
      }()),
      testing::ExitedWithCode(0), "");
}

TEST(Setup, QuitEndsTheProgramAfterTheDatabaseDeepLinksAndMigrations) {
  auto root = child_root("quit");
  EXPECT_EXIT(
      ([&] {
        Checks check;
        SetupLog log;
        SlotCalls calls;
        {
          // Unlike the broken file in the test above, this one is valid, so the migration can
          // finish and delete it.
          testing_support::write_text(root / "roaming" / "app.ruvadi.desktop" / "credentials.fallback.json",
                                      R"({"api-key":"sk-1"})");
          Program program(root, {"ruva-di", "--quit"}, {.slots = test_slots(calls), .log = &log});
          // Joins the loop before the log, the files and the windows are looked at. The test does
          // not wait for the autostart thread, since setup ends before the step that would start
          // it.
          check(program.stop() == 0, "the exit code is 0");
          // Ten entries are positions 0 to 9, so quit_flag is the last and the autostart step at
          // 10 was not reached. The size is tested first because back() on an empty log is
          // undefined.
          check(log.size() == 10 && log.back() == SetupStep{"quit_flag", Done}, "setup ends at the quit flag: " + describe(log));
          check(log.size() > 8 && log[4].name == "session_database" && log[5].name == "deep_links" &&
                    log[7].name == "legacy_settings" && log[8] == SetupStep{"credential_fallback", Done},
                "the database, deep links and migrations ran");
          check(std::filesystem::exists(root / "roaming" / "app.ruvadi.desktop" / "ruva-di.db"), "the database exists");
          check(!std::filesystem::exists(root / "roaming" / "app.ruvadi.desktop" / "credentials.fallback.json"),
                "the migrated fallback file was removed");
          check(calls.hook == 0 && calls.shortcuts == 0, "no hook, no shortcuts");
          // The tray step comes after the quit flag, so there is no icon to take the event.
          check(!program.fake->send_tray_icon_event({}), "no tray icon");
          check(program.app().window_labels() == std::vector<std::string>{"main"}, "no window besides the hidden main one");
          check.finish(root);  // while the program's threads still run
        }
      }()),
      testing::ExitedWithCode(0), "");
}

TEST(Setup, HiddenOpensNoWindowButSetsUpEverythingElse) {
  auto root = child_root("hidden");
  EXPECT_EXIT(
      ([&] {
        Checks check;
        SetupLog log;
        SlotCalls calls;
        {
          Program program(root, {"ruva-di", "--hidden"}, {.slots = test_slots(calls), .log = &log});
          // The size comes first in the condition, so a shorter log fails the check instead of
          // being read past its end.
          check(log.size() == 16 && log[11] == SetupStep{"launch_mode", Done} && log[12] == SetupStep{"tray_icon", Done} &&
                    log[13] == SetupStep{"colour_watchers", Done} && log[14] == SetupStep{"keyboard_hook", Done} &&
                    log[15] == SetupStep{"default_shortcuts", Done},
                "tray, watchers, hook and shortcuts: " + describe(log));
          // Returns when two registry waits are pending, so the watchers have really reached their
          // wait and were not merely started.
          program.os.wait_for_registry_waiters(2);
          check(calls.hook == 1 && calls.shortcuts == 1, "the hook and the shortcuts are set up");
          // A right click: it reaches the tray and does nothing (a left click would open a chat window).
          check(program.fake->send_tray_icon_event({.button = fw::MouseButton::Right}), "the tray icon exists");
          program.autostart_settled();
          auto records = program.records();
          // The logger keeps info records, so this one is visible here; the normal start above
          // leaves none, which ties the record to the background launch.
          check(records.size() == 1 && records[0]["level"] == "info" && records[0]["module"] == "launch" &&
                    records[0]["message"] == "started in background without a window" &&
                    records[0]["fields"]["name"] == "background_launch" && records[0]["fields"]["durationMs"] == 0,
                "one background record");
          auto labels = program.app().window_labels();
          // Looks for the chat prefix instead of an empty list, because the hidden main window
          // also has a label.
          check(std::none_of(labels.begin(), labels.end(), [](const std::string& l) { return l.starts_with("chat-"); }),
                "no chat window");
          check.finish(root);  // while the program's threads still run
        }
      }()),
      testing::ExitedWithCode(0), "");
}

// Steps that are logged and skipped: one warn record each, setup goes on.
TEST(Setup, LoggedStepsWriteOneWarnRecordAndSetupGoesOn) {
  // One fault per case: the two results go to the test slots, and the two flags are applied to the
  // simulated system before setup. `module` and `message` are what the single warn record must
  // carry.
  struct Case {
    const char* name;
    util::Result<void> tracking;
    util::Result<app::ShortcutRegistration> shortcuts;
    bool no_tray_host;
    bool run_key_unreadable;
    std::string module, message;
  };
  // The texts treat the cause differently: a failed shortcut registration has the slot's error
  // appended to its message, while failed tracking keeps a fixed message and puts the error into
  // the fields.
  const Case cases[] = {
      {"tracking", util::fail("Windows foreground tracking did not become ready in time."), app::ShortcutRegistration{},
       false, false, "foreground_tracking", "current external window tracking is unavailable"},
      {"shortcuts-failed", {}, util::fail("no hotkey thread"), false, false, "hotkey",
       "hotkey: default global shortcut registration failed; global shortcuts are unavailable, but the application "
       "will continue: no hotkey thread"},
      {"shortcut-occupied", {}, app::ShortcutRegistration{.capture = "Alt+1 is taken"}, false, false, "hotkey",
       "hotkey: one or more default shortcuts are occupied by other applications"},
      {"tray", {}, app::ShortcutRegistration{}, true, false, "tray", "tray icon could not be created"},
      {"autostart", {}, app::ShortcutRegistration{}, false, true, "startup_entry", "autostart entry could not be refreshed"},
  };
  // A child per case, because the logger is process-wide and one case's records must not mix with
  // the next one's.
  for (const auto& c : cases) {
    auto root = child_root(c.name);
    EXPECT_EXIT(
        ([&] {
          Checks check;
          SetupLog log;
          SlotCalls calls;
          {
            Program program(root, {"ruva-di", "--hidden"},
                            {.slots = test_slots(calls, c.tracking, c.shortcuts), .log = &log},
                            [&c](win32::sim::SimWin& os, testing_support::ScriptedBackend& fake) {
                              fake.set_tray_host(!c.no_tray_host);
                              // The fault stays until it is cleared, so a second attempt to open
                              // the key fails like the first.
                              if (c.run_key_unreadable)
                                os.faults().fail(win32::sim::Op::RegOpenKeyExW,
                                                 {.times = win32::sim::until_cleared,
                                                  .code = 5,
                                                  .target = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run"});
                            });
            // The same count as in a start without faults: a step that fails this way still gets
            // its entry, and the steps after it run.
            check(log.size() == 16, "setup went on to the end: " + describe(log));
          program.autostart_settled();
            // Filtered by level, because the hidden start also leaves its info record about the
            // background launch.
            std::vector<util::Json> warnings;
            for (auto& record : program.records())
              if (record["level"] == "warn") warnings.push_back(record);
            check(warnings.size() == 1, "one warn record");
            // Without this guard an empty list would be indexed, and the child could crash before
            // it printed which check failed.
            if (!warnings.empty()) {
              check(warnings[0]["module"] == c.module, "the module");
              check(warnings[0]["message"] == c.message, "the message: " + util::to_json_text(warnings[0]["message"]));
              if (c.module == "hotkey") check(warnings[0]["fields"]["source"] == "startup", "the source tag");
              if (c.module == "foreground_tracking")
                check(warnings[0]["fields"]["name"] == "foreground_tracking_init" &&
                          util::to_json_text(warnings[0]["fields"]).find("did not become ready") != std::string::npos,
                      "the tracker's text");
            }
            check.finish(root);  // while the program's threads still run
          }
        }()),
        testing::ExitedWithCode(0), "")
        << c.name;
  }
}

TEST(Setup, TheDefaultShortcutsRegisterWithTheSystemAndOneHeldElsewhereIsRecorded) {
  auto root = child_root("default-shortcuts");
  EXPECT_EXIT(
      ([&] {
        Checks check;
        SetupLog log;
        {
          // No slots are given, so the program's own hook and shortcut registration run against
          // the simulated system.
          Program program(root, {"ruva-di", "--hidden"}, {.log = &log},
                          [](win32::sim::SimWin& os, testing_support::ScriptedBackend&) {
                            // Alt+1 is the capture shortcut, the first of the three defaults. It
                            // is taken before setup starts, so the program's attempt must meet it.
                            os.hold_hotkey_as_other_application(win32::kMOD_ALT, '1');
                          });
          program.autostart_settled();
          // One occupied shortcut makes the step Warned, not failed: the keyboard hook before it
          // is Done and setup reaches its last entry.
          check(log.size() == 16 && log[14] == SetupStep{"keyboard_hook", Done} &&
                    log[15] == SetupStep{"default_shortcuts", Warned},
                "the hook started and the shortcuts warned: " + describe(log));
          std::vector<util::Json> warnings;
          for (auto& record : program.records())
            if (record["level"] == "warn") warnings.push_back(record);
          check(warnings.size() == 1 && warnings[0]["module"] == "hotkey" &&
                    warnings[0]["message"] == "hotkey: one or more default shortcuts are occupied by other applications",
                "one occupied record");
          std::size_t ours = 0;
          // Leaves out entries without a thread. Of the three defaults Alt+1 is held elsewhere, so
          // 3 - 1 = 2 must remain.
          for (const auto& r : program.os.hotkey_registrations()) ours += r.thread != 0 ? 1 : 0;
          check(ours == 2, "resume and blank registered");
          while (program.os.installed_hooks() == 0) std::this_thread::yield();  // the hook thread installs it
          auto state = core::app_state_get(program.app());
          check(state && **state->shortcut_registration_state.lock() == 1, "the registration state says a slot failed");
          check.finish(root);
        }
      }()),
      testing::ExitedWithCode(0), "");
}

TEST(Setup, APowerShellThatNeverAnswersDoesNotHoldUpTheStart) {
  auto root = child_root("hung-powershell");
  EXPECT_EXIT(
      ([&] {
        // A start that waits for this PowerShell never gets ready: the child is ended.
        testing_support::end_process_after(30);
        Checks check;
        SetupLog log;
        {
          Program program(root, {"ruva-di", "--hidden"}, {.log = &log},
                          [](win32::sim::SimWin& os, testing_support::ScriptedBackend&) {
                            os.set_powershell({.mode = win32::sim::PowerShellMode::Hang});
                          });
          // Reaching entry 15 shows that no step waited for the hanging PowerShell.
          check(log.size() == 16 && log[15] == SetupStep{"default_shortcuts", Done},
                "the shortcuts registered: " + describe(log));
          // The autostart thread must come to its end too; if it hung, the timer set above would
          // end the child and the exit code would not match.
          program.autostart_settled();
          check.finish(root);
        }
      }()),
      testing::ExitedWithCode(0), "");
}

TEST(Setup, AStepThatFailsSetupStopsTheProgramWithItsText) {
  auto root = child_root("worker");
  EXPECT_EXIT(
      ([&] {
        // The upload thread starts; the lifecycle worker does not.
        util::fail_next_thread_start("Resource temporarily unavailable", 1);
        // Runs the loop on this thread, so the setup error ends the process inside the constructor
        // with code 101. The exit with 0 below is reached if setup wrongly succeeds, and then the
        // expected code does not match.
        Program program(root, {"ruva-di"}, {}, {}, true);
        std::_Exit(0);
      }()),
      testing::ExitedWithCode(101),
      "error while running setup hook: Window lifecycle worker could not start: Resource temporarily unavailable");
  root = child_root("base-url");
  EXPECT_EXIT(
      ([&] {
        // The address is well formed but has a scheme other than http or https, so the base URL
        // step refuses it. The expected text is a regular expression, hence the escaped brackets
        // around the s.
        Program program(root, {"ruva-di"}, {.service_base_url = [] { return std::string("ftp://example.test"); }}, {},
                        true);
        std::_Exit(0);
      }()),
      testing::ExitedWithCode(101), "error while running setup hook: Nur http\\(s\\)-Basis-URLs sind erlaubt");
  // These children end inside the constructor and do not get to Checks::finish, so the parent
  // removes their folders.
  std::filesystem::remove_all(child_root("worker"));
  std::filesystem::remove_all(child_root("base-url"));
}

TEST(Setup, AThreadThatCannotStartStopsTheProgram) {
  struct Case {
    const char* name;
    // With 0 the first thread start after tracking fails, which is the autostart default thread.
    // With 1 that one succeeds and the next, a colour watcher, fails.
    unsigned let_through;  // thread starts after step 4 that still succeed
    bool hook_fails;
    const char* message;
  };
  const Case cases[] = {
      {"default", 0, false, "the autostart default thread could not be started: no threads"},
      {"watcher", 1, false, "the colour watchers could not be started"},
      {"hook", 9, true, "the keyboard hook thread could not be started: no threads"},
  };
  for (const auto& c : cases) {
    auto root = child_root(c.name);
    EXPECT_EXIT(
        ([&] {
          app::SetupSlots slots;
          slots.start_foreground_tracking = [&c](fw::App&) -> util::Result<void> {
            // Armed inside the tracking slot, so the threads that earlier steps start are not
            // counted and let_through begins at a known point.
            if (!c.hook_fails) util::fail_next_thread_start("no threads", c.let_through);
            return {};
          };
          // This case needs no failing thread start: the slot itself reports the error, and setup
          // must treat it as fatal.
          if (c.hook_fails)
            slots.start_keyboard_hook = [](fw::App&) -> util::Result<void> { return util::fail("no threads"); };
          Program program(root, {"ruva-di", "--hidden"}, {.slots = slots}, {}, true);
          std::_Exit(0);
        }()),
        testing::ExitedWithCode(101), c.message)
        << c.name;
    std::filesystem::remove_all(root);
  }
}

}  // namespace
