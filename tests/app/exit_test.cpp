#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "app/lifecycle.hpp"
#include "app/run.hpp"
#include "app/tray.hpp"
#include "fw/fake_app.hpp"
#include "fw/restart/restart.hpp"
#include "sessions/later_writes.hpp"
#include "sessions/session_fixture.hpp"
#include "sessions/sqlite.hpp"
#include "util/clock.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
namespace diagnostics = ruva::system::diagnostics;

using namespace std::chrono_literals;

namespace {

// Stand-in for the diagnostics writer: keeps the records it gets and acknowledges flushes
// unless told to stay silent.
struct StandInWriter {
  // Filled by the writer thread without a lock, like flushes. Join the thread before reading them.
  std::vector<diagnostics::DiagnosticRecord> records;
  int flushes = 0;
  // A silent writer keeps the reply channel open, so the requester really waits.
  std::optional<util::Sender<std::monostate>> unanswered;
  std::thread thread;
  StandInWriter(diagnostics::LoggerSlot& slot, bool acknowledge, bool enabled = true) {
    auto logger = std::make_shared<diagnostics::DiagnosticsLogger>();
    logger->enabled = enabled;
    // The sender goes into the logger before init publishes it, so the exit sequence cannot find a
    // logger without a channel.
    auto [tx, rx] = util::channel<diagnostics::WriterMessage>();
    **logger->writer_tx.lock() = tx;
    slot.init(logger);
    thread = std::thread([this, acknowledge, rx = std::move(rx)]() mutable {
      while (auto message = rx.recv()) {
        if (auto* r = std::get_if<diagnostics::writer_message::Record>(&*message)) records.push_back(*r->record);
        if (auto* f = std::get_if<diagnostics::writer_message::Flush>(&*message)) {
          ++flushes;
          if (acknowledge)
            f->reply.send({});
          else
            unanswered = std::move(f->reply);
          return;  // the exit sequence flushes last
        }
      }
    });
  }
  ~StandInWriter() {
    // Tests that read the records have joined already, and a second join would throw. The thread
    // returns on a Flush, so a test with a writer has to run the exit sequence before this point.
    if (thread.joinable()) thread.join();
  }
};

// Stand-in for the foreground tracker: a message loop that confirms once it ends.
struct StandInTracker {
  // No destructor joins it. A test has to end the loop and join, directly or through release(),
  // because destroying a joinable std::thread ends the process.
  std::thread thread;
  win32::DWORD thread_id = 0;
  win32::sim::SimWin* os_ = nullptr;

  // Ends a loop that the scenario made ignore the exit's quit message.
  void release() {
    // The order matters: while the thread still ignores quit messages, the one posted next would
    // be lost as well and join would not return.
    os_->thread_ignores_quit(thread_id, false);
    os_->PostThreadMessageW(thread_id, win32::kWM_QUIT, 0, 0);
    thread.join();
  }
  StandInTracker(win32::sim::SimWin& os, input::ForegroundTrackerSlot& slot, bool confirm_now = false) {
    auto [tx, rx] = util::channel<std::monostate>();
    std::promise<win32::DWORD> id;
    auto id_ready = id.get_future();
    thread = std::thread([&os, confirm_now, tx = std::move(tx), id = std::move(id)]() mutable {
      win32::MSG msg;
      // Peeking gives the thread a message queue before its id becomes known; PostThreadMessageW
      // fails for a thread that has none.
      os.PeekMessageW(&msg, 0, 0, 0, false);
      id.set_value(os.GetCurrentThreadId());
      // Confirms without waiting for a quit message, so the exit gets its confirmation even when
      // its own message fails.
      if (confirm_now) {
        tx.send({});
        return;
      }
      // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
      while (os.GetMessageW(&msg, 0, 0, 0) > 0) {
      }
      tx.send({});
    });
    thread_id = id_ready.get();
    os_ = &os;
    auto [state, fresh] = slot.init();
    auto guard = state->lock();
    (*guard)->thread_id = thread_id;
    (*guard)->stopped = std::move(rx);
  }
};

class ExitSequence : public testing::Test {
 protected:
  win32::sim::SimWin os;
  win32::ScopedApi use_os{os};
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  input::InsertionContextSlot insertion;
  input::ForegroundTrackerSlot tracker;
  diagnostics::LoggerSlot logger;
  app::ExitSlots slots{insertion, tracker, logger};

  // Runs the exit sequence and shows it waits exactly `bound` of virtual time before going on.
  void expect_exit_waits(util::Clock::Duration bound) {
    auto start = clock.now();
    auto exiting = start_exit();
    // Time may move only once the sequence is waiting; moved earlier, it would pass before the
    // deadline is set and the wait would outlast the bound. For 1s the clock goes to 999 ms, where
    // the exit must still wait, and one more millisecond frees it.
    clock.wait_for_waiters(1);
    clock.advance(bound - 1ms);
    EXPECT_EQ(exiting.wait_for(0s), std::future_status::timeout);
    clock.advance(1ms);
    exiting.get();
    EXPECT_EQ(clock.now() - start, bound);
  }

  std::future<void> start_exit() {
    // The async policy is needed: a deferred call would not start before get(), and
    // wait_for_waiters would wait for nobody.
    return std::async(std::launch::async, [this] { app::run_exit_sequence(slots); });
  }
};

TEST_F(ExitSequence, WithNoWorkerStartedItPostsNothingAndWaitsForNothing) {
  app::run_exit_sequence(slots);
  SUCCEED();  // returning at all shows there was no wait: the virtual clock never moved
  EXPECT_EQ(clock.waiters(), 0u);
}

TEST_F(ExitSequence, TrackerThatStopsCleanlyLeavesNoRecordAndTheWriterIsFlushed) {
  StandInTracker stand_in(os, tracker);
  StandInWriter writer(logger, /*acknowledge=*/true);
  // Runs on the test thread with nobody to move the clock, so returning shows that the
  // confirmation and the flush reply ended both waits.
  app::run_exit_sequence(slots);
  stand_in.thread.join();
  writer.thread.join();
  EXPECT_EQ(os.posted_to(stand_in.thread_id).size(), 1u);
  EXPECT_EQ(os.posted_to(stand_in.thread_id)[0].message, win32::kWM_QUIT);
  EXPECT_TRUE(writer.records.empty());
  EXPECT_EQ(writer.flushes, 1);
  // The state was emptied: a second exit posts nothing more.
  app::run_exit_sequence(slots);
  EXPECT_EQ(os.posted_to(stand_in.thread_id).size(), 1u);
}

TEST_F(ExitSequence, TrackerThatIgnoresQuitCostsOneSecondAndOneWarnRecord) {
  StandInTracker stand_in(os, tracker);
  os.thread_ignores_quit(stand_in.thread_id);
  StandInWriter writer(logger, /*acknowledge=*/true);
  expect_exit_waits(1s);

  writer.thread.join();
  ASSERT_EQ(writer.records.size(), 1u);
  const auto& r = writer.records[0];
  EXPECT_EQ(r.level, diagnostics::LogLevel::Warn);
  EXPECT_EQ(r.category, diagnostics::DiagnosticCategory::Startup);
  EXPECT_EQ(r.module, "foreground_tracking");
  EXPECT_EQ(r.message, "current external window tracking did not shut down cleanly");
  auto& timing = std::get<diagnostics::fields::OperationTiming>(r.fields);
  EXPECT_EQ(timing.name, "foreground_tracking_shutdown");
  // The record carries 0 although a second of virtual time has passed, so this field does not
  // measure the wait.
  EXPECT_EQ(timing.duration_ms, 0u);
  EXPECT_EQ(timing.status.error, "Windows foreground tracking did not confirm shutdown in time.");

  stand_in.release();
}

TEST_F(ExitSequence, FailedQuitMessageNamesTheErrorCode) {
  // The post fails in both cases with 1816, ERROR_NOT_ENOUGH_QUOTA; the text depends on whether
  // the tracker confirmed its end anyway. Without the confirmation the exit also waits out its
  // second.
  struct Case {
    bool tracker_confirms;
    const char* text;
  } cases[] = {
      {true, "Windows foreground tracking stopped, but its shutdown message failed (error 1816)."},
      {false, "Windows foreground tracking could not shut down (message error 1816)."},
  };
  for (const auto& c : cases) {
    input::ForegroundTrackerSlot tracker_slot;
    diagnostics::LoggerSlot logger_slot;
    app::ExitSlots case_slots{insertion, tracker_slot, logger_slot};
    StandInTracker stand_in(os, tracker_slot, /*confirm_now=*/c.tracker_confirms);
    StandInWriter writer(logger_slot, /*acknowledge=*/true);
    os.faults().fail(win32::sim::Op::PostThreadMessageW, {.code = win32::kERROR_NOT_ENOUGH_QUOTA});
    auto exiting = std::async(std::launch::async, [&] { app::run_exit_sequence(case_slots); });
    if (!c.tracker_confirms) {
      clock.wait_for_waiters(1);
      clock.advance(1s);
    }
    exiting.get();
    writer.thread.join();
    ASSERT_EQ(writer.records.size(), 1u) << c.text;
    EXPECT_EQ(std::get<diagnostics::fields::OperationTiming>(writer.records[0].fields).status.error, c.text);
    // The exit's message did not reach this loop, so the test has to end it before joining.
    if (!c.tracker_confirms) os.PostThreadMessageW(stand_in.thread_id, win32::kWM_QUIT, 0, 0);
    stand_in.thread.join();
  }
}

TEST_F(ExitSequence, PoisonedTrackerStateIsReportedWithoutPosting) {
  auto [state, fresh] = tracker.init();
  // An exception that unwinds through the guard poisons the lock. It is caught inside the thread,
  // since one that leaves a thread's function ends the process, and the join makes sure the poison
  // is there before the exit looks.
  std::thread([state] {
    try {
      auto guard = state->lock();
      throw std::runtime_error("holder failed");
    } catch (...) {
    }
  }).join();
  StandInWriter writer(logger, /*acknowledge=*/true);
  app::run_exit_sequence(slots);
  writer.thread.join();
  ASSERT_EQ(writer.records.size(), 1u);
  EXPECT_EQ(std::get<diagnostics::fields::OperationTiming>(writer.records[0].fields).status.error,
            "Windows foreground tracking state is unavailable.");
}

TEST_F(ExitSequence, WithDiagnosticsOffTheRecordIsDroppedButTheFlushStillHappens) {
  StandInTracker stand_in(os, tracker);
  os.thread_ignores_quit(stand_in.thread_id);
  StandInWriter writer(logger, /*acknowledge=*/true, /*enabled=*/false);
  // The tracker's second is waited out as before; turning diagnostics off changes what reaches the
  // writer, not the waits.
  auto exiting = start_exit();
  clock.wait_for_waiters(1);
  clock.advance(1s);
  exiting.get();
  writer.thread.join();
  EXPECT_TRUE(writer.records.empty());
  EXPECT_EQ(writer.flushes, 1);
  stand_in.release();
}

TEST_F(ExitSequence, FlushWaitIsBoundedAtTwoSeconds) {
  // No tracker is set up, so the whole wait measured here is the flush's.
  StandInWriter writer(logger, /*acknowledge=*/false);
  expect_exit_waits(2s);
  writer.thread.join();
  EXPECT_EQ(writer.flushes, 1);
}

TEST_F(ExitSequence, InsertionContextWorkerGetsAStopRequestWithoutAWait) {
  auto [tx, rx] = util::bounded_channel<input::InsertionContextRequest>(1);
  auto [handle, fresh] = insertion.init(tx, std::make_shared<input::InsertionContextWorkerState>());
  app::run_exit_sequence(slots);
  EXPECT_TRUE(handle->stopped.load());
  auto request = rx.try_recv();
  ASSERT_TRUE(request);
  EXPECT_TRUE(std::holds_alternative<input::insertion_context_request::Stop>(*request));

  // A full queue drops the second Stop, and a worker that is gone is no failure either.
  ASSERT_TRUE(tx.try_send(input::insertion_context_request::Stop{}));
  app::run_exit_sequence(slots);
  EXPECT_TRUE(rx.try_recv());
  EXPECT_FALSE(rx.try_recv());
  { auto drop = std::move(rx); }
  app::run_exit_sequence(slots);
  EXPECT_EQ(clock.waiters(), 0u);
}

}  // namespace

namespace {

using testing_support::answer_of;

// A page's session write refused for now (the database is locked) and sent again: every way the
// program ends gives it the wait that the tray's Quit gives it, so a write taken meanwhile is
// stored before the program ends and a new start finds it; the end keeps its code and restart.
TEST(ProgramEnd, EveryWayOfEndingWaitsForAWriteRefusedForNow) {
  // One way of ending: end starts it, code is what join() must return, and restarts tells whether
  // one restart operation must be recorded.
  struct EndPath {
    const char* name;
    std::function<void(testing_support::RunningApp&)> end;
    int code;
    bool restarts;
  } paths[] = {
      {"the tray's Quit", [](auto& r) { ASSERT_TRUE(r.fake().activate_tray_item("quit")); }, 0, false},
      {"a termination signal", [](auto& r) { r.app().exit(0); }, 0, false},
      {"the test driver's exit with a code", [](auto& r) { r.app().exit(3); }, 3, false},
      {"a restart asked by a page",
       [](auto& r) { EXPECT_EQ(answer_of(r.call("chat-1", "plugin:process|restart", "{}")), "null"); }, 0, true},
  };
  const auto write = util::to_json_text(
      testing_support::turn_args(testing_support::turn("S", util::Json::array({testing_support::message("m1")}))));
  for (const auto& path : paths) {
    SCOPED_TRACE(path.name);
    win32::sim::SimWin os;
    win32::ScopedApi use_os{os};
    util::VirtualClock clock;
    util::ScopedClock use_clock{clock};
    testing_support::TempFolder folder;
    os.set_known_folder(win32::KnownFolder::RoamingAppData, (folder / "roaming").string());
    // Which came first once the end was asked for: the windows going out of sight for the wait, or
    // the loop's end.
    std::promise<std::string> first;
    // The hide hook and the Exit event both report here, and both may come. call_once keeps the
    // first and spares the promise a second set_value, which would throw.
    std::once_flag told;
    auto tell = [&](const char* what) { std::call_once(told, [&] { first.set_value(what); }); };
    auto context = testing_support::context_with_main_window();
    context.permissions = fw::PermissionTable({{"*", "plugin:event|listen"}, {"*", "plugin:process|restart"}});
    testing_support::RunningApp running(
        [](fw::Builder& builder) {
          builder.component(fw::process_component());
          builder.invoke_handler([table = [] {
            auto commands = core::CommandTable::from_contract();
            sessions::register_session_commands(*commands);
            return commands;
          }()](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
        },
        [&](fw::App& app, const fw::RunEvent& event) {
          // The program's own handler, without the process-wide workers' stop at the end.
          if (event.kind == fw::RunEventKind::Exit) tell("ended");
          else app::on_run_event(app, event);
        },
        context);
    auto& app = running.app();
    app.manage(std::make_shared<core::AppState>());
    app.manage(std::make_shared<sessions::LaterWrites>());
    ASSERT_TRUE(app::start_window_lifecycle_worker(app, {}));
    ASSERT_TRUE(sessions::open_session_db(app));
    fw::WindowConfig chat;
    chat.label = "chat-1";
    chat.url = "index.html";
    ASSERT_TRUE(app.create_window(chat));
    app::create_tray_icon(app);
    running.fake().before("hide", [&] { tell("hidden"); });

    const auto db_file = util::path_to_utf8(app.state<sessions::SessionStore>()->data_dir / sessions::kSessionDbFile);
    // SQLite then reports a locked database at once instead of retrying for a while.
    ASSERT_TRUE((*sessions::lock_session_db(*app.state<sessions::SessionStore>()))->execute_batch("PRAGMA busy_timeout=0"));
    auto other = sessions::sqlite::Connection::open(db_file).value();
    // Takes the write lock on a second connection and holds it, so the application's write is
    // refused until the ROLLBACK.
    ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE"));
    // The 24 characters are the prefix alone; the reason that follows it is left open.
    ASSERT_EQ(answer_of(running.call("chat-1", "persist_session_turn", write)).substr(0, 24), "rejected (retry-later): ");

    path.end(running);
    if (auto seen = first.get_future().get(); seen != "hidden") {
      ADD_FAILURE() << "the program ended with the write still refused";
      continue;
    }
    ASSERT_TRUE(other.execute_batch("ROLLBACK"));
    EXPECT_EQ(answer_of(running.call("chat-1", "persist_session_turn", write)), "null");
    clock.advance(sessions::kLaterWritesFollow);  // no write queued behind it follows
    EXPECT_EQ(running.join(), path.code);
    // The worker sleeps on the virtual clock after its Exit, so the clock moves once that sleep
    // has begun; otherwise the worker would stay in it.
    clock.wait_for_waiters(1);
    clock.advance(app::kActionPause);  // the worker's pause after its Exit

    const auto operations = running.fake().operations();
    EXPECT_EQ(std::ranges::count(operations, "restart"), path.restarts ? 1 : 0);
    // Opened after the program's end, so the row is read from the file and not through the
    // connection that wrote it.
    auto fresh = sessions::sqlite::Connection::open(db_file).value();
    auto stored = fresh.prepare("SELECT id FROM messages WHERE session_id='S'").value();
    ASSERT_TRUE(stored.step().value()) << "the write taken during the wait is gone";
    EXPECT_EQ(stored.optional_text(0).value().value_or(""), "m1");
  }
}

}  // namespace
