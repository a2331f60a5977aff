#include <gtest/gtest.h>

#include <set>

#include "util/json.hpp"
#include "util/random.hpp"
#include "util/utf.hpp"
#include "util/well_formed.hpp"
#include "util/wtf8.hpp"

using namespace ruva;

namespace {

TEST(Json, StrictReadingRefusesRepeatedKeysAtAnyDepth) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":1,"a":2})", false},
      {R"({"x":{"a":1,"a":2}})", false},
      {R"([{"a":1},{"a":2}])", true},  // same key in sibling objects is fine
      {R"({"a":{"a":1}})", true},
      {R"({"a":1} x)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(util::parse_json(c.text).has_value(), c.ok) << c.text;
  EXPECT_TRUE(util::parse_json(R"({"a":1,"a":2})", util::DuplicateKeys::Allow).has_value());
}

TEST(Json, ALoneSurrogateEscapeReadsAsTheReplacementCharacter) {
  struct Case {
    const char* text;  // a JSON string's inside
    const char* read;
  } cases[] = {
      {R"(\ud83d)", "\uFFFD"},                   // a high half alone
      {R"(\udc00)", "\uFFFD"},                   // a low half alone
      {R"(\ud83dab)", "\uFFFDab"},               // at the start
      {R"(x\udc00y)", "x\uFFFDy"},               // in the middle
      {R"(ok\uD83D)", "ok\uFFFD"},               // at the end, upper-case digits
      {R"(\ude00\ud83d)", "\uFFFD\uFFFD"},      // halves in the wrong order
      {R"(\ud83d\ud83d\ude00)", "\uFFFD\U0001F600"},  // a high half before a whole pair
      {R"(\ud83d\u0041)", "\uFFFDA"},            // a high half before another escape
      {R"(\ud83d\ude00)", "\U0001F600"},         // a pair is kept
      {R"(\\ud83d)", "\\ud83d"},                // an escaped backslash, then plain text
      {R"(\"\ud83d\")", "\"\uFFFD\""},           // next to escaped quotes
  };
  for (const auto& c : cases) {
    // In a value and in a key, at any depth.
    auto value = util::parse_json(std::string(R"({"a":[")") + c.text + R"("],")" + c.text + R"(":1})");
    ASSERT_TRUE(value) << c.text << ": " << value.error();
    EXPECT_EQ((*value)["a"][0].get<std::string>(), c.read) << c.text;
    EXPECT_TRUE(value->contains(c.read)) << c.text;
    EXPECT_TRUE(util::is_valid_utf8(util::to_json_text(*value))) << c.text;
  }
  // What is malformed for another reason stays refused.
  for (const char* bad : {R"(["\ud83d)", R"(["\uZZZZ"])", R"(["\ud83d\u12"])", R"(\ud83d)"})
    EXPECT_FALSE(util::parse_json(bad)) << bad;
}

// Two keys that differ only by a lone half were two keys as sent (a page's object can hold both):
// they read as one key with the later value, strictly or leniently, never as a refused repeat. A
// key sent twice as the same text is a repeat, however it was escaped or encoded.
TEST(Json, KeysThatDifferOnlyByALoneHalfReadAsOneKeyWithTheLaterValue) {
  struct Case {
    std::string text;
    std::string strict;  // the value read, or the failure
  } cases[] = {
      {R"({"k\ud800":1,"k\udc00":2})", "{\"k\uFFFD\":2}"},
      {"{\"k\\ud800\":1,\"k\xED\xB0\x80\":2}", "{\"k\uFFFD\":2}"},           // escaped, then encoded
      {R"({"k\ufffd":1,"k\ud800":2,"b":3})", "{\"k\uFFFD\":2,\"b\":3}"},     // beside a sent U+FFFD
      {R"({"x":[{"\ud83d":1,"\ude00":2}],"\ud83d\ude00":3})", "{\"x\":[{\"\uFFFD\":2}],\"\U0001F600\":3}"},
      {R"({"k\ud800":1,"k\udc00":2,"k\ud800":3})", "duplicate key `k\uFFFD`"},  // the first, again
      {"{\"k\\ud800\":1,\"k\xED\xA0\x80\":2}", "duplicate key `k\uFFFD`"},  // one half, two spellings
      {R"({"\u00e4\ud800":1,"ä\uD800":2})", "duplicate key `\u00E4\uFFFD`"},
      {R"({"a\/\n\ud800":1,"a/\u000a\ud800":2})", "duplicate key `a/\n\uFFFD`"},
  };
  for (const auto& c : cases) {
    auto strict = util::parse_json(c.text);
    EXPECT_EQ(strict ? util::to_json_text(*strict) : strict.error(), c.strict) << c.text;
    auto lenient = util::parse_json(c.text, util::DuplicateKeys::Allow);
    ASSERT_TRUE(lenient) << c.text;
    if (strict) {
      EXPECT_EQ(*lenient, *strict) << c.text;
    }
  }
}

TEST(Json, TheTopLevelIdOfATextThatCannotBeReadWhole) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> id;
  } cases[] = {
      {R"({"id":7,"x":"\q"})", 7},
      {R"( { "op" : "invoke", "args" : {"id": 3, "t": "a\"id\":4"}, "id" : -12 } trailing)", -12},
      {R"({"x":["id",{"id":4}],"id":5,"y":)", 5},
      {R"({"x":1,"id":5)", std::nullopt},  // the number may be cut short
      {R"({"x":{"id":4}})", std::nullopt},
      {R"({"t":"\"id\":3,"})", std::nullopt},
      {R"({"id":"7"})", std::nullopt},
      {R"({"id":1.5})", std::nullopt},
      {R"({"id":015})", std::nullopt},
      {R"({"id":99999999999999999999})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(util::top_level_id(c.text), c.id) << c.text;
}

TEST(Json, OutputKeepsKeyOrder) {
  auto value = util::parse_json(R"({"zeta":1,"alpha":{"y":true,"b":null},"mid":"ü"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(util::to_json_text(*value), R"({"zeta":1,"alpha":{"y":true,"b":null},"mid":"ü"})");
}

TEST(Utf, ConvertsBothWaysAndReplacesWhatIsMalformed) {
  std::string text = "Grüße \xF0\x9F\x98\x80!";
  auto wide = util::utf8_to_utf16(text);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, u"Grüße \U0001F600!");
  EXPECT_EQ(util::utf16_to_utf8(*wide).value(), text);

  struct Case {
    std::string bytes;
    std::string lossy;
  } cases[] = {
      {"a\xFF" "b", "a\uFFFDb"},
      {"\xC3", "\uFFFD"},                 // truncated sequence
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xC0\xAF", "\uFFFD\uFFFD"},       // overlong
      {"ok", "ok"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(util::utf8_to_utf16(c.bytes).has_value(), c.bytes == c.lossy);
  }

  std::u16string unpaired = u"x";
  unpaired += static_cast<char16_t>(0xD83D);
  EXPECT_FALSE(util::utf16_to_utf8(unpaired).has_value());
  EXPECT_EQ(util::utf16_to_utf8_lossy(unpaired), "x\uFFFD");
}

// Text from a file, a link or the network: each encoded half is one U+FFFD (UTF-8 has no pairs),
// in a JSON string too; what is malformed otherwise stays refused.
TEST(Utf, AnEncodedHalfOfReadTextIsTheReplacementCharacter) {
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  } cases[] = {
      {"a\xED\xA0\xBD" "b", "a\uFFFDb"},
      {"\xED\xB0\x80", "\uFFFD"},
      {"\xED\xAF\xBF\xED\xBF\xBF", "\uFFFD\uFFFD"},
      {"\xED\xA0\xBD\xED\xB8\x80", "\uFFFD\uFFFD"},  // halves encoded one by one
      {"\xED\x9F\xBF", "\uD7FF"},                 // the character before the halves
      {"ok \xF0\x9F\x98\x80", "ok \U0001F600"},
      {"a\xFF", std::nullopt},
      {"\xED\xA0", std::nullopt},
      {"\xED\xA0\xBD\xC3", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::read_utf8_text(c.bytes), c.text) << c.bytes;
    auto json = util::parse_json("[\"" + c.bytes + "\"]");
    EXPECT_EQ(json ? std::optional((*json)[0].get<std::string>()) : std::nullopt, c.text) << c.bytes;
  }
}

// A Windows name keeps its lone surrogates through the back-end (WTF-8, so it still opens its file)
// and is shown with one U+FFFD for each lone half, wherever it stands.
TEST(Utf, LoneSurrogatesOfANameAreKeptAndShownAsOneReplacementEach) {
  const char16_t high = 0xD83D, low = 0xDC00;
  struct Case {
    std::u16string units;
    std::string kept;
    std::string shown;
  } cases[] = {
      {{high, u'a'}, "\xED\xA0\xBD" "a", "\uFFFD" "a"},
      {{u'a', high, u'b'}, "a\xED\xA0\xBD" "b", "a\uFFFD" "b"},
      {{u'a', high}, "a\xED\xA0\xBD", "a\uFFFD"},
      {{high}, "\xED\xA0\xBD", "\uFFFD"},
      {{low, u'a'}, "\xED\xB0\x80" "a", "\uFFFD" "a"},
      {{u'a', low, u'b'}, "a\xED\xB0\x80" "b", "a\uFFFD" "b"},
      {{u'a', low}, "a\xED\xB0\x80", "a\uFFFD"},
      {{low}, "\xED\xB0\x80", "\uFFFD"},
      {{low, high}, "\xED\xB0\x80\xED\xA0\xBD", "\uFFFD\uFFFD"},  // the wrong order: two lone halves
      {{0xDBFF}, "\xED\xAF\xBF", "\uFFFD"},
      {{0xDFFF}, "\xED\xBF\xBF", "\uFFFD"},
      {{high, 0xDE00}, "\U0001F600", "\U0001F600"},  // a whole pair is one character
      {u"Zo\u00EB", "Zo\u00EB", "Zo\u00EB"},
      {u"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::utf16_to_wtf8(c.units), c.kept) << c.shown;
    EXPECT_EQ(util::wtf8_to_utf16(c.kept), c.units) << c.shown;
    EXPECT_EQ(util::wtf8_to_utf8_lossy(c.kept), c.shown) << c.shown;
    EXPECT_EQ(util::utf16_to_utf8_lossy(c.units), c.shown) << c.shown;
    EXPECT_TRUE(util::is_valid_utf8(c.shown));
  }
  // Anything else malformed is U+FFFD as utf8_lossy has it, and opens no other name.
  for (std::string bytes : {"a\xFF" "b", "\xC3", "\xC0\xAF", "\xED\xA0", "\xED\x9F"}) {
    EXPECT_EQ(util::wtf8_to_utf8_lossy(bytes), util::utf8_lossy(bytes)) << bytes;
    EXPECT_EQ(util::utf16_to_utf8_lossy(util::wtf8_to_utf16(bytes)), util::utf8_lossy(bytes)) << bytes;
  }
}

// The system's converter (iconv here, the code pages on Windows) answers alike: one replacement
// for each byte that starts no character, an unknown label read as UTF-8.
TEST(Utf, TextInANamedCharsetBecomesUtf8) {
  struct Case {
    std::string bytes;
    const char* charset;
    std::string utf8;
  } cases[] = {
      {"caf\xE9", "ISO-8859-1", "caf\u00E9"},
      {"\x80 \x9C", " Windows-1252 ", "\u20AC \u0153"},
      {"\xC1\xC2", "koi8-r", "\u0430\u0431"},
      {"\x82\xA0" "a", "Shift_JIS", "\u3042a"},
      {"a\x82", "shift_jis", "a\uFFFD"},                 // cut off after a lead byte
      {"\x82 x\x82\xA0", "shift_jis", "\uFFFD x\u3042"},  // a lead byte without its trail
      {"caf\xC3\xA9\xFF", "no-such-charset", "caf\u00E9\uFFFD"},
      {"caf\xC3\xA9", "", "caf\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::decode_text_lossy(c.bytes, c.charset), c.utf8) << c.charset;
}

TEST(Random, HexTextHasTheRequestedLengthAndAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto hex = util::random_hex(16);
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->size(), 32u);
    EXPECT_EQ(hex->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*hex);
  }
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
