#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>

#include "util/clock.hpp"
#include "win32/sim/dib_synthesis.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
using namespace ruva::win32;
using sim::Op;

namespace {

std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string read(sim::SimWin& os, UINT format) {
  HANDLE block = os.GetClipboardData(format);
  if (!block) return "<none>";
  const std::uint8_t* data = os.GlobalLock(block);
  if (!data) return "<not lockable>";
  std::string out(reinterpret_cast<const char*>(data), os.GlobalSize(block));
  os.GlobalUnlock(block);
  return out;
}

HGLOBAL block_of(sim::SimWin& os, const std::string& text) {
  HGLOBAL block = os.GlobalAlloc(kGMEM_MOVEABLE, text.size());
  std::memcpy(os.GlobalLock(block), text.data(), text.size());
  os.GlobalUnlock(block);
  return block;
}

TEST(SimWinClipboardModel, OwnerAndSequenceNumberFollowEmptyAndSetOnly) {
  sim::SimWin os;
  HWND user_app = os.add_window({.process_id = 4321});
  os.copy_as_other_program({.owner = user_app, .items = {{kCF_TEXT, bytes("a")}, {kCF_DIB, bytes("b")}}});
  EXPECT_EQ(os.GetClipboardOwner(), user_app);

  const DWORD before = os.GetClipboardSequenceNumber();
  ASSERT_TRUE(os.OpenClipboard(0));
  EXPECT_EQ(read(os, kCF_TEXT), "a");
  ASSERT_TRUE(os.CloseClipboard());
  EXPECT_EQ(os.GetClipboardSequenceNumber(), before);  // opening, reading and closing change nothing

  ASSERT_TRUE(os.OpenClipboard(0));
  ASSERT_TRUE(os.EmptyClipboard());
  EXPECT_EQ(os.GetClipboardOwner(), 0u);  // emptied by a program without a window, which can set nothing
  HGLOBAL refused = block_of(os, "x");
  EXPECT_EQ(os.SetClipboardData(kCF_TEXT, refused), 0u);
  EXPECT_EQ(os.GlobalFree(refused), 0u);  // still the caller's
  ASSERT_TRUE(os.CloseClipboard());
  EXPECT_EQ(os.GetClipboardSequenceNumber(), before + 1);

  HWND ours = os.CreateMessageWindow();
  ASSERT_TRUE(os.OpenClipboard(ours));
  ASSERT_TRUE(os.EmptyClipboard());
  EXPECT_EQ(os.GetClipboardOwner(), ours);
  ASSERT_TRUE(os.SetClipboardData(kCF_TEXT, block_of(os, "x")));
  ASSERT_TRUE(os.SetClipboardData(kCF_TEXT, block_of(os, "y")));  // replaces, keeps its place
  EXPECT_EQ(os.GetClipboardSequenceNumber(), before + 4);
  EXPECT_EQ(os.EnumClipboardFormats(0), kCF_TEXT);
  os.synthesize_clipboard_formats(false);
  EXPECT_EQ(os.EnumClipboardFormats(kCF_TEXT), 0u);
  ASSERT_TRUE(os.CloseClipboard());
  EXPECT_EQ(os.EnumClipboardFormats(0), 0u);  // only while open
  EXPECT_EQ(os.GetLastError(), kERROR_CLIPBOARD_NOT_OPEN);
}

TEST(SimWinClipboardModel, BlocksTheClipboardTookAreNoLongerTheCallersAndGdiObjectsAreNotMemory) {
  sim::SimWin os;
  ASSERT_TRUE(os.OpenClipboard(os.CreateMessageWindow()));
  HGLOBAL taken = block_of(os, "x");
  HGLOBAL kept = block_of(os, "y");
  ASSERT_TRUE(os.SetClipboardData(kCF_TEXT, taken));
  EXPECT_EQ(os.loose_global_blocks(), 1u);
  EXPECT_EQ(os.GlobalFree(taken), taken);
  EXPECT_EQ(os.GetLastError(), kERROR_INVALID_HANDLE);
  EXPECT_EQ(os.GlobalFree(kept), 0u);
  EXPECT_EQ(os.loose_global_blocks(), 0u);
  ASSERT_TRUE(os.CloseClipboard());

  os.copy_as_other_program({.items = {{kCF_BITMAP, bytes("pixels")}}});
  ASSERT_TRUE(os.OpenClipboard(0));
  EXPECT_NE(os.GetClipboardData(kCF_BITMAP), 0u);
  EXPECT_EQ(read(os, kCF_BITMAP), "<not lockable>");
  EXPECT_EQ(os.GetLastError(), kERROR_INVALID_HANDLE);
  os.CloseClipboard();
}

TEST(SimWinClipboardModel, DelayedRenderingHappensOnTheFirstReadAndNeedsItsOwner) {
  struct Case {
    const char* what;
    bool close_owner;
    std::optional<std::string> rendered;
    std::string read;
  } cases[] = {
      {"rendered", false, "late", "late"},
      {"owner gone", true, "late", "<none>"},
      {"rendering fails", false, std::nullopt, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim::SimWin os;
    HWND owner = os.add_window({.process_id = 4321});
    const DWORD before = os.GetClipboardSequenceNumber();
    int renders = 0;
    os.copy_as_other_program({.owner = owner, .items = {{kCF_TEXT, {}, [&]() -> std::optional<std::vector<std::uint8_t>> {
                                                          ++renders;
                                                          if (!c.rendered) return std::nullopt;
                                                          return bytes(*c.rendered);
                                                        }}}});
    if (c.close_owner) os.close_window(owner);
    const DWORD copied = os.GetClipboardSequenceNumber();
    ASSERT_TRUE(os.OpenClipboard(0));
    EXPECT_EQ(read(os, kCF_TEXT), c.read);
    EXPECT_EQ(read(os, kCF_TEXT), c.read);
    os.CloseClipboard();
    EXPECT_EQ(renders, c.close_owner ? 0 : 1);
    // Announcing did not move the number; the owner's SetClipboardData of the rendered data does, once.
    EXPECT_EQ(copied, before + 1);
    EXPECT_EQ(os.GetClipboardSequenceNumber(), copied + (c.read == "late" ? 1 : 0));
  }
}

TEST(SimWinClipboardModel, SynthesizedFormatsUnlessSwitchedOff) {
  sim::SimWin os;
  os.copy_as_other_program({.items = {{kCF_UNICODETEXT, {'h', 0, 0xE9, 0, 0, 0}}}});
  ASSERT_TRUE(os.OpenClipboard(0));
  EXPECT_EQ(os.EnumClipboardFormats(kCF_UNICODETEXT), kCF_TEXT);
  EXPECT_EQ(read(os, kCF_TEXT), std::string("h?\0", 3));
  EXPECT_EQ(read(os, kCF_LOCALE), std::string("\x09\x04\0\0", 4));
  os.CloseClipboard();
  EXPECT_EQ(os.clipboard_content().size(), 1u);  // what was set, without what Windows derived

  os.synthesize_clipboard_formats(false);
  ASSERT_TRUE(os.OpenClipboard(0));
  EXPECT_EQ(os.EnumClipboardFormats(kCF_UNICODETEXT), 0u);
  EXPECT_EQ(read(os, kCF_TEXT), "<none>");
  os.CloseClipboard();
}

// Each of CF_DIB, CF_DIBV5 and a bitmap whose pixels are a DIB yields the other two; a bitmap that
// holds no DIB yields nothing.
TEST(SimWinClipboardModel, BitmapFormatsAreSynthesizedFromOneAnother) {
  std::vector<std::uint8_t> dib(44, 0);
  dib[0] = 40;
  dib[4] = dib[8] = dib[12] = 1;
  dib[14] = 32;
  dib[40] = 0x7F;
  for (UINT source : {kCF_DIB, kCF_DIBV5, kCF_BITMAP}) {
    SCOPED_TRACE(source);
    sim::SimWin os;
    std::vector<std::uint8_t> bytes = source == kCF_DIBV5 ? *sim::dibv5_from_dib(dib) : dib;
    os.copy_as_other_program({.items = {{source, bytes}}});
    ASSERT_TRUE(os.OpenClipboard(0));
    for (UINT f : {kCF_DIB, kCF_DIBV5, kCF_BITMAP}) EXPECT_TRUE(os.IsClipboardFormatAvailable(f)) << f;
    EXPECT_EQ(read(os, kCF_DIB), std::string(dib.begin(), dib.end()));
    EXPECT_EQ(read(os, kCF_DIBV5).substr(0, 1), "\x7C");  // a 124-byte header
    EXPECT_EQ(read(os, kCF_BITMAP), "<not lockable>");
    os.CloseClipboard();
  }
  sim::SimWin os;
  os.copy_as_other_program({.items = {{kCF_BITMAP, bytes("pixels")}}});
  ASSERT_TRUE(os.OpenClipboard(0));
  EXPECT_FALSE(os.IsClipboardFormatAvailable(kCF_DIB));
  EXPECT_EQ(read(os, kCF_DIBV5), "<none>");
  os.CloseClipboard();
}

TEST(SimWinClipboardModel, AnotherProgramHoldsTheClipboardForSomeAttempts) {
  sim::SimWin os;
  auto held = os.faults().hold(Op::OpenClipboard, 2);
  EXPECT_FALSE(os.OpenClipboard(0));
  EXPECT_EQ(os.GetLastError(), kERROR_ACCESS_DENIED);
  EXPECT_FALSE(os.OpenClipboard(0));
  EXPECT_TRUE(os.OpenClipboard(0));
  os.CloseClipboard();
}

// A hold for a span of (virtual) time: every opening is refused until the span has passed.
TEST(SimWinClipboardModel, AnotherProgramHoldsTheClipboardForATime) {
  util::VirtualClock clock;
  util::ScopedClock use_clock{clock};
  sim::SimWin os;
  const HWND user_app = os.add_window({.process_id = 4321});
  auto held = os.faults().hold(Op::OpenClipboard, std::chrono::milliseconds(300));
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(os.OpenClipboard(0));  // no count of attempts ends it
  EXPECT_EQ(os.GetLastError(), kERROR_ACCESS_DENIED);
  clock.advance(std::chrono::milliseconds(299));
  EXPECT_FALSE(os.OpenClipboard(0));
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(os.OpenClipboard(0));
  os.CloseClipboard();
  os.copy_as_other_program({.owner = user_app, .items = {{kCF_TEXT, bytes("a")}}});  // closed for others too

  // Released before its time, it lets go at once.
  auto released = os.faults().hold(Op::OpenClipboard, std::chrono::seconds(5));
  EXPECT_FALSE(os.OpenClipboard(0));
  released.release();
  EXPECT_TRUE(os.OpenClipboard(0));
  os.CloseClipboard();
}

TEST(SimWinClipboardModel, FaultsAboutOneFormatCountOnlyItsCalls) {
  sim::SimWin os;
  os.copy_as_other_program({.items = {{kCF_TEXT, bytes("a")}, {kCF_DIB, bytes("b")}}});
  os.faults().fail(Op::GetClipboardData, {.from_call = 2, .code = kERROR_ACCESS_DENIED, .format = kCF_DIB});
  os.faults().fail(Op::GlobalLock, {.code = kERROR_INVALID_HANDLE, .format = kCF_TEXT});
  ASSERT_TRUE(os.OpenClipboard(0));
  EXPECT_EQ(read(os, kCF_TEXT), "<not lockable>");
  EXPECT_EQ(read(os, kCF_DIB), "b");
  EXPECT_EQ(read(os, kCF_TEXT), "a");
  EXPECT_EQ(read(os, kCF_DIB), "<none>");
  EXPECT_EQ(os.GetLastError(), kERROR_ACCESS_DENIED);
  os.CloseClipboard();
}

TEST(SimWinErrorMessages, TheSystemTextsOfTheCodesTheProgramReports) {
  sim::SimWin os;
  const std::pair<DWORD, std::u16string> texts[] = {
      {0, u"The operation completed successfully.\r\n"},
      {5, u"Access is denied.\r\n"},
      {6, u"The handle is invalid.\r\n"},
      {8, u"Not enough memory resources are available to process this command.\r\n"},
      {1400, u"Invalid window handle.\r\n"},
      {1409, u"Hot key is already registered.\r\n"},
      {1418, u"Thread does not have a clipboard open.\r\n"},
      {1444, u"Invalid thread identifier.\r\n"},
  };
  const DWORD flags = kFORMAT_MESSAGE_FROM_SYSTEM | kFORMAT_MESSAGE_IGNORE_INSERTS;
  for (const auto& [code, text] : texts) {
    std::u16string buffer;
    EXPECT_EQ(os.FormatMessageW(flags, code, kLANG_NEUTRAL_SUBLANG_DEFAULT, buffer), text.size()) << code;
    EXPECT_EQ(buffer, text) << code;
  }
  std::u16string buffer;
  EXPECT_EQ(os.FormatMessageW(flags, 4242, kLANG_NEUTRAL_SUBLANG_DEFAULT, buffer), 0u);
  EXPECT_EQ(os.GetLastError(), kERROR_MR_MID_NOT_FOUND);
}

}  // namespace
