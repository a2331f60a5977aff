// The accelerator grammars: the hook's (Windows virtual keys and modifier bits), the shortcut
// facility's, and the checks a main shortcut passes before it is registered.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "input/accelerator.hpp"
#include "input/hotkey.hpp"
#include "input/shortcut_facility.hpp"
#include "support/shared_cases.hpp"

using namespace ruva::input;

namespace {

// Modifier bits add up: Ctrl is 1, Alt 2, Shift 4 and the Windows key 8, so Super+Shift gives 8 +
// 4 = 12, while Alt+Option stays 2 because both names set the same bit. Function keys count up
// from 0x70, so F5 is 0x70 + 4 = 0x74. Empty parts between plus signs are skipped, which is why
// Ctrl++K still parses, but a text that names no key gives nullopt.
TEST(WindowsAccelerator, ParsesKeysAndModifiersAsTheHookMatchesThem) {
  struct Case {
    const char* text;
    // nullopt means the parser must refuse the text. Case handling differs by name: numpadadd
    // parses in lower case, but numpad5 is refused where Numpad5 is accepted.
    std::optional<WindowsAccelerator> expected;
  } cases[] = {
      {"Super+Shift+K", WindowsAccelerator{0x4B, 12}},
      {"win+k", WindowsAccelerator{0x4B, 8}},
      {"Meta+K", WindowsAccelerator{0x4B, 8}},
      {"Cmd+K", WindowsAccelerator{0x4B, 8}},
      {"Command+K", WindowsAccelerator{0x4B, 8}},
      {"CmdOrCtrl+K", WindowsAccelerator{0x4B, 1}},
      {"Alt+Option+F5", WindowsAccelerator{0x74, 2}},
      {"Super+F", WindowsAccelerator{0x46, 8}},
      {"Super+f", WindowsAccelerator{0x46, 8}},
      {"Super+F0", std::nullopt},
      {"Super+F25", std::nullopt},
      {"Super+F01", WindowsAccelerator{0x70, 8}},
      {"Super+F24", WindowsAccelerator{0x87, 8}},
      {"Numpad5", WindowsAccelerator{0x65, 0}},
      {"Numpad12", std::nullopt},
      {"numpad5", std::nullopt},
      {"numpadadd", WindowsAccelerator{0x6B, 0}},
      {"Ctrl + K", WindowsAccelerator{0x4B, 1}},
      {"Ctrl++K", WindowsAccelerator{0x4B, 1}},
      {"Ctrl+K+", WindowsAccelerator{0x4B, 1}},
      {"\xC2\xA0" "Ctrl\xE3\x80\x80" "+K", WindowsAccelerator{0x4B, 1}},  // no-break and ideographic spaces
      {"+ + +", std::nullopt},
      {"", std::nullopt},
      {"Super+Super", std::nullopt},
      {"Super+Enter", WindowsAccelerator{0x0D, 8}},
      {"Super+NumpadEnter", WindowsAccelerator{0x0D, 8}},
      {"Super+\\", WindowsAccelerator{0xDC, 8}},
      {"Super+Escape", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"F5", WindowsAccelerator{0x74, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_windows_accelerator(c.text), c.expected);
  }
  // Parsing is not enough for this check: F5 parses with modifiers 0 and is refused, while
  // Super+Shift+K carries bit 8.
  EXPECT_FALSE(is_windows_key_accelerator("F5"));
  EXPECT_TRUE(is_windows_key_accelerator("Super+Shift+K"));
}

// The table the pages' accelerator check reads too: what the pages accept, the back-end reads, and
// the text they register passes its registration with the same key.
TEST(WindowsAccelerator, ReadsTheCasesSharedWithThePages) {
  auto shared = testing_support::shared_cases("accelerators.json");
  ASSERT_TRUE(shared) << shared.error();
  // An empty list would let the loop below pass without comparing anything.
  ASSERT_FALSE((*shared)["cases"].empty());
  for (const auto& c : (*shared)["cases"]) {
    const auto text = c["text"].get<std::string>();
    SCOPED_TRACE("\"" + text + "\"");
    std::optional<WindowsAccelerator> expected;
    // A null entry leaves expected empty, so the parser has to refuse that text.
    if (!c["windows"].is_null())
      expected = WindowsAccelerator{c["windows"]["key"].get<std::uint16_t>(), c["windows"]["modifiers"].get<KeyModifiers>()};
    EXPECT_EQ(parse_windows_accelerator(text), expected);
    // A row not marked valid is checked for its parse result alone, which may be a key or nullopt.
    if (!c["valid"].get<bool>()) continue;
    // Without this stop, a valid row with a null key could pass the next comparison as nullopt
    // equal to nullopt.
    ASSERT_TRUE(expected);
    const auto sent = c["sent"].get<std::string>();
    EXPECT_EQ(parse_windows_accelerator(sent), expected) << sent;
    EXPECT_EQ(main_accelerator_error(sent), std::nullopt) << sent;
  }
}

TEST(WindowsAccelerator, TheKeyNameTableNamesEachKeyByItsFirstEntry) {
  // The size is pinned, so adding or removing a name means changing this number too.
  ASSERT_EQ(key_name_table().size(), 41u);
  // NumpadEnter parses to 0x0D as well, so the lookup from key to name has to settle on one
  // spelling.
  EXPECT_EQ(key_name_of(0x0D), "Enter");
  EXPECT_EQ(key_name_of(0xDC), "\\");
  // 0x1B is the Escape key. It has no name here, in line with the parser refusing Super+Escape.
  EXPECT_EQ(key_name_of(0x1B), std::nullopt);
  // Every name parses back to its key, so a recorded text always registers the same key.
  for (const auto& entry : key_name_table()) {
    SCOPED_TRACE(std::string(entry.name));
    // The Super prefix only adds modifier bit 8, so comparing virtual_key is enough for the round
    // trip.
    auto parsed = parse_windows_accelerator("Super+" + std::string(entry.name));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->virtual_key, entry.virtual_key);
  }
}

TEST(ShortcutFacility, OneIdPerCombinationWhateverTheSpelling) {
  struct Case {
    const char* a;
    const char* b;
  } same[] = {{"Ctrl+Shift+K", "shift+control+k"},  {"Alt+1", "Alt+ 1"},         {"CmdOrCtrl+K", "Ctrl+KeyK"},
              {"Super+Enter", "Super+NumpadEnter"}, {"Alt+Option+F5", "alt+f5"}, {"Alt+`", "Alt+Backquote"},
              {"Super+Shift+K", "Command+Shift+K"}};
  for (const auto& c : same) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(parse_shortcut(c.a).value().id, parse_shortcut(c.b).value().id);
  }
  // An id that ignored the key would satisfy the loop above; this line rules that out.
  EXPECT_NE(parse_shortcut("Alt+1").value().id, parse_shortcut("Alt+2").value().id);
  // The hook's table keys Windows-key shortcuts by this id; it is never negative as a signed id.
  auto all = parse_shortcut("Ctrl+Alt+Shift+Super+MediaTrackPrev").value();
  EXPECT_GE(static_cast<std::int32_t>(all.id), 0);
  // 15 is the four modifier bits together, 1 + 2 + 4 + 8, and 0xB1 is the Windows key code for the
  // previous track.
  EXPECT_EQ(all.id, shortcut_id(15, 0xB1));
}

// This grammar is stricter than the hook's: Win+K, Meta+K and a doubled plus sign parse there and
// fail here.
TEST(ShortcutFacility, RejectsWhatItsGrammarDoesNotKnow) {
  for (const char* text : {"Alt+Return", "Alt+Shift", "Alt+", "Alt+Del", "Alt+F25", "Meta+K", "Win+K", "Alt+K+L",
                           "Alt++K", " F5", "Ctrl+Numpad10"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_shortcut(text));
  }
  // The parser itself asks for no modifier, so F5 and Q pass alone. Ctrl+Esc parses too and is
  // turned down later, by main_accelerator_error.
  for (const char* text : {"F5", "Alt+Num5", "Ctrl+VolumeUp", "Ctrl+Esc", "Shift+Space", "Alt+MediaPlayPause", "Q"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(parse_shortcut(text));
  }
}

// The order shows in texts that break more than one rule: Escape alone gets the modifier message,
// Ctrl+Esc gets past that check to the Escape message, and Alt+Return passes both and fails as
// unsupported. The modifier check is strict about case and spaces, so alt+1 and Alt + 1 fail it,
// yet Escape is recognized in capitals.
TEST(MainShortcutValidation, TheFourTextsInTheirOrder) {
  const std::string modifier = "Shortcut must include a modifier or be a function key.";
  const std::string escape = "Escape cannot be registered as a shortcut.";
  struct Case {
    const char* text;
    std::optional<std::string> error;
  } cases[] = {
      {"Alt+1", std::nullopt},
      {"F5", std::nullopt},
      {"F01", std::nullopt},
      {"f5", modifier},
      {"F0", modifier},
      {"F25", modifier},
      {"F", modifier},
      {"alt+1", modifier},
      {"Alt + 1", modifier},
      {"Escape", modifier},
      {"", modifier},
      {"Ctrl+Esc", escape},
      {"Shift+ESCAPE", escape},
      {"Alt+Return", "Unsupported shortcut key combination: Alt+Return"},
      {"Alt+Shift", "Unsupported shortcut key combination: Alt+Shift"},
      {"Alt+", "Unsupported shortcut key combination: Alt+"},
      {"Alt+ 1", std::nullopt},
      {"CmdOrCtrl+Shift+K", std::nullopt},
      {"Super+Shift+K", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(main_accelerator_error(c.text), c.error);
  }
}

}  // namespace
