/*
 * Runs the clipboard readers against a simulated Windows clipboard. A test fills it with
 * user_copies, calls the raw or the normalised reader and compares the UTF-8 that comes back,
 * where nullopt means there was no usable text. Faults queued on the simulator make the clipboard
 * busy or failing, and clipboard_closed then checks that the reader left it closed. The last test
 * covers trim_char_set alone, without a clipboard.
 */
#include <gtest/gtest.h>

#include "input/clipboard_text.hpp"
#include "input/support.hpp"

using namespace ruva;
using namespace ruva::win32;
using namespace ruva::input;
using namespace std::literals;
using sim::Op;
using testing_support::bytes;
using testing_support::unicode_text;

namespace {

using ClipboardText = testing_support::ClipboardTest;

TEST_F(ClipboardText, NormalisedReadOfEachClipboard) {
  // One UTF-16 unit over the limit. The first unit is 'x' and the rest are zero, so a reader that
  // skipped the size check would return "x" and fail the case instead of passing by accident.
  std::vector<std::uint8_t> oversized(kMaxClipboardFormatBytes + 2, 0);
  oversized[0] = 'x';
  std::vector<std::uint8_t> lone_surrogate = {0x3D, 0xD8, 'a', 0, 0, 0};  // U+D83D, then 'a'
  struct Case {
    const char* name;
    std::vector<sim::ClipboardItem> items;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"line breaks and NUL go at both ends, blanks stay",
       {{kCF_UNICODETEXT, unicode_text(u"\r\n  hello \n\0"s)}}, "  hello "},
      {"only blanks, tabs and breaks", {{kCF_UNICODETEXT, unicode_text(u" \t\r\n \u3000\n")}}, std::nullopt},
      {"inner breaks stay", {{kCF_UNICODETEXT, unicode_text(u"\na\r\nb\n")}}, "a\r\nb"},
      {"up to the first zero unit", {{kCF_UNICODETEXT, unicode_text(u"ab\0cd"s)}}, "ab"},
      {"empty clipboard", {}, std::nullopt},
      {"no Unicode text", {{kCF_TEXT, bytes("ansi only")}}, std::nullopt},
      {"empty block", {{kCF_UNICODETEXT, {}}}, std::nullopt},
      {"block over 16 MiB", {{kCF_UNICODETEXT, oversized}}, std::nullopt},
      {"a lone surrogate becomes U+FFFD", {{kCF_UNICODETEXT, lone_surrogate}}, "\xEF\xBF\xBD" "a"},
  };
  for (const auto& c : cases) {
    user_copies(c.items);
    EXPECT_EQ(read_clipboard_text_normalized(), c.expected) << c.name;
    EXPECT_TRUE(clipboard_closed()) << c.name;
  }
}

TEST_F(ClipboardText, TheRawReadKeepsWhatTheNormalisedOneDrops) {
  user_copies({{kCF_UNICODETEXT, unicode_text(u"\r\n  hi \n")}});
  EXPECT_EQ(read_clipboard_unicode_text(), "\r\n  hi \n");
  EXPECT_EQ(read_clipboard_text_normalized(), "  hi ");
}

TEST_F(ClipboardText, ABusyClipboardIsReadOnTheEleventhAttemptAndNotAfter) {
  user_copies({{kCF_UNICODETEXT, unicode_text(u"after the wait")}});
  {
    // Ten refused opens leave the eleventh attempt to succeed. The hold ends with this block, so
    // it does not add to the next one.
    auto held = os.faults().hold(Op::OpenClipboard, 10);
    EXPECT_EQ(read_clipboard_text_normalized(), "after the wait");
  }
  auto held = os.faults().hold(Op::OpenClipboard, 11);
  EXPECT_EQ(read_clipboard_text_normalized(), std::nullopt);
  EXPECT_TRUE(clipboard_closed());
}

TEST_F(ClipboardText, ALockOrSizeFailureGivesNothingAndClosesTheClipboard) {
  user_copies({{kCF_UNICODETEXT, unicode_text(u"text")}});
  for (Op op : {Op::GetClipboardData, Op::GlobalLock, Op::GlobalSize}) {
    os.faults().fail(op, {.code = kERROR_INVALID_HANDLE});
    EXPECT_EQ(read_clipboard_unicode_text(), std::nullopt) << sim::name_of(op);
    EXPECT_TRUE(clipboard_closed()) << sim::name_of(op);
  }
  // Each fault above was used up by its own read, and the clipboard data survived them, so this
  // read succeeds.
  EXPECT_EQ(read_clipboard_unicode_text(), "text");
}

TEST(TrimCharSet, RemovesOnlyTheSetAtBothEnds) {
  // The length is given because the set starts with NUL; built from the bare pointer, the view
  // would be empty.
  const std::string_view set("\0\r\n", 3);
  EXPECT_EQ(trim_char_set("\n\r\0a\0b\r\n"sv, set), std::string_view("a\0b", 3));
  EXPECT_EQ(trim_char_set("\r\n\r", set), "");
  EXPECT_EQ(trim_char_set(" x ", set), " x ");
  const std::string_view text = "\nkept\n";
  EXPECT_EQ(trim_char_set(text, set).data(), text.data() + 1) << "a view into the text, not a copy";
}

}  // namespace
