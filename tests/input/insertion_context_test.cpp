/*
 * Checks how a text is fitted to the surroundings of the caret by a worker thread that reads the
 * focused field through UI Automation. prepare_insertion_text() hands the worker a request, waits
 * a limited time for the answer and otherwise falls back to the caller's text; the tests compare
 * the returned text and the status words in the diagnostics records. One fixture tests the worker,
 * one runs the freshness check on the test's own thread, and one carries an insertion through to a
 * simulated editor. Delays and faults in the simulated calls pick the moment of a change, and the
 * virtual clock decides when a wait ends.
 */
#include "input/insertion_context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <nlohmann/json.hpp>

#include "input/stepped_clock.hpp"
#include "input/support.hpp"
#include "input/text_insert.hpp"
#include "util/thread.hpp"
#include "win32/sim/apps/text_editor.hpp"

using namespace ruva;
using namespace ruva::win32;
using namespace ruva::input;
using namespace std::chrono_literals;
using sim::Op;
using sim::UiaFieldSpec;

namespace {

constexpr ContextLanguage kEnglish = 1;

// The status words of the "insertion_context" records written so far.
std::vector<std::string> context_statuses() {
  std::vector<std::string> statuses;
  for (const auto& line : testing_support::all_diagnostics_records()) {
    auto record = nlohmann::json::parse(line);
    // The defaults let a record without these keys pass without an exception; one without a module
    // is skipped.
    if (record.value("module", "") == "insertion_context") statuses.push_back(record.value("message", ""));
  }
  return statuses;
}

// A running worker holds an automation object and an open COM apartment, so the tear-down ends it
// before it expects both counts to be zero.
class Worker : public testing_support::ClipboardTest {
 protected:
  testing_support::ContextWorkerSlot context;
  InsertionContextSlot& slot = context.slot;
  const HWND other = os.add_window({.process_id = 6100, .class_name = u"OtherApp"});
  // Records of earlier tests are still in the log, so statuses() cuts off as many as there were
  // when the fixture was built.
  const std::size_t records_before = context_statuses().size();

  void TearDown() override {
    context.end_worker([this] { clock.advance(std::chrono::hours(1)); });  // out of a provider's delay
    EXPECT_EQ(os.uia_live_references(), 0u);
    EXPECT_EQ(os.com_counts().open_apartments, 0u);
    EXPECT_EQ(os.com_counts().unbalanced_uninitialize, 0u);
  }

  // Equal start and end make a caret. In "Thanks", 6 and 6 lie behind the last letter, so a word
  // inserted there needs a space in front. The editor also becomes the foreground window,
  // replacing whichever was there.
  std::shared_ptr<sim::apps::TextEditor> editor(std::u16string text, std::size_t start, std::size_t end,
                                                UiaFieldSpec field = {}) {
    auto e = os.add_text_editor({.text = std::move(text), .selection_start = start, .selection_end = end});
    os.expose_uia_field(e, std::move(field));
    os.set_foreground(e->window());
    return e;
  }
  // The records this test wrote.
  std::vector<std::string> statuses() const {
    auto all = context_statuses();
    return {all.begin() + static_cast<std::ptrdiff_t>(records_before), all.end()};
  }
  // The request needs a thread of its own because the test must move the clock while it waits. The
  // text is captured by value, so the caller's string may go first.
  std::future<std::string> prepare_async(std::string text, HWND target) {
    return std::async(std::launch::async,
                      [text, target] { return prepare_insertion_text(text, kEnglish, target); });
  }
  // Nothing is checked here: call it only after a request has started the worker.
  InsertionContextWorkerState& worker() { return *slot.get()->worker; }
};

TEST_F(Worker, AdaptationOffStartsNothingAndWritesNothing) {
  auto e = editor(u"Thanks", 6, 6);
  // Both outer spaces come back, so neither the fitting nor the trimming of the fallback has
  // touched the text.
  EXPECT_EQ(prepare_insertion_text(" for ", kAdaptationOff, e->window()), " for ");
  EXPECT_EQ(slot.get(), nullptr);
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(os.com_counts().initialize_calls, 0u);
}

TEST_F(Worker, FirstAdaptedInsertionStartsTheWorkerWhichThenServesEveryRequest) {
  auto e = editor(u"Thanks", 6, 6);
  EXPECT_EQ(prepare_insertion_text("for your help.", kEnglish, e->window()), " for your help.");
  ASSERT_NE(slot.get(), nullptr);
  EXPECT_TRUE(slot.get()->running());
  EXPECT_EQ(prepare_insertion_text("for your help.", kEnglish, e->window()), " for your help.");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"adapted", "adapted"}));
  // A single COM initialization for two requests shows that the same worker answered both.
  EXPECT_EQ(os.com_counts().initialize_calls, 1u);
  // Between requests the worker holds only its automation object.
  EXPECT_EQ(os.uia_live_references(), 1u);
}

TEST_F(Worker, OverlappingInsertionIsBusyAndInsertsItsTextUnchanged) {
  auto e = editor(u"Thanks", 6, 6);
  os.faults().delay(Op::IUIAutomation_GetFocusedElementBuildCache, {.duration = 10ms});
  auto first = prepare_async("for your help.", e->window());
  clock.wait_for_waiters(2);  // the worker inside the provider, its client waiting
  // The clock stands still until the next line, so this call must return without waiting; if it
  // queued behind the first request, the test would hang here.
  EXPECT_EQ(prepare_insertion_text(" again ", kEnglish, e->window()), " again ");
  clock.advance(10ms);
  EXPECT_EQ(first.get(), " for your help.");
  // The refusal is recorded first, since the earlier request gets its answer only after the clock
  // has moved.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"busy", "adapted"}));
}

TEST_F(Worker, SlowProviderTimesOutAtTheCapAndKeepsTheWorkerBusyUntilItIsDone) {
  auto e = editor(u"Thanks", 6, 6);
  // At 100 ms the client gives up and returns its text as it was, while the worker is held for
  // another 50 ms.
  os.faults().delay(Op::IUIAutomation_GetFocusedElementBuildCache, {.duration = 150ms});
  const auto start = clock.now();
  auto first = prepare_async("for your help.", e->window());
  clock.wait_for_waiters(2);
  clock.advance(100ms);
  EXPECT_EQ(first.get(), "for your help.");
  EXPECT_EQ(clock.now() - start, 100ms);
  // The client has gone but the worker is still inside the provider, so this request is refused
  // and not queued.
  EXPECT_EQ(prepare_insertion_text("for your help.", kEnglish, e->window()), "for your help.");

  clock.advance(50ms);  // the late answer ("expired") finds nobody waiting
  // Without this wait the worker could still be busy, and the next request would be refused too.
  worker().wait_answered(1);
  EXPECT_EQ(prepare_insertion_text("for your help.", kEnglish, e->window()), " for your help.");
  // Three words for three requests: the late answer to the abandoned one adds no record.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"validation_timeout", "busy", "adapted"}));
}

TEST_F(Worker, AfterTheExitEventInsertionsAreStopped) {
  auto e = editor(u"Thanks", 6, 6);
  EXPECT_EQ(prepare_insertion_text("for your help.", kEnglish, e->window()), " for your help.");
  request_insertion_context_stop(slot);
  // This comes before wait_ended(), so the refusal must hold even while the worker's thread is
  // still on its way out.
  EXPECT_EQ(prepare_insertion_text("for your help.", kEnglish, e->window()), "for your help.");
  worker().wait_ended();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"adapted", "stopped"}));
}

TEST_F(Worker, ThreadThatCannotStartIsUnavailableForGood) {
  auto e = editor(u"Thanks", 6, 6);
  util::fail_next_thread_start();
  EXPECT_EQ(prepare_insertion_text("for your help.", kEnglish, e->window()), "for your help.");
  // The second request is refused as well and no COM set-up takes place: the failed start stays in
  // the slot and is not tried again.
  EXPECT_EQ(prepare_insertion_text("for your help.", kEnglish, e->window()), "for your help.");
  ASSERT_NE(slot.get(), nullptr);
  EXPECT_FALSE(slot.get()->running());
  EXPECT_FALSE(slot.get()->start_error.empty());
  EXPECT_EQ(os.com_counts().initialize_calls, 0u);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"unavailable", "unavailable"}));
}

TEST_F(Worker, WorkerWhoseSetUpFailsLosesTheQueuedRequestAndIsUnavailableAfterwards) {
  // The two steps of the worker's set-up. When the second fails the apartment is already open, and
  // the count at the end of the loop checks that it was closed.
  for (Op failing : {Op::CoInitializeEx, Op::CoCreateInstance_CUIAutomation}) {
    SCOPED_TRACE(sim::name_of(failing));
    // Each pass needs a slot of its own, because a worker that failed makes its slot unavailable
    // from then on.
    InsertionContextSlot case_slot;
    ScopedInsertionContextSlot use_case_slot(case_slot);
    const std::size_t before = context_statuses().size();
    auto e = editor(u"Thanks", 6, 6);
    // Delay and failure meet in the same call: the delay gives the request time to be queued, then
    // the failure ends the worker with the request unanswered.
    os.faults().delay(failing, {.duration = 10ms});
    os.faults().fail(failing, {.code = kE_OUTOFMEMORY});
    auto first = prepare_async("for your help.", e->window());
    clock.wait_for_waiters(2);  // the request is queued while the worker sets up
    clock.advance(10ms);
    // Only 10 ms have passed, far less than the 100 ms a client waits for a slow provider. The
    // loss of the request ends the wait early, yet it is recorded as validation_timeout.
    EXPECT_EQ(first.get(), "for your help.");
    // The requests that follow must meet a worker that has ended, not one still shutting down.
    case_slot.get()->worker->wait_ended();
    const unsigned set_ups = os.com_counts().initialize_calls;
    EXPECT_EQ(prepare_insertion_text("for your help.", kEnglish, e->window()), "for your help.");
    EXPECT_EQ(prepare_insertion_text("for your help.", kEnglish, e->window()), "for your help.");
    auto all = context_statuses();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<std::string>{"validation_timeout", "unavailable", "unavailable"}));
    EXPECT_EQ(os.com_counts().initialize_calls, set_ups);  // never started again
    EXPECT_EQ(os.uia_live_references(), 0u);
    EXPECT_EQ(os.com_counts().open_apartments, 0u);
  }
}

TEST_F(Worker, ClientTrimsTheTextOnlyWhenTheContextCouldNotBeRead) {
  struct Case {
    std::string text;
    std::string inserted;
  };
  // The two rows that change have exactly one space at each end. Doubled spaces, a space at one
  // end only, blanks alone and texts with a dot inside, such as notes.txt or 1.2, stay as they
  // are.
  const std::vector<Case> cases = {
      {"  two spaces first", "  two spaces first"},
      {"word  ", "word  "},
      {" word ", "word"},
      {"   ", "   "},
      {" ", " "},
      {" see notes.txt ", " see notes.txt "},
      {" version 1.2 ", " version 1.2 "},
      {" two words ", "two words"},
  };
  for (const auto& c : cases) EXPECT_EQ(client_fallback_text(c.text), c.inserted) << c.text;

  // Read through the worker: a selection too long to read is trimmed; a field in another window is not.
  auto e = editor(std::u16string(600, u'a'), 10, 523);
  EXPECT_EQ(prepare_insertion_text(" word ", kEnglish, e->window()), "word");
  // The target is still the editor, but another window is now in front: focus_changed keeps both
  // spaces.
  os.set_foreground(other);
  EXPECT_EQ(prepare_insertion_text(" word ", kEnglish, e->window()), " word ");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"truncated_range", "focus_changed"}));
}

TEST_F(Worker, ChangesDuringTheFreshnessCheckRefuseOrRefreshTheContext) {
  struct Case {
    const char* name;
    std::size_t caret;
    std::function<void(sim::apps::TextEditor&)> arrange;
    std::string inserted;
    std::vector<std::string> statuses;
  };
  // Each hook acts just before the numbered call, counted from when its row is armed. The analysis
  // reads the selection once, so GetSelection calls 2 and 3 are the two reads of the check. A
  // caret moved ahead of call 2 is taken as the new position; moved ahead of call 3, it refuses
  // the context.
  const std::vector<Case> cases = {
      {"the foreground changes before the windows are read", 6,
       [this](sim::apps::TextEditor&) {
         // The analysis reads the foreground twice; the third read is the check's first.
         os.faults().before(Op::GetForegroundWindow, 3, [this] { os.set_foreground(other); });
       },
       "for your help.", {"field_changed"}},
      {"the foreground changes after the windows are read", 6,
       [this](sim::apps::TextEditor&) {
         // The ranges are compared after the check has read the windows, so the switch is noticed
         // at a later point than in the row above and has another reason.
         os.faults().before(Op::IUIAutomationTextRange_Compare, 1, [this] { os.set_foreground(other); });
       },
       "for your help.", {"expired"}},
      {"the focus is lost between the two selection reads", 6,
       [this](sim::apps::TextEditor& e) {
         os.faults().before(Op::IUIAutomationElement_get_CurrentHasKeyboardFocus, 3,
                              [this, &e] { os.set_uia_field_focus(e.window(), false); });
       },
       "for your help.", {"selection_changed"}},
      {"the selection moves between the two selection reads", 6,
       [this](sim::apps::TextEditor& e) {
         os.faults().before(Op::IUIAutomationTextPattern_GetSelection, 3, [&e] { e.select(0, 0); });
       },
       "for your help.", {"selection_changed"}},
      {"the field turns read-only", 6,
       [this](sim::apps::TextEditor& e) {
         os.faults().before(Op::IUIAutomationTextPattern_GetSelection, 2, [&e] { e.set_read_only(true); });
       },
       "for your help.", {"readonly_or_unknown"}},
      {"the caret moved before the check: the new surroundings are used", 0,
       [this](sim::apps::TextEditor& e) {
         // The request starts with the caret at 0. The space in front of the result belongs to
         // position 6, and the one request leaves two records.
         os.faults().before(Op::IUIAutomationTextPattern_GetSelection, 2, [&e] { e.select(6, 6); });
       },
       " for your help.", {"selection_refreshed", "adapted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new editor for each row also takes the foreground back from the window an earlier row
    // switched to.
    auto e = editor(u"Thanks", c.caret, c.caret);
    c.arrange(*e);
    const std::size_t before = context_statuses().size();
    EXPECT_EQ(prepare_insertion_text("for your help.", kEnglish, e->window()), c.inserted);
    auto all = context_statuses();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.statuses);
    // The one reference left is the worker's automation object; a higher count would mean that a
    // refused check had kept an element or a range.
    EXPECT_EQ(os.uia_live_references(), 1u);
  }
}

// The freshness check on the calling thread, with a snapshot taken now.
class Freshness : public Worker {
 protected:
  // Belongs to the test's own thread and apartment. These tests call the analysis and the check
  // directly, so no worker takes part.
  ComRef<IUIAutomation> automation;
  void SetUp() override {
    ASSERT_EQ(os.CoInitializeEx(nullptr, kCOINIT_MULTITHREADED), kS_OK);
    ASSERT_EQ(os.CoCreateInstance_CUIAutomation(kCLSCTX_INPROC_SERVER, &automation), kS_OK);
  }
  void TearDown() override {
    // The order matters: the object is released while its apartment is open, the apartment is
    // closed next, and only then does the base class expect zero for both.
    automation.reset();
    os.CoUninitialize();
    Worker::TearDown();
  }
  // Puts three outcomes into one string: "analysis: " and a reason if no snapshot was taken, the
  // bare reason if the check refused it, or the text before and after the caret with a bar
  // between. The change runs between analysis and check and can alter the snapshot, the expected
  // id, the clock or the simulated calls.
  std::string check(const std::function<void(ContextSnapshot&, std::vector<std::int32_t>&)>& change = {}) {
    auto e = editor(u"Thanks", 6, 6);
    auto snapshot = analyse_focused_field(automation.get(), e->window());
    if (!snapshot) return "analysis: " + std::string(snapshot.error());
    std::vector<std::int32_t> expected = snapshot->runtime_id;
    if (change) change(*snapshot, expected);
    // The deadline is counted from the time after the change, so advancing the clock there ages
    // the snapshot without using up the 100 ms.
    auto windows = validate_context_snapshot(*snapshot, expected, clock.now() + 100ms);
    if (!windows) return std::string(windows.error());
    return windows->before + "|" + windows->after;
  }
};

TEST_F(Freshness, EachStaleSnapshotHasItsReason) {
  EXPECT_EQ(check(), "Thanks|");
  // The age limit lies between these two lines: 119 s still passes, 120 s is expired.
  EXPECT_EQ(check([&](ContextSnapshot&, auto&) { clock.advance(119s); }), "Thanks|");
  EXPECT_EQ(check([&](ContextSnapshot&, auto&) { clock.advance(120s); }), "expired");
  // One more number makes the expected runtime id differ from the id of the field that is read.
  EXPECT_EQ(check([&](ContextSnapshot&, auto& expected) { expected.push_back(1); }), "field_changed");
  EXPECT_EQ(check([&](ContextSnapshot&, auto&) {
              os.faults().fail(Op::IUIAutomationElement_get_CurrentIsPassword, {.code = kE_FAIL});
            }),
            "privacy_unknown");
  EXPECT_EQ(check([&](ContextSnapshot&, auto&) {
              os.faults().fail(Op::IUIAutomationTextRange_Compare, {.code = kE_FAIL});
            }),
            "selection_changed");
  EXPECT_EQ(check([&](ContextSnapshot& snapshot, auto&) {
              os.faults().fail(Op::IUIAutomationElement_get_CurrentIsOffscreen, {.code = kE_FAIL});
              snapshot.target = other;
            }),
            "field_changed");
  // No worker runs here, so this reference is the fixture's automation object.
  EXPECT_EQ(os.uia_live_references(), 1u);
}

// The whole road: apply_text's insertion fits the answer into the SimWin editor.
class AdaptedInsert : public Worker {
 protected:
  AdaptedInsert() {
    // The desktop handles all input sent so far before time moves, so that no timeout overtakes a
    // keystroke still in the queue.
    stepped.before_move = [this] { os.wait_input_idle(); };
    park_watch();
  }
  // The looks of a watch for the re-read's unanswered copy chords (every 25 ms) wait until the
  // insertion has returned: moving one while the worker answers would hold the clock up.
  void park_watch() { stepped.set_park([](util::Clock::Duration wait) { return wait == 25ms; }); }
  testing_support::SteppedClock stepped;
  // Takes the place of the base fixture's clock; declared after stepped, it is undone before
  // stepped goes.
  util::ScopedClock use_stepped{stepped};
  testing_support::EndLateCopyWatches end_watches;
  // Kept level with the worker's count of answers: it rises before each request, so waiting for
  // this number means waiting for the current one.
  unsigned requests = 0;

  InsertionResult insert(HWND target, std::string text) {
    ++requests;
    // While this request is with the worker, time moves only once it answered, as a worker well
    // within its budget does.
    stepped.on_wait = [this] {
      auto* handle = slot.get();
      // With no running worker there is no answer to come, and waiting for one would never end.
      if (!handle || !handle->running()) return;
      auto& worker = *handle->worker;
      // If the worker is neither busy nor done with this request, the request has not reached it
      // and the clock is waiting for something else. Blocking then would stop the time which the
      // insertion needs to get that far.
      if (worker.busy.load() || worker.finished() >= requests) worker.wait_answered(requests);
    };
    user_copies_three_formats();
    const auto users = clipboard();
    InsertionRequest request{.has_target = true, .target = target, .text = std::move(text), .language = kEnglish};
    // The request is borrowed by reference, which holds because run() returns only with the result
    // of the insertion.
    auto done = std::async(std::launch::async, [&] { return insert_text(std::move(request)); });
    auto result = stepped.run(done);
    os.wait_input_idle();  // the paste has reached the editor
    // The user's clipboard comes back 2 s later; that restore must be over before the test is,
    // its thread included: the test's clipboard state goes with the test. (It may already be over:
    // time moves for every wait while the insertion runs.)
    stepped.release_parked();
    // The wait for the restore blocks until virtual time has passed, so it needs another thread
    // while this one moves the clock.
    auto ended = std::async(std::launch::async, wait_for_deferred_restores);
    stepped.run(ended);
    // Releasing ended the parking, and the next insertion needs it again.
    park_watch();
    EXPECT_EQ(clipboard(), users);
    return result;
  }
};

TEST_F(AdaptedInsert, EditorReceivesTheFittedTextOrTheTextAsItWas) {
  auto e = editor(u"Thanks", 6, 6);
  auto adapted = insert(e->window(), "for your help.");
  EXPECT_EQ(insertion_status_name(adapted.status), insertion_status_name(InsertionStatus::Dispatched));
  EXPECT_EQ(e->text(), u"Thanks for your help.");

  // The text already ends in a space, so at position 7 none is added: the same sentence results,
  // recorded as preserved.
  auto same = editor(u"Thanks ", 7, 7);
  insert(same->window(), "for your help.");
  EXPECT_EQ(same->text(), u"Thanks for your help.");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"adapted", "preserved"}));
}

}  // namespace
