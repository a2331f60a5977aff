/*
 * Builds chat, pill and overlay windows through the app's builders and reads their configuration
 * back from the harness. Test state is set up before a build, because the builders take the kind
 * of window, the monitor, the cursor and the icon from it. Failed builds are checked for their
 * error text and, in most of these cases, for leaving no window behind. The last test covers the
 * notice shown when opening fails, whose language comes from the settings store.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/window_builders.hpp"
#include "app/windows_harness.hpp"
#include "system/settings_store.hpp"

using namespace ruva;
using testing_support::WindowsHarness;

namespace {

// EXPECT_TRUE lets the test go on, so a missing window gives a default configuration instead of an
// access to an empty value; the comparisons after it then add their own failures.
fw::WindowConfig built(WindowsHarness& h, const std::string& label) {
  auto info = h.app().window(label);
  EXPECT_TRUE(info) << label << " was not built";
  return info ? info->config : fw::WindowConfig{};
}

TEST(WindowBuilders, ChatWindowAndPillTakeTheirOptions) {
  WindowsHarness h;
  (**h.state->text_actions.lock())["chat-2"] = core::TextAction{.kind = 3};
  // An entry in text_actions under the window's label, made before the build, turns the window
  // into a pill. "chat-1" has none and becomes an ordinary chat window.
  ASSERT_TRUE(app::build_chat_window(h.app(), "chat-1", "index.html?startup_ms=1", false));
  ASSERT_TRUE(app::build_chat_window(h.app(), "chat-2", "index.html?headless=fix&startup_ms=1", false));
  auto chat = built(h, "chat-1");
  auto pill = built(h, "chat-2");

  // Each row reads one option as text, so options of different types share one loop, and the two
  // kinds of window stand side by side.
  struct Row {
    const char* option;
    std::function<std::string(const fw::WindowConfig&)> read;
    std::string chat, pill;
  } rows[] = {
      {"title", [](auto& c) { return c.title; }, "Vexo", "Vexo"},
      {"inner size", [](auto& c) { return fmt::format("{}x{}", c.width, c.height); }, "420x640", "320x46"},
      {"minimum size", [](auto& c) { return fmt::format("{}x{}", c.min_width, c.min_height); }, "420x420", "0x0"},
      {"centred", [](auto& c) { return fmt::format("{}", c.center); }, "true", "false"},
      {"resizable", [](auto& c) { return fmt::format("{}", c.resizable); }, "true", "false"},
      {"maximizable", [](auto& c) { return fmt::format("{}", c.maximizable); }, "false", "false"},
      {"minimizable, closable", [](auto& c) { return fmt::format("{} {}", c.minimizable, c.closable); }, "true true",
       "true true"},
      {"decorations", [](auto& c) { return fmt::format("{}", c.decorations); }, "false", "false"},
      {"transparent", [](auto& c) { return fmt::format("{}", c.transparent); }, "true", "true"},
      {"shadow", [](auto& c) { return fmt::format("{}", c.shadow); }, "true", "false"},
      {"visible", [](auto& c) { return fmt::format("{}", c.visible); }, "false", "false"},
      {"always on top", [](auto& c) { return fmt::format("{}", c.always_on_top); }, "false", "true"},
      {"focus, focusable", [](auto& c) { return fmt::format("{} {}", c.focus, c.focusable); }, "true true",
       "false false"},
      {"skip taskbar", [](auto& c) { return fmt::format("{}", c.skip_taskbar); }, "false", "true"},
      {"icon", [](auto& c) { return c.icon ? fmt::format("{}x{}", c.icon->width, c.icon->height) : "none"; }, "32x32",
       "32x32"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.read(chat), row.chat) << row.option;
    EXPECT_EQ(row.read(pill), row.pill) << row.option;
  }
  EXPECT_EQ(pill.url, "index.html?headless=fix&startup_ms=1");
  // The last argument is the always-on-top wish. The table shows false for a chat window built
  // without it, so the true here comes from the request.
  ASSERT_TRUE(app::build_chat_window(h.app(), "chat-3", "index.html", true));
  EXPECT_TRUE(built(h, "chat-3").always_on_top);  // as the open request carried it
}

TEST(WindowBuilders, ThePillSitsCentredAtTheTopOfTheCursorsWorkArea) {
  WindowsHarness h;
  // Bounds and work area are in physical pixels, and the scale stands between them. The two
  // monitors differ in scale and in the top of their work areas, so leaving out either would give
  // a wrong position.
  h.fake().set_monitors({fw::Monitor{"a", {0, 0, 1920, 1080}, 1.5, {0, 0, 1920, 1040}},
                         fw::Monitor{"b", {1920, 0, 2560, 1440}, 1.0, {1920, 40, 2560, 1400}}});
  // Positions are logical, for a pill 320 wide and 12 below the top of the work area. Monitor a:
  // 1920 / 1.5 = 1280, and (1280 - 320) / 2 = 480. Monitor b: 1920 + (2560 - 320) / 2 = 3040, and
  // 40 + 12 = 52.
  struct Case {
    fw::Point cursor;
    std::optional<std::pair<double, double>> position;
  } cases[] = {
      {{100, 100}, std::pair{480.0, 12.0}},
      {{2000, 700}, std::pair{3040.0, 52.0}},
      {{5000, 10}, std::nullopt},  // off every monitor
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new label for each case, so a window left from an earlier case cannot be mistaken for this
    // one's result.
    std::string label = "chat-" + std::to_string(++n);
    (**h.state->text_actions.lock())[label] = core::TextAction{.kind = 0};
    h.fake().set_cursor(c.cursor);
    auto result = app::build_chat_window(h.app(), label, "index.html?headless=improve", false);
    // With the cursor on no monitor there is no fallback to another one: the build fails and no
    // window may exist under the label.
    if (!c.position) {
      EXPECT_EQ(result.error(), "The target monitor is unavailable.");
      EXPECT_FALSE(h.app().window(label));
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    auto pill = built(h, label);
    // A position that was not set reads as -1 and so cannot equal an expected one.
    EXPECT_EQ(std::pair(pill.x.value_or(-1), pill.y.value_or(-1)), *c.position) << label;
  }
  // A cursor that cannot be read has an error of its own, apart from one that lies outside the
  // monitors. The plain page address does not matter here: the text_actions entry alone makes this
  // a pill.
  h.fake().set_cursor(std::nullopt);
  (**h.state->text_actions.lock())["chat-9"] = core::TextAction{.kind = 0};
  EXPECT_EQ(app::build_chat_window(h.app(), "chat-9", "index.html", false).error(),
            "the cursor position is unavailable");
}

TEST(WindowBuilders, AChatWindowNeedsTheDefaultIcon) {
  // The harness leaves out the default icon, and the build must then fail instead of making a
  // window without one.
  WindowsHarness h({.window_icon = false});
  EXPECT_EQ(app::build_chat_window(h.app(), "chat-1", "index.html", false).error(),
            "default application icon is not configured");
  EXPECT_FALSE(h.app().window("chat-1"));
}

TEST(WindowBuilders, AnOverlayLoadsItsMonitorsPageAtTheGivenRectangle) {
  WindowsHarness h;
  // The arguments after the monitor's id are x, y, width and height. The broken width 1706.5 shows
  // that sizes are not rounded on their way to the window.
  ASSERT_TRUE(app::build_overlay_window(h.app(), "overlay-2", "2", 1920, 0, 1706.5, 960));
  auto overlay = built(h, "overlay-2");
  EXPECT_EQ(overlay.url, "overlay.html?overlay=2");
  EXPECT_EQ(overlay.title, "");
  EXPECT_EQ(std::tuple(*overlay.x, *overlay.y, overlay.width, overlay.height), std::tuple(1920.0, 0.0, 1706.5, 960.0));
  EXPECT_FALSE(overlay.resizable);
  EXPECT_FALSE(overlay.decorations);
  EXPECT_TRUE(overlay.transparent && overlay.always_on_top && overlay.skip_taskbar);
  EXPECT_TRUE(overlay.visible && overlay.focus);  // visible and focused once built
  EXPECT_FALSE(overlay.icon);
}

TEST(OpenFailureNotice, IsGermanOnlyForDeInAnyCase) {
  const char* german = "Ruva DI konnte nicht geöffnet werden. Bitte drücke das Kürzel erneut.";
  const char* english = "Ruva DI could not open. Please press the shortcut again.";
  // The whole value is compared without regard to case, so "DE" matches and "de-AT" does not. A
  // missing language, a number, or a "general" that is no object falls back to English.
  struct Case {
    std::optional<std::string> settings_json;  // nothing: no "settings" key
    const char* body;
  } cases[] = {
      {R"({"general":{"language":"de"}})", german}, {R"({"general":{"language":"DE"}})", german},
      {R"({"general":{"language":"De"}})", german}, {R"({"general":{"language":"en"}})", english},
      {R"({"general":{"language":"de-AT"}})", english}, {R"({"general":{}})", english},
      {R"({"general":{"language":5}})", english},   {R"({"general":"de"})", english},
      {std::nullopt, english},
  };
  WindowsHarness h;
  // The app's own store, so what a case writes here is what the notice reads when it is shown.
  auto store = system::settings_store_builder(h.app()).value();
  for (const auto& c : cases) {
    if (c.settings_json) store->set("settings", util::parse_json(*c.settings_json).value());
    else store->erase("settings");
    app::show_open_failure_notice(h.app());
    // One harness serves the whole table, so the newest notification, at the back, is the one that
    // belongs to this case.
    auto shown = h.fake().notifications();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().title, "Ruva DI");
    EXPECT_EQ(shown.back().body, c.body) << c.settings_json.value_or("no settings");
  }

  // Without a settings store the notice must still appear, once and in English.
  WindowsHarness no_store({.settings_store = false});
  app::show_open_failure_notice(no_store.app());
  ASSERT_EQ(no_store.fake().notifications().size(), 1u);
  EXPECT_EQ(no_store.fake().notifications()[0].body, english);
}

}  // namespace
