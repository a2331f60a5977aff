/*
 * Exercises clipboard writes, snapshots and restores on a simulated Windows whose calls can be
 * made to fail or stay busy, mostly under a clock that the tests move. A write empties the
 * clipboard, places the text and then the HTML if it can, and answers the clipboard's sequence
 * number. A restore puts a snapshot back while that number still stands, so a newer copy is kept.
 * The operation lock keeps snapshot and write together; a deferred restore sleeps 2 s without it
 * and takes it again to work. Lock, format id and pending restores outlive a call, so some cases
 * start from a fresh process state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <nlohmann/json.hpp>

#include "input/clipboard.hpp"
#include "input/nul_characters.hpp"
#include "input/stepped_clock.hpp"
#include "input/support.hpp"
#include "util/debug_assert.hpp"
#include "util/panic.hpp"
#include "util/thread.hpp"
#include "util/utf.hpp"

using namespace ruva;
using namespace ruva::win32;
using namespace ruva::input;
using namespace std::chrono_literals;
using sim::Op;
using testing_support::bytes;
using testing_support::error_of;
using testing_support::unicode_text;

namespace {

// The operating system's text for code 5. Some calls return it alone and others behind a sentence
// of their own, and the tests below tell the two apart.
const std::string kDenied = "OSError(5): Access is denied.";

// ---- the lock ----

using ClipboardLock = testing_support::ClipboardTest;

// The panic unwinds through the guard while the lock is held, which marks the lock as unusable.
// Waiting for the other thread with get() makes sure that this has happened before the lock is
// tried here.
TEST_F(ClipboardLock, AHolderThatPanickedLeavesItUnavailableForGood) {
  std::async(std::launch::async, [] {
    util::run_catching_panics([] {
      auto guard = clipboard_operation_lock();
      util::panic("a clipboard holder failed");
    });
  }).get();
  EXPECT_EQ(error_of(clipboard_operation_lock()), "Clipboard operation state is unavailable.");
  // This method takes the lock itself, so it meets the same error, and it does so before anything
  // reaches the clipboard.
  EXPECT_EQ(error_of(write_clipboard_text_method("hello", std::nullopt)), "Clipboard operation state is unavailable.");
  EXPECT_EQ(clipboard_text(), "<none>");
}

// The check exists only with debug assertions on, hence the skip. It needs a thread of its own:
// the panic ends the lambda early and the helper answers false.
TEST_F(ClipboardLock, ASecondTakeByTheSameThreadPanicsInsteadOfHanging) {
  if (!RUVA_DEBUG_ASSERTS_ON) GTEST_SKIP() << "debug assertions are off in this build";
  bool completed = std::async(std::launch::async, [] {
    return util::run_catching_panics([] {
      auto first = clipboard_operation_lock();
      auto second = clipboard_operation_lock();
    });
  }).get();
  EXPECT_FALSE(completed);
}

// ---- CF_HTML ----

TEST(CfHtml, GoldenDocumentsForATenByteFragment) {
  const std::string fragment = "<b>hi</b>!";
  ASSERT_EQ(fragment.size(), 10u);
  const std::string marked =
      "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000361\r\n"
      "StartFragment:0000000315\r\nEndFragment:0000000325\r\n"
      "<html>\r\n<head>\r\n<meta name=\"ai-generated\" content=\"true\">\r\n"
      "<meta name=\"digitalsourcetype\" "
      "content=\"http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia\">\r\n"
      "</head>\r\n<body>\r\n<!--StartFragment--><b>hi</b>!<!--EndFragment-->\r\n</body>\r\n</html>";
  const std::string plain =
      "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000187\r\n"
      "StartFragment:0000000141\r\nEndFragment:0000000151\r\n"
      "<html>\r\n<body>\r\n<!--StartFragment--><b>hi</b>!<!--EndFragment-->\r\n</body>\r\n</html>";
  // EndHTML names the end of the whole document, so it has to equal the size; this checks the
  // literals above before the function is held to them.
  EXPECT_EQ(marked.size(), 361u);
  EXPECT_EQ(plain.size(), 187u);
  EXPECT_EQ(cf_html_document(fragment, true), marked);
  EXPECT_EQ(cf_html_document(fragment, false), plain);
  // The offsets point at what they name.
  EXPECT_EQ(marked.substr(315, 10), fragment);
  EXPECT_EQ(marked.substr(105, 6), "<html>");
}

// ---- writing ----

using ClipboardWrite = testing_support::ClipboardTest;

// The HTML is optional at each turn: an empty, absent or oversized fragment leaves a successful
// write of the text alone, not an error.
TEST_F(ClipboardWrite, TextAndHtmlByMarkAndFragment) {
  const UINT html = format(u"HTML Format");
  struct Case {
    const char* what;
    std::optional<std::string> fragment;
    bool ai_generated;
    std::optional<std::string> expected_html;  // none: only the text is written
  } cases[] = {
      {"marked", "<i>x</i>", true, cf_html_document("<i>x</i>", true)},
      {"plain", "<i>x</i>", false, cf_html_document("<i>x</i>", false)},
      {"empty fragment", "", true, std::nullopt},
      {"no fragment", std::nullopt, true, std::nullopt},
      {"fragment over 16 MiB", std::string(kMaxClipboardFormatBytes + 1, 'h'), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting from three foreign formats shows that a write replaces the whole clipboard: any of
    // them left behind would fail the comparison below.
    user_copies_three_formats();
    // A view into the case's own string, which outlives the call. None and an empty fragment are
    // passed as different values although both end in text alone.
    std::optional<std::string_view> fragment;
    if (c.fragment) fragment = *c.fragment;
    auto written = write_clipboard_text_html("héllo", fragment, c.ai_generated);
    ASSERT_TRUE(written) << written.error().message;
    // The number handed back is the one that holds after the last format was placed. A later
    // restore compares against it, so a number from the middle of the write would look like a
    // newer copy.
    EXPECT_EQ(*written, sequence());
    auto expected = std::vector<std::pair<UINT, std::vector<std::uint8_t>>>{{kCF_UNICODETEXT, unicode_text(u"héllo")}};
    if (c.expected_html) expected.emplace_back(html, bytes(*c.expected_html));
    EXPECT_EQ(clipboard(), expected);
    // Written with a window of the program's own, which it destroys once the clipboard is closed.
    const HWND owner = os.GetClipboardOwner();
    EXPECT_NE(owner, 0u);
    EXPECT_FALSE(os.IsWindow(owner));
    EXPECT_TRUE(clipboard_closed());
  }
}

TEST_F(ClipboardWrite, ARefusedMarkedDocumentFallsBackToPlainAndAFailingHtmlStepKeepsTheText) {
  const UINT html = format(u"HTML Format");
  // The fault hits one call for the HTML format, leaving the text alone. The marked document is
  // refused, and the second try, without the mark, goes through.
  os.faults().fail(Op::SetClipboardData, {.code = kERROR_ACCESS_DENIED, .format = html});
  ASSERT_TRUE(write_clipboard_text_html("t", "<p>", true));
  EXPECT_EQ(clipboard(), (std::vector<std::pair<UINT, std::vector<std::uint8_t>>>{
                             {kCF_UNICODETEXT, unicode_text(u"t")}, {html, bytes(cf_html_document("<p>", false))}}));

  // Two refusals use up the marked and the plain try. The write still succeeds, with the text as
  // the one format left.
  os.faults().fail(Op::SetClipboardData, {.times = 2, .code = kERROR_ACCESS_DENIED, .format = html});
  ASSERT_TRUE(write_clipboard_text_html("t", "<p>", true));
  EXPECT_EQ(clipboard().size(), 1u);
  EXPECT_EQ(os.loose_global_blocks(), 0u);  // the refused blocks were freed
}

// The id is asked for once per process and the answer is kept, a failure included. Zero stands for
// the failed registration, and writes then carry text alone.
TEST_F(ClipboardWrite, HtmlFormatIsRegisteredOnceAndAFailedRegistrationIsRemembered) {
  // A second registration would fail: the remembered id serves every write.
  os.faults().fail(Op::RegisterClipboardFormatW, {.from_call = 2, .times = sim::until_cleared, .code = 5});
  ASSERT_TRUE(write_clipboard_text_html("a", "<p>", false));
  ASSERT_TRUE(write_clipboard_text_html("b", "<p>", false));
  EXPECT_EQ(clipboard().size(), 2u);
  EXPECT_NE(html_format_id(), 0u);

  // Forgets the remembered id, as a new process would; without it the failing registration below
  // would not be reached.
  ScopedClipboardProcessState next_process;
  os.faults().clear(Op::RegisterClipboardFormatW);
  // Fails a single call, so a second attempt would succeed. That the write of "d" still has no
  // HTML shows that no second attempt is made.
  os.faults().fail(Op::RegisterClipboardFormatW, {.code = 5});
  ASSERT_TRUE(write_clipboard_text_html("c", "<p>", false));
  ASSERT_TRUE(write_clipboard_text_html("d", "<p>", false));  // registering would work now
  EXPECT_EQ(clipboard().size(), 1u);
  EXPECT_EQ(html_format_id(), 0u);
}

// The size is judged before the clipboard is opened, so a text that is too long costs the user
// nothing. The second case is exactly at the limit as given, and one byte over once its line end
// has grown.
TEST_F(ClipboardWrite, TextsThatCannotBeWrittenWhole) {
  user_copies_three_formats();
  const DWORD before = sequence();
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"over 16 MiB", std::string(kMaxClipboardFormatBytes + 1, 'x'),
       "Text is too large to place on the Windows clipboard."},
      // The limit holds for the text as placed: its line end becomes CR LF, one byte more.
      {"16 MiB once its LF is CR LF", std::string(kMaxClipboardFormatBytes - 1, 'x') + "\n",
       "Text is too large to place on the Windows clipboard."},
  };
  for (const auto& c : cases) {
    auto written = write_clipboard_text_html(c.text, std::nullopt, false);
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error().message, c.error);
    // No number comes with the error, because the clipboard was not emptied and there is nothing
    // to put back.
    EXPECT_EQ(written.error().sequence, std::nullopt);
  }
  EXPECT_EQ(sequence(), before);  // never opened: the user's clipboard is untouched
  EXPECT_EQ(clipboard_text(), "the user's text");

  // 16 MiB as placed, its CR LF included.
  auto largest = write_clipboard_text_html(std::string(kMaxClipboardFormatBytes - 2, 'x') + "\n", std::nullopt, false);
  ASSERT_TRUE(largest);
  // The limit counts UTF-8 bytes, but the block holds UTF-16: one unit for each of these ASCII
  // characters and a closing zero unit, at two bytes each.
  EXPECT_EQ(clipboard().front().second.size(), (kMaxClipboardFormatBytes + 1) * 2);
}

// Readers of CF_UNICODETEXT stop at the first U+0000, so a NUL would cost the rest of the text:
// every NUL is dropped, the rest written, and one warn record says how many went.
TEST_F(ClipboardWrite, NulCharactersAreDroppedAndTheDroppingIsRecorded) {
  // Collects the records of this one operation from all that the process has written. Others may
  // be there already, so the test compares counts with the one taken before its write.
  auto dropped_records = [] {
    std::vector<nlohmann::json> found;
    for (const auto& line : testing_support::all_diagnostics_records()) {
      auto record = nlohmann::json::parse(line);
      if (record["fields"].value("operation", "") == "drop_nul_characters") found.push_back(record);
    }
    return found;
  };
  const std::size_t before = dropped_records().size();
  // The length has to be given, since a plain literal would end at its first NUL. The 15 bytes are
  // 11 letters and 4 NULs: one in front, two in the middle, one at the end.
  const std::string text("\0before\0\0after\0", 15);
  auto written = write_clipboard_text_html(text, "<p>keep</p>", false);
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(clipboard_text(), "beforeafter");
  EXPECT_EQ(clipboard().front().second, unicode_text(u"beforeafter"));
  auto records = dropped_records();
  ASSERT_EQ(records.size(), before + 1);
  EXPECT_EQ(records.back()["message"], "Dropped 4 NUL characters from the text");
  EXPECT_EQ(records.back()["level"], "warn");
  EXPECT_EQ(records.back()["module"], "insertion");
  EXPECT_EQ(records.back()["category"], "platform_call");

  ASSERT_TRUE(write_clipboard_text_html("no NUL here", std::nullopt, false));
  EXPECT_EQ(dropped_records().size(), before + 1);  // nothing dropped, nothing recorded
  // The function writes the record itself, so a direct call is recorded too, here with the
  // singular form.
  EXPECT_EQ(without_nul_characters(std::string_view("a\0b", 3)), "ab");
  EXPECT_EQ(dropped_records().back()["message"], "Dropped 1 NUL character from the text");
  EXPECT_EQ(without_nul_characters(std::string_view("\0\0", 2)), "");
}

// The clipboard's text formats end each line with CR LF; classic multi-line Edit controls break
// lines only there. A lone CR is left as it is (a user's own text round-trips unchanged).
TEST(CrLfLineEnds, EveryLfWithoutItsCrGetsOne) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"one line", "one line"},
      {"a\nb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"a\rb", "a\rb"},
      {"\n", "\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"a\n", "a\r\n"},
      {"\r", "\r"},
      {"\r\r\n", "\r\r\n"},
      {"\n\r", "\r\n\r"},
      {"\r\n\n", "\r\n\r\n"},
      {"x\r\ny\nz\rw", "x\r\ny\r\nz\rw"},
      {"h\xC3\xA9\n\xF0\x9F\x91\x8D", "h\xC3\xA9\r\n\xF0\x9F\x91\x8D"},
  };
  for (const auto& c : cases) EXPECT_EQ(with_crlf_line_ends(c.text), c.expected) << testing::PrintToString(c.text);
}

TEST_F(ClipboardWrite, TheTextGetsCrLfLineEndsAndTheHtmlIsWrittenAsGiven) {
  const UINT html = format(u"HTML Format");
  // Holds both a bare LF and a CR LF. Each must survive, because the text's line end rule does not
  // apply to the HTML.
  const std::string fragment = "<p>one</p>\n<p>two</p>\r\n";
  ASSERT_TRUE(write_clipboard_text_html("one\ntwo\r\nthree\rfour\n", fragment, true));
  EXPECT_EQ(clipboard(), (std::vector<std::pair<UINT, std::vector<std::uint8_t>>>{
                             {kCF_UNICODETEXT, unicode_text(u"one\r\ntwo\r\nthree\rfour\r\n")},
                             {html, bytes(cf_html_document(fragment, true))}}));
}

// A write makes eleven attempts to open the clipboard. Ten refusals still leave the last one;
// eleven use them all up.
TEST_F(ClipboardWrite, AClipboardBusyForTenAttemptsIsWrittenAndForElevenIsNot) {
  {
    // The block ends this hold before the next is set, so the two counts do not mix.
    auto held = os.faults().hold(Op::OpenClipboard, 10);
    ASSERT_TRUE(write_clipboard_text_html("eleventh", std::nullopt, false));
    EXPECT_EQ(clipboard_text(), "eleventh");
  }
  auto held = os.faults().hold(Op::OpenClipboard, 11);
  auto written = write_clipboard_text_html("never", std::nullopt, false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "Clipboard could not be written: " + kDenied);
  EXPECT_EQ(clipboard_text(), "eleventh");
}

// Opened without a window, the clipboard could be emptied but not written: the write stops first.
TEST_F(ClipboardWrite, WithoutAWindowToOpenItWithTheUsersClipboardIsLeftAlone) {
  user_copies_three_formats();
  const auto users = clipboard();
  // The window is made before the clipboard is opened and emptied. A failure here therefore leaves
  // the user's three formats in place.
  os.faults().fail(Op::CreateMessageWindow, {.code = 8});
  auto written = write_clipboard_text_html("answer", std::nullopt, false);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message,
            "Clipboard could not be written: OSError(8): Not enough memory resources are available to process this "
            "command.");
  EXPECT_EQ(clipboard(), users);
  EXPECT_TRUE(clipboard_closed());
}

// The steps run in the order open, empty, allocate, lock, set. A failure at emptying leaves the
// three formats there; from allocation on they are gone and the clipboard is empty.
TEST_F(ClipboardWrite, FailuresAfterOpeningAreTheOsTextAloneAndCloseTheClipboard) {
  struct Case {
    Op op;
    DWORD code;
    std::string error;
    bool emptied;  // the user's clipboard was gone when it failed: its number is handed back
  } cases[] = {
      {Op::EmptyClipboard, kERROR_ACCESS_DENIED, kDenied, false},
      {Op::GlobalAlloc, 8, "OSError(8): Not enough memory resources are available to process this command.", true},
      {Op::GlobalLock, kERROR_INVALID_HANDLE, "OSError(6): The handle is invalid.", true},
      {Op::SetClipboardData, kERROR_CLIPBOARD_NOT_OPEN, "OSError(1418): Thread does not have a clipboard open.", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(sim::name_of(c.op)));
    user_copies_three_formats();
    os.faults().fail(c.op, {.code = c.code});
    auto written = write_clipboard_text_html("answer", "<b>answer</b>", true);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, c.error);
    // The number of the emptied clipboard lets the caller put a snapshot back only while nobody
    // else has written since. Without a number the caller knows that the old content still stands.
    EXPECT_EQ(written.error().sequence, c.emptied ? std::optional<DWORD>(sequence()) : std::nullopt);
    EXPECT_EQ(clipboard().size(), c.emptied ? 0u : 3u);
    EXPECT_TRUE(clipboard_closed());
    // A block belongs to the system only once it has been set. After a failed lock or set it still
    // belongs to the write, which has to free it.
    EXPECT_EQ(os.loose_global_blocks(), 0u);
  }
}

TEST_F(ClipboardWrite, ThePlatformWritePutsTheUsersClipboardBackWhenTheWriteFailsAfterEmptyingIt) {
  user_copies_three_formats();
  const auto users = clipboard();
  // Refusing the text, not the HTML, is what makes the whole write fail, and by then the clipboard
  // has been emptied.
  os.faults().fail(Op::SetClipboardData, {.code = kERROR_ACCESS_DENIED, .format = kCF_UNICODETEXT});
  EXPECT_EQ(error_of(write_clipboard_text_method("answer", "<b>answer</b>")), kDenied);
  EXPECT_EQ(clipboard(), users);

  // The fault was good for one call, so the same write now succeeds. This method marks nothing as
  // generated: the document is the plain one.
  ASSERT_EQ(error_of(write_clipboard_text_method("answer", "<b>answer</b>")), "<ok>");
  EXPECT_EQ(clipboard(), (std::vector<std::pair<UINT, std::vector<std::uint8_t>>>{
                             {kCF_UNICODETEXT, unicode_text(u"answer")},
                             {format(u"HTML Format"), bytes(cf_html_document("<b>answer</b>", false))}}));
}

// ---- snapshots ----

using ClipboardSnapshotTest = testing_support::ClipboardTest;

// Gives a snapshot the same shape as clipboard(), so that the two can be compared directly, order
// included.
std::vector<std::pair<UINT, std::vector<std::uint8_t>>> entries_of(const ClipboardSnapshot& snapshot) {
  std::vector<std::pair<UINT, std::vector<std::uint8_t>>> out;
  for (const auto& entry : snapshot.entries) out.emplace_back(entry.format, entry.bytes);
  return out;
}

// What is skipped is the bitmap, which is no plain memory block, the format with no bytes, and the
// one whose first read fails. None of them fails the snapshot, and the rest keep their order.
TEST_F(ClipboardSnapshotTest, KeepsMemoryFormatsInOrderAndSkipsWhatCannotBeKept) {
  const UINT private_format = format(u"UserApp Private");
  const UINT delayed = format(u"UserApp Delayed");
  const UINT unreadable = format(u"UserApp Unreadable");
  int renders = 0;
  auto three = user_three_formats();
  user_copies({three[0],
               {kCF_BITMAP, bytes("a bitmap")},
               three[1],
               {format(u"Empty"), {}},
               {unreadable, bytes("x")},
               three[2],
               {delayed, {}, [&] { ++renders; return std::optional(bytes("rendered")); }},
               {private_format, bytes("private")}});
  os.faults().fail(Op::GetClipboardData, {.code = kERROR_ACCESS_DENIED, .format = unreadable});  // first read
  const DWORD before = sequence();

  auto snapshot = preserve_clipboard();
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(entries_of(*snapshot), (std::vector<std::pair<UINT, std::vector<std::uint8_t>>>{
                                       {three[0].format, three[0].bytes},
                                       {three[1].format, three[1].bytes},
                                       {three[2].format, three[2].bytes},
                                       {delayed, bytes("rendered")},
                                       {private_format, bytes("private")}}));
  // A format is read twice, to measure and to copy, but the owner renders it once: the first read
  // leaves the data on the clipboard.
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(sequence(), before + 1);  // the owner's render alone: the snapshot writes nothing
  EXPECT_TRUE(clipboard_closed());
}

// Windows lists the formats it derives from the text among the others: the snapshot keeps them
// like any other, and they count toward its 64 formats.
TEST_F(ClipboardSnapshotTest, FormatsWindowsDerivesAreKeptAndCounted) {
  // One text now lists as four formats: itself, two byte texts and a locale.
  os.synthesize_clipboard_formats(true);
  user_copies({{kCF_UNICODETEXT, unicode_text(u"abc")}});
  auto snapshot = preserve_clipboard();
  ASSERT_TRUE(snapshot) << snapshot.error();
  EXPECT_EQ(entries_of(*snapshot), (std::vector<std::pair<UINT, std::vector<std::uint8_t>>>{
                                       {kCF_UNICODETEXT, unicode_text(u"abc")},
                                       {kCF_TEXT, bytes(std::string("abc\0", 4))},
                                       {kCF_OEMTEXT, bytes(std::string("abc\0", 4))},
                                       {kCF_LOCALE, {0x09, 0x04, 0, 0}}}));

  std::vector<sim::ClipboardItem> items{{kCF_UNICODETEXT, unicode_text(u"abc")}};
  for (int i = 0; i < 61; ++i)
    items.push_back({format(u"Format " + *util::utf8_to_utf16(std::to_string(i))), std::vector<std::uint8_t>(1, 1)});
  user_copies(items);  // 62 set, 65 listed
  EXPECT_EQ(error_of(preserve_clipboard()), "Clipboard contains too many formats to preserve safely.");
}

TEST_F(ClipboardSnapshotTest, ABlockThatShrankBetweenTheReadsKeepsWhatItHolds) {
  user_copies({{kCF_UNICODETEXT, unicode_text(u"abc")}});
  // The first read reports 4096 bytes and the second finds 8, three letters and a zero unit. The
  // copy goes by the second, so nothing beyond the block is read or kept.
  os.overstate_clipboard_size(kCF_UNICODETEXT, 4096);  // the first measure only
  auto snapshot = preserve_clipboard();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(entries_of(*snapshot),
            (std::vector<std::pair<UINT, std::vector<std::uint8_t>>>{{kCF_UNICODETEXT, unicode_text(u"abc")}}));
}

TEST_F(ClipboardSnapshotTest, LimitsOfFormatsAndBytes) {
  const std::string too_large = "Clipboard content is too large to preserve safely.";
  // Makes n formats of the given size, each under a name of its own, since a format can be on the
  // clipboard just once.
  auto formats = [&](std::size_t n, std::size_t size) {
    std::vector<sim::ClipboardItem> items;
    for (std::size_t i = 0; i < n; ++i)
      items.push_back({format(u"Format " + *util::utf8_to_utf16(std::to_string(i))), std::vector<std::uint8_t>(size, 1)});
    return items;
  };
  struct Case {
    const char* what;
    std::function<std::vector<sim::ClipboardItem>()> items;  // made per case: they are large
    std::string error;                                        // "<ok>": preserved
  };
  const Case cases[] = {
      {"64 formats", [&] { return formats(64, 1); }, "<ok>"},
      {"65 formats", [&] { return formats(65, 1); }, "Clipboard contains too many formats to preserve safely."},
      {"16 MiB in one format", [&] { return formats(1, kMaxClipboardFormatBytes); }, "<ok>"},
      {"16 MiB + 1 in one format", [&] { return formats(1, kMaxClipboardFormatBytes + 1); }, too_large},
      {"32 MiB in all", [&] { return formats(2, kMaxClipboardFormatBytes); }, "<ok>"},
      {"over 32 MiB in all",
       [&] {
         // Two full formats reach 32 MiB exactly. The empty text still has its zero unit, and
         // those 2 bytes go over the total.
         auto items = formats(2, kMaxClipboardFormatBytes);
         items.push_back({kCF_UNICODETEXT, unicode_text(u"")});
         return items;
       },
       too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    user_copies(c.items());
    EXPECT_EQ(error_of(preserve_clipboard()), c.error);
    EXPECT_TRUE(clipboard_closed());
  }
}

// A failure in the measuring read skips the format, but one in the copying read fails the whole
// snapshot. The format had been counted as one to keep, and a snapshot without it would lose user
// content silently.
TEST_F(ClipboardSnapshotTest, ASecondReadThatFailsFailsTheSnapshot) {
  const UINT rtf = format(u"Rich Text Format");
  for (Op op : {Op::GetClipboardData, Op::GlobalLock}) {
    SCOPED_TRACE(std::string(sim::name_of(op)));
    user_copies_three_formats();
    // The count applies to this format's calls: the first, which measures, passes and the second,
    // which copies, is refused.
    os.faults().fail(op, {.from_call = 2, .code = kERROR_ACCESS_DENIED, .format = rtf});
    EXPECT_EQ(error_of(preserve_clipboard()), "Clipboard format " + std::to_string(rtf) + " could not be preserved: " + kDenied);
    EXPECT_TRUE(clipboard_closed());
  }
  // When the clipboard cannot be opened at all, no format is to blame, and the message says so.
  auto held = os.faults().hold(Op::OpenClipboard);
  EXPECT_EQ(error_of(preserve_clipboard()), "Clipboard could not be read: " + kDenied);
}

// A clipboard with nothing that can be kept is still a successful snapshot. Putting it back
// empties the clipboard first and then has nothing to set, so the bitmap is gone afterwards.
TEST_F(ClipboardSnapshotTest, ABitmapOnlyClipboardGivesAnEmptySnapshotThatEmptiesItWhenPutBack) {
  user_copies({{kCF_BITMAP, bytes("pixels")}});
  auto snapshot = preserve_clipboard();
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->entries.empty());
  // Putting formats back works on a clipboard that the caller has opened, and the opened value is
  // passed along as proof of that.
  auto opened = open_clipboard();
  ASSERT_TRUE(opened);
  EXPECT_EQ(error_of(put_clipboard_formats(*opened, std::move(*snapshot))), "<ok>");
  EXPECT_TRUE(clipboard().empty());
}

// ---- putting back ----

using ClipboardRestore = testing_support::ClipboardTest;

TEST_F(ClipboardRestore, ARefusedFormatDoesNotStopTheOthersAndOnlyTheFirstRefusalIsNamed) {
  user_copies_three_formats();
  auto snapshot = preserve_clipboard();
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(write_clipboard_text_html("answer", std::nullopt, false));
  os.faults().fail(Op::SetClipboardData, {.code = kERROR_ACCESS_DENIED, .format = kCF_UNICODETEXT});
  // Each format takes one allocation, so the third call belongs to the third format. With the text
  // refused as well, the middle format alone gets through, and the error names the first refusal,
  // not the lack of memory.
  os.faults().fail(Op::GlobalAlloc, {.from_call = 3, .code = 8});
  auto opened = open_clipboard();
  ASSERT_TRUE(opened);
  EXPECT_EQ(error_of(put_clipboard_formats(*opened, std::move(*snapshot))),
            "Clipboard format could not be restored: " + kDenied);
  auto users = user_three_formats();
  EXPECT_EQ(clipboard(), (std::vector<std::pair<UINT, std::vector<std::uint8_t>>>{{users[1].format, users[1].bytes}}));
  EXPECT_EQ(os.loose_global_blocks(), 0u);
}

// The note is for the user, so it is absent both after a restore and when there was nothing to
// restore with. The clipboard's content tells those two apart.
TEST_F(ClipboardRestore, RestoreWhenUnchangedAndTheNoteOfAnImmediateRestore) {
  struct Case {
    const char* what;
    bool with_snapshot;
    bool with_number;
    bool newer_copy;
    bool held_open;
    std::optional<std::string> note;
    bool restored;
  } cases[] = {
      {"unchanged", true, true, false, false, std::nullopt, true},
      {"changed", true, true, true, false, "A newer clipboard change was kept.", false},
      {"no number", true, false, false, false, std::nullopt, false},
      {"no snapshot", false, true, false, false, std::nullopt, false},
      {"cannot open", true, true, false, true, "The previous clipboard could not be restored: " + kDenied, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    user_copies_three_formats();
    const auto users = clipboard();
    auto snapshot = preserve_clipboard();
    ASSERT_TRUE(snapshot);
    auto written = write_clipboard_text_html("answer", std::nullopt, false);
    ASSERT_TRUE(written && *written);
    if (c.newer_copy) user_copies({{kCF_UNICODETEXT, unicode_text(u"newer")}});
    // Taken after the newer copy, so that in the "changed" case the content expected to stay is
    // that copy and not the answer.
    const auto before = clipboard();
    std::optional<sim::Hold> held;
    if (c.held_open) held = os.faults().hold(Op::OpenClipboard);

    std::optional<ClipboardSnapshot> given;
    if (c.with_snapshot) given = std::move(*snapshot);
    EXPECT_EQ(restore_clipboard_now(std::move(given), c.with_number ? *written : std::nullopt), c.note);
    held.reset();
    EXPECT_EQ(clipboard(), c.restored ? users : before);
    EXPECT_TRUE(clipboard_closed());
  }
}

// The result has three outcomes: true for restored, false for left alone because the number
// differs or is missing, and an error when the clipboard cannot be opened.
TEST_F(ClipboardRestore, IfUnchangedAnswersWhetherItRestoredAndTheOsTextAloneWhenItCannotOpen) {
  user_copies_three_formats();
  auto snapshot = [&] { return std::move(*preserve_clipboard()); };
  // The two arguments may be evaluated in either order. That is harmless, because taking a
  // snapshot of these formats does not change the number.
  EXPECT_EQ(restore_clipboard_if_unchanged(snapshot(), sequence()), util::Result<bool>(true));
  EXPECT_EQ(restore_clipboard_if_unchanged(snapshot(), sequence() - 1), util::Result<bool>(false));
  EXPECT_EQ(restore_clipboard_if_unchanged(snapshot(), std::nullopt), util::Result<bool>(false));
  // Snapshot and number are taken before the hold begins; under it the snapshot itself would fail,
  // and the restore would not be tested.
  auto last = snapshot();
  const DWORD current = sequence();
  auto held = os.faults().hold(Op::OpenClipboard);
  EXPECT_EQ(error_of(restore_clipboard_if_unchanged(std::move(last), current)), kDenied);
}

// ---- the deferred restore ----

class DeferredRestore : public testing_support::ClipboardTest {
 protected:
  // The user's three formats, then the program's write, and the restore that puts them back.
  void write_and_schedule() {
    user_copies_three_formats();
    users = clipboard();
    // The lock covers snapshot, write and scheduling, so no other clipboard operation of the
    // program can come between them. It is then moved into the scheduling call, and the caller no
    // longer holds it.
    auto guard = clipboard_operation_lock();
    ASSERT_TRUE(guard);
    auto snapshot = preserve_clipboard();
    auto written = write_clipboard_text_html("answer", std::nullopt, false);
    ASSERT_TRUE(snapshot && written);
    // The number travels with the snapshot. The restore will act only if the clipboard still
    // carries it.
    schedule_clipboard_restore({std::move(*snapshot), *written}, std::move(*guard));
  }
  // Moves the clock past the restore's 2 s, and on while it tries again, until it has ended.
  void restore_ends() {
    // Waiting for the restores blocks, so it runs on another thread while this one moves the
    // clock.
    auto ended = std::async(std::launch::async, wait_for_deferred_restores);
    while (ended.wait_for(0s) != std::future_status::ready) {
      // The clock moves only while someone sleeps on it, in steps as long as the pause between two
      // attempts. Time that passed before a sleep began would not count toward it.
      if (clock.waiters() > 0) clock.advance(20ms);
      std::this_thread::yield();
    }
  }
  // A snapshot taken now, under the lock.
  ClipboardSnapshot snapshot_now() {
    auto guard = clipboard_operation_lock();
    auto snapshot = preserve_clipboard();
    EXPECT_TRUE(snapshot);
    // After a failed snapshot the test has already been marked as failed; an empty one lets it go
    // on without reading a missing value.
    return snapshot ? std::move(*snapshot) : ClipboardSnapshot{};
  }

  std::vector<std::pair<UINT, std::vector<std::uint8_t>>> users;
  // Records pile up over the whole process, so each test counts from where it found them.
  const std::size_t records_before = testing_support::diagnostics_records("Deferred clipboard restore failed").size();
  std::size_t new_records() {
    return testing_support::diagnostics_records("Deferred clipboard restore failed").size() - records_before;
  }
};

TEST_F(DeferredRestore, PutsTheUsersClipboardBackTwoSecondsLater) {
  write_and_schedule();
  // The restoring thread has to be asleep before the clock moves. Otherwise its 2 s would start
  // from the later time, and the check one millisecond before the end would prove nothing.
  clock.wait_for_waiters(1);
  clock.advance(1999ms);
  EXPECT_EQ(clipboard_text(), "answer");
  clock.advance(1ms);
  wait_for_deferred_restores();
  EXPECT_EQ(clipboard(), users);
  EXPECT_EQ(new_records(), 0u);
}

TEST_F(DeferredRestore, WithoutAThreadTheCallerWaitsAndRestoresItself) {
  util::fail_next_thread_start();
  // Without a thread, scheduling blocks its caller for the full 2 s. The call therefore runs
  // elsewhere, leaving this thread free to see it still waiting and to move the clock.
  auto caller = std::async(std::launch::async, [&] { write_and_schedule(); });
  clock.wait_for_waiters(1);
  EXPECT_EQ(caller.wait_for(0s), std::future_status::timeout);
  clock.advance(2s);
  caller.get();
  EXPECT_EQ(clipboard(), users);
}

TEST_F(DeferredRestore, KeepsANewerCopyWithoutARecord) {
  write_and_schedule();
  clock.wait_for_waiters(1);
  clock.advance(1900ms);
  user_copies({{kCF_UNICODETEXT, unicode_text(u"copied at 1.9 s")}});
  clock.advance(100ms);
  wait_for_deferred_restores();
  EXPECT_EQ(clipboard_text(), "copied at 1.9 s");
  // Keeping a newer copy is the intended outcome and not a failure, so nothing is recorded.
  EXPECT_EQ(new_records(), 0u);
}

// A copy chord of an earlier probe that the target carries out late lands on the program's answer
// before the watch's thread has looked (a loaded machine: here it never gets a turn). It is nobody's
// newer copy: a restore that finds it undoes it first and gives the user's clipboard back, the
// deferred one 2 s after the paste as the one at once after a failed paste.
TEST_F(DeferredRestore, ALateCopyOfTheTargetsThatNoLookSawYetDoesNotStopTheRestore) {
  const HWND target = os.add_window({.process_id = 5100, .class_name = u"Target"});
  for (bool deferred : {true, false}) {
    SCOPED_TRACE(deferred ? "deferred" : "at once");
    // Each round needs its own state, or the watch and the restore of the first would reach into
    // the second.
    ScopedClipboardProcessState fresh;
    user_copies_three_formats();
    users = clipboard();
    auto guard = clipboard_operation_lock();
    ASSERT_TRUE(guard);
    watch_for_late_copies(5100, 1);  // as a probe that left a chord unanswered
    stop_late_copy_watches();        // the watch stays, with nobody looking
    auto snapshot = preserve_clipboard();
    auto written = write_clipboard_text_html("answer", std::nullopt, false);
    ASSERT_TRUE(snapshot && written);
    // This changes the sequence number just as a user's copy would. What sets it apart is its
    // owner, a window of process 5100, the one being watched.
    os.copy_as_other_program({.owner = target, .items = {{kCF_UNICODETEXT, unicode_text(u"the selection")}}});
    if (deferred) {
      schedule_clipboard_restore({std::move(*snapshot), *written}, std::move(*guard));
      clock.wait_for_waiters(1);
      clock.advance(2s);
      wait_for_deferred_restores();
    } else {
      // The guard from above is still held here, whereas the deferred path has given it away. No
      // note means that the late copy was not taken for a newer one.
      EXPECT_EQ(restore_clipboard_now(std::move(*snapshot), *written), std::nullopt);
    }
    EXPECT_EQ(clipboard(), users);
  }
}

TEST_F(DeferredRestore, WaitsForTheLockAndThenKeepsWhatItsHolderWrote) {
  write_and_schedule();
  clock.wait_for_waiters(1);
  {
    // Taken before the clock moves, so the restore cannot get in first. When the block ends the
    // lock is free, and the restore then finds a number other than its own.
    auto guard = clipboard_operation_lock();
    clock.advance(2s);  // the restore wakes and waits for the lock
    ASSERT_TRUE(write_clipboard_text_html("the next insertion", std::nullopt, false));
  }
  wait_for_deferred_restores();
  EXPECT_EQ(clipboard_text(), "the next insertion");
  EXPECT_EQ(new_records(), 0u);
}

// A snapshot while the restore waits finds the program's answer on the clipboard: what the user had
// is the restore's snapshot, which it takes over, so the restore itself no longer runs.
TEST_F(DeferredRestore, ASnapshotWhileItWaitsTakesItOver) {
  write_and_schedule();
  ClipboardSnapshot taken = snapshot_now();
  // The clipboard shows the answer at this point, yet the snapshot holds what the user had: it
  // comes from the pending restore.
  EXPECT_EQ(entries_of(taken), users);
  EXPECT_EQ(taken.taken_over_at, std::optional(sequence()));
  restore_ends();
  EXPECT_EQ(clipboard_text(), "answer");  // left to the snapshot's taker

  // A taker that then writes nothing puts it back at once, as long as the answer still stands.
  write_and_schedule();
  {
    auto guard = clipboard_operation_lock();
    // No number is passed, and still the content is put back. The snapshot carries the number at
    // which it was taken over, and that stands in for the missing one.
    EXPECT_EQ(restore_clipboard_now(std::move(*preserve_clipboard()), std::nullopt), std::nullopt);
  }
  EXPECT_EQ(clipboard(), users);
  restore_ends();
  EXPECT_EQ(clipboard(), users);

  // After a newer copy the restore would keep that copy, and so does the snapshot.
  write_and_schedule();
  user_copies({{kCF_UNICODETEXT, unicode_text(u"copied meanwhile")}});
  ClipboardSnapshot newer = snapshot_now();
  // The copy changed the number, so the pending snapshot is out of date. This one was read from
  // the clipboard in the ordinary way and carries no takeover number.
  EXPECT_EQ(newer.taken_over_at, std::nullopt);
  EXPECT_EQ(entries_of(newer), clipboard());
  restore_ends();
  EXPECT_EQ(clipboard_text(), "copied meanwhile");
  EXPECT_EQ(new_records(), 0u);
}

TEST_F(DeferredRestore, AFailureIsOneWarnRecordWithItsText) {
  // Lives outside the cases, because the hold that one of them sets must last beyond the function
  // that sets it.
  std::optional<sim::Hold> reader;
  struct Case {
    const char* what;
    std::function<void()> break_it;
    std::string text;
  } cases[] = {
      {"poisoned lock",
       [] {
         std::async(std::launch::async, [] {
           util::run_catching_panics([] {
             auto guard = clipboard_operation_lock();
             util::panic("a clipboard holder failed");
           });
         }).get();
       },
       "Clipboard operation state is unavailable."},
      {"clipboard held open past the retries", [&] { reader = os.faults().hold(Op::OpenClipboard); }, kDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives the next case a usable lock again after the first has spoiled it.
    ScopedClipboardProcessState fresh;
    const std::size_t before = new_records();
    write_and_schedule();
    const auto written = clipboard();
    // Broken only after scheduling, since the write needs both the lock and the clipboard in
    // working order.
    c.break_it();
    // For the held clipboard this runs through all the retries; they end in one record, not one
    // for each attempt.
    restore_ends();
    EXPECT_EQ(clipboard(), written);
    auto records = testing_support::diagnostics_records("Deferred clipboard restore failed");
    ASSERT_EQ(new_records(), before + 1);
    auto record = nlohmann::json::parse(records.back());
    EXPECT_EQ(record["level"], "warn");
    EXPECT_EQ(record["category"], "platform_call");
    EXPECT_EQ(record["module"], "insertion");
    EXPECT_EQ(record["fields"],
              (nlohmann::json{{"durationMs", 0}, {"name", "restore_clipboard"}, {"status", {{"error", c.text}}}}));
    reader.reset();
  }
}

// Another program reading the clipboard when the restore opens it (a clipboard manager, a remote
// desktop) holds it for moments: the restore, on its own thread, tries again every 20 ms for up to
// 2 s after its first attempt, and takes the clipboard operation lock only for each attempt.
class DeferredRestoreRetry : public DeferredRestore {
 protected:
  testing_support::SteppedClock stepped;
  // Replaces the clock of the base fixture, so the deferred restores sleep on the stepped one.
  // These tests use run_restores for that reason, and not restore_ends, which moves the other
  // clock.
  util::ScopedClock use_stepped{stepped};
  testing_support::EndLateCopyWatches end_watches;
  // Runs every deferred restore to its end, each wait ending when due; answers the time it took.
  util::Clock::Duration run_restores() {
    // Read before the waiting starts, so the answer includes the first 2 s as well as the retries.
    const auto start = stepped.now();
    auto ended = std::async(std::launch::async, wait_for_deferred_restores);
    stepped.run(ended);
    return stepped.now() - start;
  }
};

TEST_F(DeferredRestoreRetry, ItRestoresOnceAReaderLetsGoWithinTwoSecondsAndGivesUpAfterThat) {
  struct Case {
    const char* what;
    util::Clock::Duration held;  // from the program's write; the first attempt comes 2 s after it
    util::Clock::Duration took;
    bool restored;
  } cases[] = {
      {"let go half a second into the retries", 2500ms, 2500ms, true},
      {"let go at the last attempt", 4000ms, 4000ms, true},
      {"held past the last attempt", 4001ms, 4000ms, false},
  };
  // Attempts come at 2000 ms, 2020 ms and so on to 4000 ms. A hold of 2500 ms ends on one of them,
  // the 25th retry; one of 4000 ms ends on the last; one of 4001 ms outlasts them all, and the
  // restore still stops at 4000 ms.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedClipboardProcessState fresh;
    const std::size_t before = new_records();
    write_and_schedule();
    const auto written = clipboard();
    auto reader = os.faults().hold(Op::OpenClipboard, c.held);
    EXPECT_EQ(run_restores(), c.took);
    if (c.restored) {
      EXPECT_EQ(clipboard(), users);
      EXPECT_EQ(new_records(), before);
    } else {
      EXPECT_EQ(clipboard(), written);  // left alone
      ASSERT_EQ(new_records(), before + 1);
      auto record =
          nlohmann::json::parse(testing_support::diagnostics_records("Deferred clipboard restore failed").back());
      EXPECT_EQ(record["fields"]["status"]["error"], kDenied);
      // Given up for good: a later snapshot finds the answer, no restore to take over.
      reader.release();
      // A restore that has given up must also drop its snapshot. If it stayed pending, this would
      // return the user's old formats in place of what is on the clipboard.
      ClipboardSnapshot later = snapshot_now();
      EXPECT_EQ(later.taken_over_at, std::nullopt);
      EXPECT_EQ(entries_of(later), written);
    }
  }
}

// Between attempts the lock is free: a snapshot taken then takes the restore over (and a restore
// taken over or replaced stops), and a copy the reader made meanwhile is kept.
TEST_F(DeferredRestoreRetry, BetweenAttemptsOthersMayUseTheClipboardAndTheRestoreStopsForThem) {
  for (bool snapshot_meanwhile : {true, false}) {
    SCOPED_TRACE(snapshot_meanwhile ? "a snapshot meanwhile" : "the reader copies meanwhile");
    ScopedClipboardProcessState fresh;
    const std::size_t before = new_records();
    write_and_schedule();
    std::optional<sim::Hold> reader = os.faults().hold(Op::OpenClipboard);
    std::thread other;
    std::optional<ClipboardSnapshot> taken;
    bool in_time = false;
    // Runs whenever the restore begins a wait, which gives the test an exact moment between two
    // attempts. The first wait, of 2 s, is let pass, and a joinable thread means that the
    // interruption has already happened.
    stepped.on_wait = [&] {
      if (other.joinable() || stepped.waiting_for() != 20ms) return;  // the first wait between attempts
      std::promise<void> done;
      auto finished = done.get_future();
      // The interruption runs on a thread of its own, so that it has to get the lock by itself and
      // its progress can be timed from here.
      other = std::thread([&, done = std::move(done)]() mutable {
        if (snapshot_meanwhile) {
          // Succeeds although the reader still has the clipboard open: the pending snapshot is
          // handed over without opening it.
          taken = snapshot_now();
        } else {
          reader.reset();
          user_copies({{kCF_UNICODETEXT, unicode_text(u"copied by the reader")}});
        }
        done.set_value();
      });
      // Ten seconds of real time, not of the stepped clock. Were the lock kept during the pause,
      // the other thread would hang on it, and this turns that into a failed check.
      in_time = finished.wait_for(10s) == std::future_status::ready;  // nothing waits for the restore
    };
    // The first sleep of 2000 ms and one pause of 20 ms. Stopping there shows that the restore
    // noticed the change and did not use up its retries.
    EXPECT_EQ(run_restores(), 2020ms);  // the attempt after the first wait finds nothing to do
    // The function refers to variables of this round, so it must not be called once they are gone.
    stepped.on_wait = nullptr;
    other.join();
    EXPECT_TRUE(in_time);
    // Neither being taken over nor finding a newer copy counts as a failure.
    EXPECT_EQ(new_records(), before);
    if (snapshot_meanwhile) {
      ASSERT_TRUE(taken);
      EXPECT_EQ(entries_of(*taken), users);
      EXPECT_EQ(clipboard_text(), "answer");  // left to the snapshot's taker
    } else {
      EXPECT_EQ(clipboard_text(), "copied by the reader");
    }
  }
}

}  // namespace
