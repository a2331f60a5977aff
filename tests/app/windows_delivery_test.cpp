/*
 * Checks what the pages are given from outside: a context menu filtered to the commands that stay,
 * read tickets that release named files, and native file drops sent as native-drop events. The
 * drop tests join the last two, since a drop's payload carries a ticket and the paths shown in it
 * are what the ticket is redeemed with. Some tests build the payload or the registry directly; the
 * others send drag events through a running fake application with the handler registered. Ticket
 * expiry is measured on a virtual clock.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/app_state.hpp"
#include "app/context_menu.hpp"
#include "app/drag_drop.hpp"
#include "capture/read_tickets.hpp"
#include "fw/fake_app.hpp"
#include "app/recorded_diagnostics.hpp"
#include "util/clock.hpp"
#include "support/poison.hpp"

using namespace ruva;

using testing_support::RunningApp;

namespace {

// A dash stands for a separator, built with an empty name and the flag set; other names become
// plain items.
std::vector<fw::ContextMenuItem> menu(std::initializer_list<const char*> names) {
  std::vector<fw::ContextMenuItem> items;
  for (const char* n : names) items.push_back(std::string(n) == "-" ? fw::ContextMenuItem{"", true} : fw::ContextMenuItem{n});
  return items;
}

TEST(ContextMenuFilter, KeepsEditingOrCopyCommandsAndOnlyInnerSeparators) {
  struct Case {
    std::vector<fw::ContextMenuItem> items;
    bool editable;
    // One flag per item, in order. A separator stays only with a kept item before it and another
    // after it, and a run of them shrinks to one: cut, -, -, paste gives true, true, false, true.
    // In back, reload, -, copy the separator goes because nothing before it was kept.
    std::vector<bool> keep;
  } cases[] = {
      {menu({"undo", "redo", "-", "cut", "copy", "paste", "-", "selectAll", "spellCheck", "emoji"}), true,
       {true, true, true, true, true, true, true, true, true, false}},
      {menu({"cut", "-", "-", "paste"}), true, {true, true, false, true}},
      {menu({"-", "copy", "-"}), false, {false, true, false}},
      {menu({"back", "reload", "-", "copy", "saveAs", "print"}), false, {false, false, false, true, false, false}},
      {menu({"openLinkInNewWindow", "copyLinkLocation", "-", "copy"}), false, {false, true, true, true}},
      {menu({"saveImageAs", "copyImage"}), false, {false, true}},
      {menu({"cut", "paste"}), false, {false, false}},       // editing commands outside a text field go
      {menu({"Copy", "copy "}), false, {false, false}},      // names compare exactly
      {menu({"back", "-", "reload"}), false, {false, false, false}},  // nothing stays: no menu
  };
  for (const auto& c : cases) EXPECT_EQ(app::filter_context_menu_items(c.items, c.editable), c.keep);
}

TEST(ReadTickets, ReleaseEachPathOnceWithinSixtySeconds) {
  util::VirtualClock clock;
  // Installed before the first ticket, so that its age is measured on the clock the test moves.
  util::ScopedClock installed(clock);
  util::Guarded<core::ReadTicketRegistry> registry;
  EXPECT_FALSE(capture::create_read_ticket(registry, {}));
  auto ticket = capture::create_read_ticket(registry, {"/a.txt", "/b.png"});
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->size(), 32u);
  EXPECT_EQ(ticket->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(capture::consume_read_ticket(registry, *ticket, "/a.txt"));
  // A used path, a path not on the ticket and an unknown ticket all get the same error, and none
  // of these attempts uses up /b.png, which is still released at 59 seconds.
  EXPECT_EQ(capture::consume_read_ticket(registry, *ticket, "/a.txt").error(), capture::kReadRefused);
  EXPECT_EQ(capture::consume_read_ticket(registry, *ticket, "/c.txt").error(), capture::kReadRefused);
  EXPECT_EQ(capture::consume_read_ticket(registry, "0123", "/b.png").error(), capture::kReadRefused);
  clock.advance(std::chrono::seconds(59));
  EXPECT_TRUE(capture::consume_read_ticket(registry, *ticket, "/b.png"));

  auto late = capture::create_read_ticket(registry, {"/x"});
  // The limit itself is already too late: 59 seconds passed above, exactly 60 is refused.
  clock.advance(std::chrono::seconds(60));
  EXPECT_EQ(capture::consume_read_ticket(registry, *late, "/x").error(), capture::kReadRefused);
  EXPECT_TRUE(registry.lock().value()->empty());  // expired and used-up tickets are gone
}

TEST(ReadTickets, APoisonedRegistryIssuesNothingAndRefusesReads) {
  util::Guarded<core::ReadTicketRegistry> registry;
  testing_support::poison(registry);
  EXPECT_FALSE(capture::create_read_ticket(registry, {"/a"}));
  // No such ticket exists, yet the error is not kReadRefused: a registry that cannot be locked is
  // reported as its own failure.
  EXPECT_EQ(capture::consume_read_ticket(registry, "t", "/a").error(), capture::kTicketRegistryUnavailable);
}

TEST(NativeDrop, EnterDropLeaveReachTheWindowAndADropReleasesItsPaths) {
  RunningApp running([](fw::Builder& b) {
    b.manage(std::make_shared<core::AppState>(), "AppState");
    b.on_drag_drop(app::on_drag_drop_event);
  });
  auto& app = running.app();
  fw::WindowConfig chat;
  chat.label = "chat-1";
  ASSERT_TRUE(app.create_window(chat));
  running.listen("chat-1", "native-drop");
  running.listen("main", "native-drop");
  using Kind = fw::DragDropEvent::Kind;
  // The last name holds the byte 0xFF, which is never valid in UTF-8, so it cannot go into the
  // JSON payload as it is.
  std::vector<std::string> paths = {"C:\\a.txt", "C:\\b.pdf", std::string("C:\\bad\xff.txt")};
  app.dispatch_drag_drop({"chat-1", Kind::Enter, paths, 5, 5});
  app.dispatch_drag_drop({"chat-1", Kind::Over, {}, 6, 6});
  app.dispatch_drag_drop({"chat-1", Kind::Leave, {}, 0, 0});
  app.dispatch_drag_drop({"chat-1", Kind::Drop, paths, 7, 7});

  auto events = running.events_of("chat-1");
  // Four events go in and three come out: Over is not passed on to the page.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.event, "native-drop");
  auto enter = util::parse_json(events[0].payload_json).value();
  EXPECT_EQ(enter["paths"][2], "C:\\bad\xEF\xBF\xBD.txt");
  EXPECT_EQ(events[1].payload_json, R"({"type":"leave"})");
  auto drop = util::parse_json(events[2].payload_json).value();
  EXPECT_EQ(drop["type"], "drop");
  EXPECT_EQ(drop["paths"], enter["paths"]);
  ASSERT_TRUE(drop["ticket"].is_string());
  auto ticket = drop["ticket"].get<std::string>();
  EXPECT_TRUE(capture::consume_read_ticket(app, ticket, "C:\\b.pdf"));
  EXPECT_FALSE(capture::consume_read_ticket(app, ticket, "C:\\b.pdf"));
  EXPECT_TRUE(running.events_of("main").empty());  // only the window under the pointer
}

TEST(NativeDrop, ADropWithoutATicketSaysNull) {
  auto payload = app::drag_drop_payload({"chat-1", fw::DragDropEvent::Kind::Drop, {"/a", "/b", "/c"}, 0, 0},
                                        [](const auto&) { return std::nullopt; });
  // The ticket source is passed in, so the test can supply one that issues nothing. The drop still
  // gets its payload, with an explicit null.
  ASSERT_TRUE(payload);
  EXPECT_EQ(util::to_json_text(*payload), R"({"type":"drop","paths":["/a","/b","/c"],"ticket":null})");
}

// Dropped names that are not Unicode (a Windows name's lone surrogate kept as WTF-8, a Linux
// name's stray byte) reach the page well-formed, one U+FFFD each, and the ticket still opens the
// names themselves when the page sends back what it was given.
TEST(NativeDrop, NamesThatAreNotUnicodeReachThePageWellFormedAndTheirTicketOpensTheNamesThemselves) {
  util::Guarded<core::ReadTicketRegistry> registry;
  // The first two hold a lone surrogate in three bytes, U+D83D and U+DC00, and the third a single
  // stray byte. Each shows as one U+FFFD, so three bytes do not turn into three replacement
  // characters.
  const std::vector<std::string> names = {"/d/a\xED\xA0\xBD.txt", "/d/\xED\xB0\x80", "/d/c\xFF.txt", "/d/plain"};
  auto payload = app::drag_drop_payload({"chat-1", fw::DragDropEvent::Kind::Drop, names, 0, 0},
                                        [&](const auto& paths) { return capture::create_read_ticket(registry, paths); });
  ASSERT_TRUE(payload);
  const std::vector<std::string> shown = {"/d/a\xEF\xBF\xBD.txt", "/d/\xEF\xBF\xBD", "/d/c\xEF\xBF\xBD.txt",
                                          "/d/plain"};
  EXPECT_EQ((*payload)["paths"].get<std::vector<std::string>>(), shown);
  const auto ticket = (*payload)["ticket"].get<std::string>();
  // The page's text is the key and the name as dropped is the result: redeeming the shown /d/c
  // with U+FFFD gives back the name with 0xFF, which is the one the file system knows.
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(capture::consume_read_ticket(registry, ticket, shown[i]), names[i]);
  EXPECT_EQ(capture::consume_read_ticket(registry, ticket, "/d/plain").error(), capture::kReadRefused);
}

// An event for one window is sent by its label whether or not the window is still there: a drop
// on a window that went away reaches only listeners of any window, and is no failure.
TEST(NativeDrop, ADropOnAWindowThatWentAwayReachesOnlyListenersOfAnyWindow) {
  testing_support::RecordedDiagnostics diagnostics;
  RunningApp running([](fw::Builder& b) {
    b.manage(std::make_shared<core::AppState>(), "AppState");
    b.on_drag_drop(app::on_drag_drop_event);
  });
  running.listen("main", "native-drop");
  std::vector<std::string> heard;
  running.app().listen("native-drop", [&](const std::string& payload) { heard.push_back(payload); });
  running.app().dispatch_drag_drop({"chat-9", fw::DragDropEvent::Kind::Drop, {"/a"}, 0, 0});  // no such window

  ASSERT_EQ(heard.size(), 1u);
  // Only the beginning is compared, because the ticket's text is not known beforehand.
  EXPECT_TRUE(heard[0].starts_with(R"({"type":"drop","paths":["/a"],"ticket":)")) << heard[0];
  EXPECT_TRUE(running.events_of("main").empty());
  EXPECT_TRUE(diagnostics.records().empty());
}

TEST(NativeDrop, ADropThePlatformRefusesIsRecordedAsAWindowEvent) {
  testing_support::RecordedDiagnostics diagnostics;
  RunningApp running([](fw::Builder& b) {
    b.manage(std::make_shared<core::AppState>(), "AppState");
    b.on_drag_drop(app::on_drag_drop_event);
  });
  running.listen("chat-1", "native-drop");
  // Makes the emit fail with this text, which must come back after the colon in the recorded
  // message.
  running.fake().fail("emit", "the page is gone");
  running.app().dispatch_drag_drop({"chat-1", fw::DragDropEvent::Kind::Drop, {"/a"}, 0, 0});

  EXPECT_TRUE(running.events_of("chat-1").empty());
  auto records = diagnostics.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& record = records[0];
  EXPECT_EQ(record["category"], "window");
  EXPECT_EQ(record["level"], "warn");
  EXPECT_EQ(record["module"], "native-drop");
  EXPECT_EQ(record["message"], "native file drop could not be delivered: the page is gone");
  EXPECT_EQ(util::to_json_text(record["fields"]), R"({"event":"emit-failed","label":"chat-1"})");
}

}  // namespace
