// The native context probe on SimWin: which window it reads and activates, the elevation
// refusal, the two switches, and files released under a read ticket.
#include "capture/native_context.hpp"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "capture/read_tickets.hpp"
#include "capture/shell_selection.hpp"
#include "core/app_state.hpp"
#include "core/text_actions.hpp"
#include "fw/fake_app.hpp"
#include "input/foreground.hpp"
#include "input/selection.hpp"
#include "input/stepped_clock.hpp"
#include "input/support.hpp"
#include "input/target_checks.hpp"
#include "util/random.hpp"

using namespace ruva;
using namespace std::chrono_literals;
using capture::NativeContext;
using input::SelectionProbeResult;
using win32::sim::ShellItem;

namespace {

constexpr const char* kUnfocused = "capture target could not be focused; continuing without context";
constexpr const char* kTargetGone = "The target window is no longer visible or usable.";

NativeContext nothing() { return {NativeContext::Nothing{}}; }
NativeContext text(std::string t) { return {NativeContext::Text{std::move(t)}}; }

class NativeContextTest : public testing_support::ClipboardTest {
 protected:
  // Each wait of the probe ends at its deadline, except that a shell worker answers first.
  testing_support::SteppedClock stepped;
  util::ScopedClock use_stepped{stepped};
  input::ScopedForegroundState fresh_foreground;
  testing_support::RunningApp running{
      [](fw::Builder& builder) { builder.manage(std::make_shared<core::AppState>(), "AppState"); }};
  const win32::HWND elsewhere = os.add_window({.process_id = 6000, .class_name = u"OtherApp"});

  NativeContextTest() {
    stepped.before_move = [this] { os.wait_input_idle(); };
    stepped.on_wait = [] {
      while (capture::shell_selection_in_flight()) std::this_thread::yield();
    };
  }

  struct Switches {
    bool text = true;
    bool files = true;
    bool capture_mode = true;
  };
  util::Result<NativeContext> probe(const std::string& label, Switches s) {
    auto done = std::async(std::launch::async, [&] {
      return capture::probe_native_context(running.app(), label, s.text, s.files, false, s.capture_mode);
    });
    return stepped.run(done);
  }
  util::Result<SelectionProbeResult> files_or_text() {
    auto done = std::async(std::launch::async, [] { return capture::read_selected_files_or_text(false); });
    return stepped.run(done);
  }

  std::shared_ptr<core::AppState> state() { return core::app_state_expect(running.app()); }
  void remember_target(const std::string& label, win32::HWND target) {
    (*state()->window_targets.lock())->insert_or_assign(label, target);
  }
  void make_pill(const std::string& label) {
    (*state()->text_actions.lock())->insert_or_assign(label, core::TextAction{.kind = 0});
  }
  win32::HWND editor(std::u16string content, bool elevated = false) {
    return os
        .add_text_editor({.text = content, .selection_start = 0, .selection_end = content.size(), .elevated = elevated})
        ->window();
  }
  win32::HWND explorer(std::vector<std::u16string> selected) {
    return os.add_file_manager({.selected = std::move(selected)})->window();
  }
  bool copy_chord_sent() {
    for (const auto& event : os.input_log())
      if (event.vk == 'C' && !event.up) return true;
    return false;
  }
};

TEST_F(NativeContextTest, WhichWindowIsReadAndWhetherItIsActivated) {
  struct Case {
    const char* name;
    std::function<void(const std::string& label)> arrange;
    Switches switches;
    util::Result<NativeContext> expected;
    bool copies;  // the selection probe ran
  } cases[] = {
      {"both switches off: nothing read, nothing activated",
       [&](const std::string& label) { remember_target(label, editor(u"hello")); },
       {.text = false, .files = false},
       nothing(),
       false},
      {"capture: the remembered target is brought to the front and read",
       [&](const std::string& label) { remember_target(label, editor(u"hello")); },
       {},
       text("hello"),
       true},
      {"on demand without a remembered target: whatever is in front",
       [&](const std::string&) { os.set_foreground(editor(u"in front")); },
       {.capture_mode = false},
       text("in front"),
       true},
      {"capture without a remembered target",
       [&](const std::string&) { os.set_foreground(editor(u"x")); },
       {},
       nothing(),
       false},
      {"on demand, the target was closed",
       [&](const std::string& label) {
         auto gone = editor(u"x");
         remember_target(label, gone);
         os.close_window(gone);
       },
       {.capture_mode = false},
       util::fail(kTargetGone),
       false},
      {"a pill whose target is still in front",
       [&](const std::string& label) {
         make_pill(label);
         auto target = editor(u"pill text");
         remember_target(label, target);
         os.set_foreground(target);
       },
       {},
       text("pill text"),
       true},
      {"a pill whose target is no longer in front",
       [&](const std::string& label) {
         make_pill(label);
         remember_target(label, editor(u"pill text"));
       },
       {},
       nothing(),
       false},
      {"a pill without target and without foreground window reads whatever has the focus",
       [&](const std::string& label) {
         make_pill(label);
         os.set_foreground(0);
       },
       {},
       nothing(),
       true},
      {"a pill without target while a window is in front",
       [&](const std::string& label) {
         make_pill(label);
         os.set_foreground(editor(u"x"));
       },
       {},
       nothing(),
       false},
      {"an elevated target, after activation",
       [&](const std::string& label) { remember_target(label, editor(u"admin", true)); },
       {},
       NativeContext{NativeContext::TargetBlocked{}},
       false},
      {"only files, an editor in front: no clipboard fallback",
       [&](const std::string& label) { remember_target(label, editor(u"words")); },
       {.text = false},
       nothing(),
       false},
      {"only text, Explorer in front: the copied files are no text",
       [&](const std::string& label) { remember_target(label, explorer({u"C:\\a.txt"})); },
       {.files = false},
       nothing(),
       true},
      {"both, Explorer with nothing selected: no clipboard fallback",
       [&](const std::string& label) { remember_target(label, explorer({})); },
       {},
       nothing(),
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string label = "chat-" + std::to_string(++n);
    os.set_foreground(elsewhere);
    c.arrange(label);
    auto target = input::capture_target_of_window(running.app(), label);
    auto foreground_before = os.GetForegroundWindow();
    auto log_before = os.input_log().size();
    EXPECT_EQ(probe(label, c.switches), c.expected) << c.name;
    bool copied = false;
    auto log = os.input_log();
    for (auto i = log_before; i < log.size(); ++i) copied = copied || (log[i].vk == 'C' && !log[i].up);
    EXPECT_EQ(copied, c.copies) << c.name;
    bool activates = target && core::text_action_kind(running.app(), label) == core::kNoTextAction &&
                     (c.switches.text || c.switches.files) && c.expected.has_value();
    EXPECT_EQ(os.GetForegroundWindow(), activates ? *target : foreground_before) << c.name;
  }
}

TEST_F(NativeContextTest, ACaptureWhoseTargetWasClosedGoesOnWithoutContextAndOneWarning) {
  auto gone = editor(u"x");
  remember_target("chat-1", gone);
  os.close_window(gone);
  auto before = testing_support::diagnostics_records(kUnfocused).size();
  EXPECT_EQ(probe("chat-1", {}), nothing());
  auto records = testing_support::diagnostics_records(kUnfocused);
  ASSERT_EQ(records.size(), before + 1);
  auto record = nlohmann::json::parse(records.back());
  EXPECT_EQ(record["level"], "warn");
  EXPECT_EQ(record["category"], "command");
  EXPECT_EQ(record["module"], "context");
  EXPECT_EQ(
      record["fields"],
      (nlohmann::json{{"durationMs", 0}, {"name", "probe_native_context"}, {"status", {{"error", kTargetGone}}}}));
}

TEST_F(NativeContextTest, ExplorerFilesAreReleasedUnderATicketForOneReadEachWithinSixtySeconds) {
  for (Switches switches : {Switches{}, Switches{.text = false}}) {
    auto target = explorer({u"C:\\Users\\Zoë\\a b.txt", u"\\\\server\\share\\c.pdf"});
    remember_target("chat-1", target);
    auto probed = probe("chat-1", switches);
    ASSERT_TRUE(probed);
    auto* files = std::get_if<NativeContext::Files>(&probed->value);
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->paths, (std::vector<std::string>{"C:\\Users\\Zoë\\a b.txt", "\\\\server\\share\\c.pdf"}));
    EXPECT_TRUE(std::regex_match(files->ticket, std::regex("[0-9a-f]{32}"))) << files->ticket;
    EXPECT_FALSE(copy_chord_sent());  // read from the shell, not through the clipboard

    stepped.advance(59'900ms);
    EXPECT_TRUE(capture::consume_read_ticket(running.app(), files->ticket, files->paths[0]));
    EXPECT_EQ(capture::consume_read_ticket(running.app(), files->ticket, files->paths[0]).error(),
              capture::kReadRefused);
    stepped.advance(100ms);
    EXPECT_EQ(capture::consume_read_ticket(running.app(), files->ticket, files->paths[1]).error(),
              capture::kReadRefused);
  }
}

TEST_F(NativeContextTest, FilesWithoutATicketFailTheProbe) {
  remember_target("chat-1", explorer({u"C:\\a.txt"}));
  util::fail_random_source_for_tests(5);
  auto probed = probe("chat-1", {});
  util::fail_random_source_for_tests(std::nullopt);
  EXPECT_EQ(probed, util::Result<NativeContext>(util::fail(capture::kTicketNotCreated)));
}

TEST_F(NativeContextTest, FilesOrTextReadsTheShellFirstAndTheClipboardOtherwise) {
  using Probe = SelectionProbeResult;
  os.set_foreground(editor(u"selected words"));
  EXPECT_EQ(files_or_text(), Probe{Probe::Text{"selected words"}});
  EXPECT_TRUE(copy_chord_sent());
  auto typed = os.input_log().size();
  os.set_foreground(explorer({u"C:\\a.txt"}));
  EXPECT_EQ(files_or_text(), Probe{Probe::Files{{"C:\\a.txt"}}});
  os.set_foreground(explorer({}));  // a shell window without a usable answer
  EXPECT_EQ(files_or_text(), Probe{Probe::Nothing{}});
  EXPECT_EQ(os.input_log().size(), typed);  // neither Explorer was asked through the clipboard
}

}  // namespace
