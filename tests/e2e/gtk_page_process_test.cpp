// Pages whose web process ends while they load again, in the program as it is put together, on
// real windows (run on an X server of its own). The test ends a page's process right after the backend
// started loading the page again, so the second end always comes before the new page commits.
// Each end either reaches the backend as WebKit's report or, as WebKit does for some ends, only
// as the view forgetting its page's address. The event loop owns the main thread; the tests run
// on a second thread and wait with bounded waits. A program of its own: the ends take every page
// that shares the process with them. The notice the application then shows goes to the desktop's
// notification service, which Xvfb has none of (tests/app/window_commands_test.cpp shows it).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "app/generated_context.hpp"
#include "app/run.hpp"
#include "app/window_events.hpp"
#include "app/window_opener.hpp"
#include "core/window_actions.hpp"
#include "fw/gtk/embedded_pages.hpp"
#include "fw/gtk/gtk_backend.hpp"
#include "win32/sim/simwin.hpp"

#include "e2e/snapshot.hpp"
#include "support/source_dir.hpp"

using namespace ruva;
using namespace std::chrono_literals;

namespace {

struct Program {
  fw::App* app = nullptr;
  fw::gtk::GtkBackend* backend = nullptr;
  std::mutex mutex;
  std::condition_variable changed;
  // Per label: pages finished loading, windows shown, reloads and give-ups the application
  // heard, windows destroyed.
  std::map<std::string, int> loads, mapped, reloads, lost, destroyed;
  // Runs on the loop thread right after a page started loading again (set by a test).
  std::function<void(const std::string& label)> after_reload_started;

  void count(std::map<std::string, int>& counts, const std::string& label) {
    {
      std::lock_guard g(mutex);
      ++counts[label];
    }
    changed.notify_all();
  }
  int of(std::map<std::string, int>& counts, const std::string& label) {
    std::lock_guard g(mutex);
    return counts[label];
  }
  // Waits until counts[label] reaches `n`; false after 120 s (a loaded machine loads pages slowly).
  bool wait_for(std::map<std::string, int>& counts, const std::string& label, int n) {
    return wait_until([&] { return counts[label] >= n; });
  }
  // Waits until `done` holds (called with the counts locked); false after 120 s.
  bool wait_until(const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 120s, done);
  }
  void reload_started(const std::string& label) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard g(mutex);
      hook = after_reload_started;
    }
    if (hook) hook(label);
  }
  void set_after_reload_started(std::function<void(const std::string& label)> hook) {
    std::lock_guard g(mutex);
    after_reload_started = std::move(hook);
  }
  // Runs `call` on the loop thread and waits for it.
  void on_loop(std::function<void()> call) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    app->run_on_main_thread([done, call = std::move(call)] {
      call();
      done->set_value();
    });
    finished.wait();
  }
};

Program program;

enum class EndHeard { Reported, Unannounced };

struct EndCase {
  const char* name;
  EndHeard heard;
};
constexpr EndCase kEndCases[] = {{"reported", EndHeard::Reported}, {"unannounced", EndHeard::Unannounced}};

// A new chat window from the opener, hidden as every window starts, with its page loaded.
std::string open_loaded_chat_window(EndHeard heard) {
  auto label = app::open_chat_window(*program.app);
  EXPECT_TRUE(program.wait_for(program.loads, label, 1)) << label << " never loaded";
  if (heard == EndHeard::Unannounced)
    program.on_loop([&] { program.backend->stop_hearing_process_end_reports(label); });
  return label;
}

// Shows the window and waits until it is on the screen.
void show(const std::string& label) {
  ASSERT_TRUE(core::queue_show_window(*program.app, label));
  ASSERT_TRUE(program.wait_for(program.mapped, label, 1)) << label << " never showed";
}

// Waits until no window but `except` loads its page (nor is about to, its view having forgot it).
bool pages_loaded_but(const std::string& except) {
  for (;;) {
    std::map<std::string, int> loading;  // and their loads so far
    program.on_loop([&] {
      for (const auto& label : program.backend->pages_loading())
        if (label != except) loading[label] = program.of(program.loads, label);
    });
    if (loading.empty()) return true;
    for (const auto& [label, loads] : loading)
      if (!program.wait_for(program.loads, label, loads + 1)) return false;
  }
}

// The view the window's page shows once it is drawn and its entry animations ended.
std::string shown_view(const std::string& label) {
  auto view = testing_support::run_page_script(*program.app, *program.backend, label, R"(
    const view = () => document.querySelector('[data-view]')?.getAttribute('data-view');
    for (let i = 0; i < 600 && !view(); i += 1) await new Promise((r) => requestAnimationFrame(r));
    await Promise.all(document.getAnimations()
      .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
      .map((a) => a.finished.catch(() => null)));
    return view() ?? null;
  )");
  return view ? *view : "script failed: " + view.error();
}

TEST(PageProcessEnds, AHiddenWindowWhosePageLosesItsProcessAgainWhileItLoadsAgainLoadsAndShows) {
  for (const auto& c : kEndCases) {
    SCOPED_TRACE(c.name);
    auto label = open_loaded_chat_window(c.heard);
    ASSERT_FALSE(program.app->window(label)->visible);
    std::atomic<int> ends = 0;
    program.set_after_reload_started([&](const std::string& reloaded) {
      if (reloaded != label || ends > 1) return;
      ++ends;
      program.backend->end_web_process(label);
    });
    program.on_loop([&] {
      ++ends;
      program.backend->end_web_process(label);
    });
    ASSERT_TRUE(program.wait_for(program.loads, label, 2)) << "the page never loaded again";
    program.set_after_reload_started(nullptr);
    EXPECT_EQ(ends, 2);
    // Each end heard once: an end heard twice would have given the page up. Under load WebKit
    // may end a starting process once more on its own, unreported, which counts as well.
    int reloads = program.of(program.reloads, label);
    EXPECT_GE(reloads, 2);
    EXPECT_LE(reloads, fw::gtk::kMaxPageReloads);
    EXPECT_EQ(program.of(program.lost, label), 0);

    ASSERT_NO_FATAL_FAILURE(show(label));
    EXPECT_EQ(shown_view(label), "\"chat\"");
    testing_support::save_snapshot(*program.app, *program.backend, label,
                                   std::filesystem::path(testing_support::source_dir()) / "test-artifacts" /
                                       (std::string("gtk-page-process-ended-twice-") + c.name + ".png"));
  }
}

// The windows share one web process, so each end takes every page down. Only the window whose
// own page keeps failing to load is given up: the others, the controller window among them, had
// loaded again before each end, and go on working.
TEST(PageProcessEnds, OnlyTheWindowWhosePageKeepsFailingToLoadIsGivenUpAndTheOthersWork) {
  auto working = open_loaded_chat_window(EndHeard::Reported);
  ASSERT_NO_FATAL_FAILURE(show(working));
  for (const auto& c : kEndCases) {
    SCOPED_TRACE(c.name);
    auto failing = open_loaded_chat_window(c.heard);
    program.on_loop([&] { program.backend->hold_page_loads(failing); });  // each load of it stays loading
    // Its page is up at the first end, which only loads it again; each later end comes while it
    // alone loads and counts. Under load WebKit may end the process once more on its own, which
    // counts as well.
    int ends = 0;
    while (program.of(program.lost, failing) == 0) {
      ++ends;
      ASSERT_LE(ends, fw::gtk::kMaxPageReloads + 2) << "the page was never given up";
      const int reloads = program.of(program.reloads, failing);
      program.on_loop([&] { program.backend->end_web_process(failing); });
      ASSERT_TRUE(program.wait_until([&] { return program.reloads[failing] > reloads || program.lost[failing] > 0; }))
          << "the end was never heard";
      ASSERT_TRUE(pages_loaded_but(failing)) << "a page that lost its process with it never loaded again";
    }
    ASSERT_TRUE(program.wait_for(program.destroyed, failing, 1)) << "its window stayed";
    EXPECT_EQ(program.of(program.reloads, failing), fw::gtk::kMaxPageReloads + 1);
    EXPECT_EQ(program.of(program.loads, failing), 1);
    EXPECT_FALSE(program.app->window(failing));
    for (const auto& label : program.app->window_labels()) EXPECT_EQ(program.of(program.lost, label), 0) << label;
  }
  EXPECT_TRUE(program.app->window("main"));
  ASSERT_TRUE(program.app->window(working));
  EXPECT_EQ(shown_view(working), "\"chat\"");
  testing_support::save_snapshot(*program.app, *program.backend, working,
                                 std::filesystem::path(testing_support::source_dir()) / "test-artifacts" /
                                     "gtk-page-process-window-beside-a-page-given-up.png");
  // The next press opens a window that works.
  auto label = open_loaded_chat_window(EndHeard::Reported);
  ASSERT_NO_FATAL_FAILURE(show(label));
  EXPECT_EQ(shown_view(label), "\"chat\"");
  testing_support::save_snapshot(*program.app, *program.backend, label,
                                 std::filesystem::path(testing_support::source_dir()) / "test-artifacts" /
                                     "gtk-page-process-new-window-after-a-page-given-up.png");
}

// Ends one right after another while one window loads its page of its own: every other window,
// the controller among them, still loads again after the last end when the next one comes. Only
// the window that loads of its own is given up; the others load again and work.
TEST(PageProcessEnds, EndsInARowWhileOneWindowLoadsGiveUpOnlyThatWindow) {
  auto working = open_loaded_chat_window(EndHeard::Reported);
  ASSERT_NO_FATAL_FAILURE(show(working));
  for (const auto& c : kEndCases) {
    SCOPED_TRACE(c.name);
    auto failing = open_loaded_chat_window(c.heard);
    const int main_loads = program.of(program.loads, "main");
    const int main_reloads = program.of(program.reloads, "main");
    program.on_loop([&] { program.backend->hold_page_loads(failing); });
    ASSERT_TRUE(testing_support::run_page_script(*program.app, *program.backend, failing,
                                                 "setTimeout(() => location.reload(), 0); return 1;"));
    const auto limit = std::chrono::steady_clock::now() + 120s;
    for (bool loading = false; !loading;) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "its page never started loading again";
      program.on_loop([&] {
        for (const auto& label : program.backend->pages_loading()) loading = loading || label == failing;
      });
    }
    // Each end takes every window's page (after an end WebKit may give a page a process of its
    // own); the next one comes once every window took up the last, while they all load again.
    std::atomic<int> ends = 0;
    auto end_every_web_process = [&] {
      ++ends;
      for (const auto& label : program.app->window_labels()) program.backend->end_web_process(label);
    };
    program.set_after_reload_started([&](const std::string& reloaded) {
      if (reloaded == failing) program.app->run_on_main_thread(end_every_web_process);
    });
    program.on_loop(end_every_web_process);
    ASSERT_TRUE(program.wait_for(program.lost, failing, 1)) << "the page was never given up";
    program.set_after_reload_started(nullptr);
    ASSERT_TRUE(program.wait_for(program.destroyed, failing, 1)) << "its window stayed";
    // Under load WebKit may end the process once more on its own, which counts as well.
    EXPECT_LE(ends, fw::gtk::kMaxPageReloads + 1);
    EXPECT_EQ(program.of(program.reloads, failing), fw::gtk::kMaxPageReloads);
    ASSERT_TRUE(pages_loaded_but("")) << "a page that lost its process with it never loaded again";
    for (const auto& label : program.app->window_labels()) EXPECT_EQ(program.of(program.lost, label), 0) << label;
    // The controller page lost its process with each end and loaded again every time.
    EXPECT_GE(program.of(program.reloads, "main") - main_reloads, ends);
    EXPECT_GT(program.of(program.loads, "main"), main_loads);
  }
  ASSERT_TRUE(program.app->window("main"));
  ASSERT_TRUE(program.app->window(working));
  EXPECT_EQ(shown_view(working), "\"chat\"");
  testing_support::save_snapshot(*program.app, *program.backend, working,
                                 std::filesystem::path(testing_support::source_dir()) / "test-artifacts" /
                                     "gtk-page-process-window-beside-ends-in-a-row.png");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  char home[] = "/tmp/ruva-e2e-page-process-XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("XDG_CONFIG_HOME", home, 1);
  setenv("XDG_DATA_HOME", home, 1);
  // A program of its own: another one running (a second run of this test) would take this start
  // over as a second instance, and this one would end before its tests ran.
  setenv("XDG_RUNTIME_DIR", home, 1);
  static win32::sim::SimWin desktop;
  win32::install_api(&desktop);
  auto backend = fw::gtk::GtkBackend::create(fw::gtk::GtkOptions{
      .assets = fw::gtk::embedded_page,
      .exit_on_termination_signals = false,
      .on_page_loaded = [](const std::string& label) { program.count(program.loads, label); },
      .on_window_mapped = [](const std::string& label) { program.count(program.mapped, label); },
      .on_page_reload = [](const std::string& label) { program.reload_started(label); },
      .on_page_lost =
          [](fw::App& a, const std::string& label) {
            program.count(program.lost, label);
            app::on_page_lost(a, label);
          },
  });
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  program.backend = backend->get();
  fw::Builder builder(std::move(*backend));
  builder.launch_args({"tests_e2e_gtk_page_process", "--hidden"});
  app::assemble(builder);
  auto app = builder.build(app::evaluate_generated_context(app::generated_context));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  program.app = app->get();
  int failed = 0;
  std::thread tests;
  (*app)->run_return([&](fw::App& a, const fw::RunEvent& e) {
    if (e.window_event) {
      const auto& label = e.window_event->label;
      switch (e.window_event->kind) {
        case fw::WindowEventKind::PageReloaded: program.count(program.reloads, label); break;
        case fw::WindowEventKind::Destroyed: program.count(program.destroyed, label); break;
        default: break;
      }
    }
    if (e.kind != fw::RunEventKind::Ready) return;
    tests = std::thread([&] {
      failed = RUN_ALL_TESTS();
      a.exit(0);
    });
  });
  tests.join();
  std::fflush(nullptr);
  // The settings store may still be saving into it: what it writes meanwhile is left behind.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  std::_Exit(failed);  // the web processes end with us
}
