/*
 * Drives the text commands the way a window would: a labelled call goes through the app's command
 * handler, acts on a simulated desktop, and the test reads back the reply, the target's text, the
 * clipboard and the shared state. A call that may wait runs on its own thread while the test moves
 * a stepped clock, so waits such as a paste's deferred clipboard restore take no real time. Tests
 * arrange state first (a text action under a label, or a remembered foreground window), then call,
 * and end the deferred restore before they compare the clipboard with the user's. Settings parsing
 * and insert method names are checked directly, without the app.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "fw/fake_app.hpp"
#include "input/foreground.hpp"
#include "input/stepped_clock.hpp"
#include "input/support.hpp"
#include "input/text_commands.hpp"
#include "util/json.hpp"
#include "win32/sim/apps/text_editor.hpp"

using namespace ruva;
using namespace ruva::input;
using namespace std::chrono_literals;
using core::TextActionState;

namespace {

// 254 comes back unless adaptToContext is the boolean true: false, a missing key and the string
// "true" all give it, whatever the language. With adaptation on, case, surrounding blanks and the
// region are ignored, so " DE " gives 0 and "pt_BR" gives 5. A language that is missing, empty,
// "auto", not a string or not matched gives 255; "deu" is not cut down to "de".
TEST(ContextLanguageSettings, TheLanguageCountsOnlyWhenAdaptationIsOn) {
  struct Case {
    const char* settings;
    ContextLanguage expected;
  };
  const std::vector<Case> cases = {
      {R"({"advanced":{"adaptToContext":true},"general":{"language":"fr-CA"}})", 2},
      {R"({"advanced":{"adaptToContext":false},"general":{"language":"fr-CA"}})", 254},
      {R"({"advanced":{"adaptToContext":"true"},"general":{"language":"de"}})", 254},
      {R"({"general":{"language":"de"}})", 254},
      {R"({"advanced":{"adaptToContext":true},"general":{"language":" DE "}})", 0},
      {R"({"advanced":{"adaptToContext":true},"general":{"language":"pt_BR"}})", 5},
      {R"({"advanced":{"adaptToContext":true},"general":{"language":"en-US"}})", 1},
      {R"({"advanced":{"adaptToContext":true},"general":{"language":"tr"}})", 8},
      {R"({"advanced":{"adaptToContext":true},"general":{"language":"auto"}})", 255},
      {R"({"advanced":{"adaptToContext":true},"general":{"language":""}})", 255},
      {R"({"advanced":{"adaptToContext":true},"general":{"language":"deu"}})", 255},
      {R"({"advanced":{"adaptToContext":true},"general":{"language":7}})", 255},
      {R"({"advanced":{"adaptToContext":true}})", 255},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_context_language_settings(util::Json::parse(c.settings)), c.expected) << c.settings;
  }
}

// "clipboard_paste" is read as Auto rather than as a method of its own, while a bare "paste" is no
// stored name and yields no method.
TEST(InsertMethodNames, TheStoredNamesAndTheOldPasteName) {
  EXPECT_EQ(parse_insert_method("clipboard_paste"), InsertMethod::Auto);
  EXPECT_EQ(parse_insert_method("paste_shift_insert"), InsertMethod::PasteShiftInsert);
  EXPECT_EQ(parse_insert_method("accessibility"), InsertMethod::Accessibility);
  EXPECT_FALSE(parse_insert_method("paste"));
}

class TextCommands : public testing_support::ClipboardTest {
 protected:
  // Before the clock moves, the desktop finishes its queued input, so a simulated target handles
  // its keys before time passes for it.
  TextCommands() { stepped.before_move = [this] { os.wait_input_idle(); }; }
  // Member order matters: members are destroyed in reverse, so the app goes first and the clock
  // last, after the helpers below that rely on it.
  testing_support::SteppedClock stepped;
  util::ScopedClock use_stepped{stepped};
  testing_support::EndLateCopyWatches end_watches;
  ScopedForegroundState fresh_foreground;
  // The handler built below reads this and store_fails at each load, so a test can change them
  // between calls. Left empty, it stands for a store without settings.
  std::optional<util::Json> settings;
  bool store_fails = false;
  testing_support::RunningApp running{[this](fw::Builder& builder) {
    builder.manage(std::make_shared<core::AppState>(), "AppState");
    auto table = core::CommandTable::from_contract();
    register_text_commands(*table, [this](fw::App&) -> util::Result<std::optional<util::Json>> {
      if (store_fails) return util::fail("store unavailable");
      return settings;
    });
    builder.invoke_handler([table](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
  }};

  // Returns the reply as JSON text, which is why expected strings carry their own quotes, or the
  // rejection's text after "rejected: ". The command runs on another thread because this one has
  // to move the clock it waits on.
  std::string call(const std::string& label, const std::string& command, const std::string& args = "{}") {
    auto done = std::async(std::launch::async, [&] { return running.call(label, command, args); });
    auto reply = stepped.run(done);
    os.wait_input_idle();  // what the command typed or pasted has reached the target
    if (auto* text = std::get_if<std::string>(&reply)) return *text;
    return "rejected: " + std::get<fw::Rejection>(reply).text;
  }
  std::shared_ptr<core::AppState> state() { return core::app_state_expect(running.app()); }
  // Writes the state a text action would have left under this label, without going through a
  // command. Without a target no window entry is written, and one already stored for the label
  // stays.
  void pill(const std::string& label, TextActionState action_state, std::optional<std::string> selection,
            std::optional<win32::HWND> target) {
    // Each lock is a temporary that ends with its statement, so the two maps are never held
    // together here.
    auto s = state();
    (*s->text_actions.lock())->insert_or_assign(label, core::TextAction{.selection_text = std::move(selection),
                                                                         .state = action_state});
    if (target) (*s->window_targets.lock())->insert_or_assign(label, *target);
  }
  core::TextAction action(const std::string& label) { return (*state()->text_actions.lock())->at(label); }
  std::shared_ptr<win32::sim::apps::TextEditor> editor(std::u16string text, std::size_t start, std::size_t end,
                                                       bool rich = false) {
    auto e = os.add_text_editor({.text = text, .selection_start = start, .selection_end = end, .rich = rich});
    os.set_foreground(e->window());
    return e;
  }
  // Makes the window the one a chat label without a target of its own inserts into.
  void remember(win32::HWND window) {
    fresh_foreground.pretend_tracking();
    remember_external_foreground(window);
  }
  // Until the paste's deferred restore has ended (it may already have, while the stepped clock
  // moved for the call).
  void restored() {
    auto ended = std::async(std::launch::async, wait_for_deferred_restores);
    stepped.run(ended);
  }
  std::string last_method() {
    auto records = testing_support::diagnostics_records("Insertion not confirmed");
    return records.empty() ? "<none>" : nlohmann::json::parse(records.back())["fields"].value("method", "");
  }
};

// The first call takes the selection out of the action and moves it from Started to Inserting,
// which is what refuses the second call. The HTML sent along must not reach the editor, even
// though it accepts rich text.
TEST_F(TextCommands, APillReplacesItsSelectionOnceWithPlainTextAndGivesTheClipboardBack) {
  auto e = editor(u"teh cat", 0, 3, true);
  user_copies_three_formats();
  const auto users = clipboard();
  pill("chat-11", TextActionState::Started, "teh", e->window());
  EXPECT_EQ(call("chat-11", "apply_text", R"({"text":"the","html":"<b>the</b>","aiGenerated":true})"),
            "\"inserted\"");
  // Until the deferred restore has run, the clipboard may still hold the answer instead of the
  // user's formats.
  restored();
  EXPECT_EQ(clipboard(), users);
  EXPECT_EQ(e->text(), u"the cat");
  for (const auto& html : e->pasted_html()) EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  EXPECT_EQ(action("chat-11").state, TextActionState::Inserting);
  EXPECT_EQ(action("chat-11").selection_text, std::nullopt);
  EXPECT_EQ(call("chat-11", "apply_text", R"({"text":"the"})"), "rejected: This text action cannot insert again.");
}

// Each missing piece has its own message. In the chat-12 case the selection is already consumed
// when the target turns out to be missing, yet the state stays Started. A Finished action is
// refused even with both present.
TEST_F(TextCommands, APillWithoutItsSelectionOrTargetFails) {
  pill("chat-11", TextActionState::Started, std::nullopt, os.add_window({.process_id = 7000}));
  EXPECT_EQ(call("chat-11", "apply_text", R"({"text":"x"})"), "rejected: The original selection is unavailable.");
  pill("chat-12", TextActionState::Started, "teh", std::nullopt);
  EXPECT_EQ(call("chat-12", "apply_text", R"({"text":"x"})"), "rejected: The original window is unavailable.");
  EXPECT_EQ(action("chat-12").selection_text, std::nullopt);
  EXPECT_EQ(action("chat-12").state, TextActionState::Started);
  pill("chat-13", TextActionState::Finished, "teh", os.add_window({.process_id = 7000}));
  EXPECT_EQ(call("chat-13", "apply_text", R"({"text":"x"})"), "rejected: This text action cannot insert again.");
}

TEST_F(TextCommands, TheChatInsertsIntoTheLastExternalWindowWithMarkedHtml) {
  auto e = editor(u"", 0, 0, true);
  remember(e->window());
  // A number is not a method name; the insertion falls back to auto, as the recorded method below
  // shows.
  settings = util::Json::parse(R"({"advanced":{"insertMethod":5}})");
  EXPECT_EQ(call("chat-1", "apply_text", R"({"text":"hi","html":"<b>hi</b>","aiGenerated":true})"), "\"inserted\"");
  restored();
  EXPECT_EQ(e->text(), u"hi");
  ASSERT_EQ(e->pasted_html().size(), 1u);
  EXPECT_NE(e->pasted_html()[0].find("<b>hi</b>"), std::string::npos);
  EXPECT_NE(e->pasted_html()[0].find("meta"), std::string::npos);  // the AI mark
  EXPECT_EQ(last_method(), "auto/ctrl_v");
}

TEST_F(TextCommands, EndingsOnTheClipboardAndFailures) {
  // No external window: the text is copied.
  EXPECT_EQ(call("chat-1", "apply_text", R"({"text":"hi"})"), "\"copied\"");
  EXPECT_EQ(clipboard_text(), "hi");

  // A blocked target is a normal reply, not a rejection. It stays the remembered window for the
  // calls below, so the empty text is refused before the target counts.
  auto elevated = os.add_text_editor({.text = u"", .elevated = true});
  os.set_foreground(elevated->window());
  remember(elevated->window());
  EXPECT_EQ(call("chat-1", "apply_text", R"({"text":"hi"})"), "\"targetBlocked\"");

  EXPECT_EQ(call("chat-1", "apply_text", R"({"text":""})"), "rejected: Empty text cannot be applied.");
  store_fails = true;
  EXPECT_EQ(call("chat-1", "apply_text", R"({"text":"hi"})"), "rejected: store unavailable");
  // Cleared so that the next rejection can only come from the window gate.
  store_fails = false;
  EXPECT_EQ(call("overlay-1", "apply_text", R"({"text":"hi"})"),
            "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)");
}

TEST_F(TextCommands, AFailedInsertionAnswersItsMessage) {
  EXPECT_TRUE(apply_text_blocking({.text = "x"}).has_value());  // copied
  // The fault lasts until cleared, so opening the clipboard again cannot succeed either.
  os.faults().fail(win32::sim::Op::OpenClipboard, {.times = win32::sim::until_cleared, .code = 5});
  auto done = std::async(std::launch::async, [] { return apply_text_blocking({.text = "x"}); });
  auto failed = stepped.run(done);
  ASSERT_FALSE(failed);
  // A result of 0 means the message starts with this prefix; the rest of the text is left open.
  EXPECT_EQ(failed.error().rfind("Clipboard could not be read: ", 0), 0u) << failed.error();
}

// The exception leaves the block while the guard is held, which poisons the lock. A chat label
// with no text action of its own is rejected too, since the command still has to look in the map.
TEST_F(TextCommands, APoisonedTextActionMapIsReported) {
  auto s = state();
  try {
    auto guard = s->text_actions.lock();
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call("chat-1", "apply_text", R"({"text":"hi"})"),
            "rejected: poisoned lock: another task failed inside");
}

TEST_F(TextCommands, RestoreFocusAndClipboardSequence) {
  EXPECT_EQ(call("chat-1", "restore_focus"), "null");  // no capture target
  auto e = editor(u"", 0, 0);
  // Another window takes the foreground first; otherwise the editor would already be in front and
  // the check below would prove nothing. The reply cannot tell, being "null" with or without a
  // target.
  os.user_activates(os.add_window({.process_id = 7000, .class_name = u"Else"}));
  pill("chat-11", TextActionState::Started, "x", e->window());
  EXPECT_EQ(call("chat-11", "restore_focus"), "null");
  EXPECT_EQ(os.GetForegroundWindow(), e->window());

  user_copies({{win32::kCF_UNICODETEXT, testing_support::unicode_text(u"a")}});
  EXPECT_EQ(call("main", "clipboard_sequence"), std::to_string(sequence()));
  EXPECT_EQ(call("chat-1", "clipboard_sequence"),
            "rejected: Fenster-Gate: chat-1 darf diesen Command nicht aufrufen (ControllerOnly)");
}

}  // namespace
