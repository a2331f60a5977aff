/*
 * Tests the notification that offers to use a longer copied text with the app. A request goes
 * through the command interface as a named window and either shows a notification or returns a
 * rejection. Clicking the notification sends an open action to the lifecycle worker, keeps the
 * text for the new window to fetch, and sends an event to listening windows. The fixture connects
 * a receiver in the worker's place, so the tests can read the open actions themselves.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/windows_harness.hpp"
#include "support/poison.hpp"
#include "system/retention/retention.hpp"

using namespace ruva;
using testing_support::WindowsHarness;
namespace action = core::window_action;

namespace {

// Takes a string rather than a char so that a character of several UTF-8 bytes can be repeated.
std::string repeat_piece(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The receiver is created from the harness and must stay alive, since it stands in for the worker
// that open actions are sent to. It is declared after the harness because its initialiser uses it.
struct Retention : testing::Test {
  WindowsHarness h;
  util::Receiver<core::WindowAction> worker = h.connect_worker();

  // On success the reply holds the string "null", the JSON of a command without a result; on
  // refusal it holds a Rejection with the text to show.
  fw::InvokeReply nudge(const std::string& language, const std::string& text, const std::string& caller = "main") {
    util::Json args = {{"language", language}, {"text", text}};
    return h.running.call(caller, "show_retention_nudge", args.dump());
  }
  // Only the first entry varies. The other two are fixed values that must not turn up in a
  // notification.
  void capture_shortcut(std::optional<std::string> accelerator) {
    **h.state->reported_main_shortcuts.lock() = core::MainShortcutSet{accelerator, "Alt+Shift+1", "Alt+2"};
  }
  // Returns every notification shown so far, not just the latest, so callers compare counts or
  // look at the last entry.
  std::vector<std::string> shown_texts() {
    std::vector<std::string> texts;
    for (const auto& n : h.fake().notifications()) texts.push_back(n.title + " | " + n.body);
    return texts;
  }
};

// The language matches "de" in any letter case, but "de-DE" falls back to English. A missing or
// blank shortcut gives the click text. Otherwise the shortcut is shown with CmdOrCtrl as Strg or
// Ctrl, so "CmdOrCtrl+Shift+ V" reads Strg+Shift+V in German.
TEST_F(Retention, TheTextFollowsTheLanguageAndTheCaptureShortcut) {
  const std::string en_click = "Ruva DI | Copied a longer text? Click here to use it directly with Ruva DI.";
  const std::string de_click = "Ruva DI | Längeren Text kopiert? Klicke hier, um ihn direkt mit Ruva DI zu verwenden.";
  struct Case {
    std::string language;
    std::optional<std::string> accelerator;
    std::string shown;
  } cases[] = {
      {"de", std::nullopt, de_click},
      {"DE", std::nullopt, de_click},
      {"dE", "   ", de_click},
      {"de-DE", std::nullopt, en_click},
      {"", std::nullopt, en_click},
      {"en", "CmdOrCtrl+Shift+1",
       "Ruva DI | Copied a longer text? Press Ctrl+Shift+1 to use it directly with Ruva DI."},
      {"de", "CmdOrCtrl+Shift+ V",
       "Ruva DI | Längeren Text kopiert? Mit Strg+Shift+V kannst du ihn direkt mit Ruva DI verwenden."},
      {"en", "cmdorctrl++A", "Ruva DI | Copied a longer text? Press cmdorctrl++A to use it directly with Ruva DI."},
  };
  for (const auto& c : cases) {
    capture_shortcut(c.accelerator);
    auto before = shown_texts().size();
    EXPECT_EQ(std::get<std::string>(nudge(c.language, "copied")), "null");
    auto shown = shown_texts();
    ASSERT_EQ(shown.size(), before + 1);
    EXPECT_EQ(shown.back(), c.shown) << c.language << " " << c.accelerator.value_or("(none)");
  }
}

// The first request finds no record of shortcuts, the second a poisoned lock. Neither may reject
// the request, because the shortcut only affects the wording.
TEST_F(Retention, AMissingOrBrokenShortcutRecordMeansTheClickText) {
  nudge("en", "copied");  // nothing recorded
  testing_support::poison(h.state->reported_main_shortcuts);
  nudge("en", "copied");
  const std::string click = "Ruva DI | Copied a longer text? Click here to use it directly with Ruva DI.";
  EXPECT_EQ(shown_texts(), (std::vector<std::string>{click, click}));
}

// The limit counts characters, not bytes: the euro sign takes three bytes in UTF-8, so 20,000 of
// them pass although they fill 60,000 bytes. One more is refused, as is an empty text.
TEST_F(Retention, TheContextMustHoldOneTo20000Characters) {
  EXPECT_EQ(std::get<std::string>(nudge("en", repeat_piece("€", 20'000))), "null");  // 60,000 bytes
  for (const auto& text : {repeat_piece("€", 20'001), std::string()}) {
    auto reply = nudge("en", text);
    ASSERT_TRUE(std::holds_alternative<fw::Rejection>(reply));
    EXPECT_EQ(std::get<fw::Rejection>(reply).text, "Retention context must contain between 1 and 20000 characters.");
  }
  // Only the accepted text was shown; a refused one must not leave a notification behind.
  EXPECT_EQ(shown_texts().size(), 1u);
}

// A chat window is refused by the window gate before anything is shown. When the notification
// itself fails, its reason is appended to the rejection text.
TEST_F(Retention, OnlyTheControllerMayAskAndAFailedNotificationIsReported) {
  auto refused = nudge("en", "copied", "chat-1");
  ASSERT_TRUE(std::holds_alternative<fw::Rejection>(refused));
  EXPECT_EQ(std::get<fw::Rejection>(refused).text,
            "Fenster-Gate: chat-1 darf diesen Command nicht aufrufen (ControllerOnly)");
  EXPECT_TRUE(shown_texts().empty());

  h.fake().fail("notify", "the notification service is gone");
  auto failed = nudge("en", "copied");
  ASSERT_TRUE(std::holds_alternative<fw::Rejection>(failed));
  EXPECT_EQ(std::get<fw::Rejection>(failed).text,
            "Windows notification could not be shown: the notification service is gone");
}

// The same notification is clicked twice, and each click must open a window with its own label and
// its own copy of the text.
TEST_F(Retention, EachClickOpensAChatWithTheContextAndTellsEveryWindow) {
  h.running.listen("main", "retention-nudge-opened");
  ASSERT_EQ(std::get<std::string>(nudge("en", "the copied text")), "null");
  // The notification system calls from a thread of its own.
  std::thread([&] {
    EXPECT_TRUE(h.fake().activate_notification(0));
    EXPECT_TRUE(h.fake().activate_notification(0));
  }).join();

  std::vector<std::string> labels;
  while (auto sent = worker.try_recv())
    if (auto* open = std::get_if<action::Open>(&*sent)) labels.push_back(open->label);
  // Joining the thread above means both clicks have been handled, so the queue can be drained
  // without waiting.
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_NE(labels[0], labels[1]);
  for (const auto& label : labels)
    EXPECT_EQ(std::get<std::string>(h.running.call(label, "take_pending_startup", "{}")),
              R"({"kind":"retention","text":"the copied text"})");
  // The event carries no data, so its payload must be the JSON null.
  int events = 0;
  for (const auto& e : h.running.events_of("main")) events += e.event == "retention-nudge-opened" && e.payload_json == "null";
  EXPECT_EQ(events, 2);
}

// The event goes out even when the window cannot be opened. The text stored for that window must
// be removed again, since no window will ever fetch it.
TEST(RetentionWithoutWorker, AClickThatOpensNothingStillTellsTheWindows) {
  WindowsHarness h;  // no lifecycle worker: opening the window fails
  h.running.listen("main", "retention-nudge-opened");
  auto reply = h.running.call("main", "show_retention_nudge", R"({"language":"en","text":"copied"})");
  ASSERT_EQ(std::get<std::string>(reply), "null");
  EXPECT_TRUE(h.fake().activate_notification(0));
  EXPECT_EQ(h.running.events_of("main").size(), 1u);
  EXPECT_TRUE((**h.state->pending_startups.lock()).empty());
}

TEST(RetentionLabel, PartsAreTrimmedAndOnlyTheExactModifierNameIsReplaced) {
  using system::retention::modifier_display_label;
  // The flag selects the German name. Parts are trimmed before the comparison, so " CmdOrCtrl " is
  // still replaced, while an empty part stays and another letter case is left as typed.
  EXPECT_EQ(modifier_display_label(true, "CmdOrCtrl+Shift+ V"), (std::vector<std::string>{"Strg", "Shift", "V"}));
  EXPECT_EQ(modifier_display_label(false, " CmdOrCtrl + +x"), (std::vector<std::string>{"Ctrl", "", "x"}));
  EXPECT_EQ(modifier_display_label(false, "CMDORCTRL+1"), (std::vector<std::string>{"CMDORCTRL", "1"}));
}

}  // namespace
