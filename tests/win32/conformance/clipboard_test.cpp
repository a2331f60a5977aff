// The clipboard: how the program writes it, reads what other programs copied, and tells from the
// sequence number whether anyone changed it since.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "clipboard_rig.hpp"
#include "conformance.hpp"

namespace ruva::conformance {
namespace {

using win32::kCF_BITMAP;
using win32::kCF_DIB;
using win32::kCF_DIBV5;
using win32::kCF_DSPBITMAP;
using win32::kCF_LOCALE;
using win32::kCF_OEMTEXT;
using win32::kCF_TEXT;
using win32::kCF_UNICODETEXT;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes utf16_bytes(std::u16string_view text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// A 2x1 32-bit BI_RGB DIB: a BITMAPINFOHEADER and its pixels.
Bytes small_dib() {
  Bytes dib(40 + 8, 0);
  auto put32 = [&](std::size_t at, std::uint32_t value) { std::memcpy(dib.data() + at, &value, 4); };
  put32(0, 40);  // biSize
  put32(4, 2);   // biWidth
  put32(8, 1);   // biHeight
  dib[12] = 1;   // biPlanes
  dib[14] = 32;  // biBitCount
  put32(40, 0xFF102030);
  put32(44, 0xFF405060);
  return dib;
}

class ClipboardConformance : public ConformanceTest {
 protected:
  void SetUp() override {
    ConformanceTest::SetUp();
    window_ = os().CreateMessageWindow();
    ASSERT_NE(window_, 0u);
  }
  void TearDown() override {
    if (os().GetOpenClipboardWindow() == window_) os().CloseClipboard();
    os().DestroyWindow(window_);
    ConformanceTest::TearDown();
  }

  // A movable block holding `bytes`, as the program fills one for SetClipboardData.
  HANDLE block_of(const Bytes& bytes) {
    HANDLE block = os().GlobalAlloc(win32::kGMEM_MOVEABLE | win32::kGMEM_ZEROINIT, bytes.size());
    std::uint8_t* memory = block ? os().GlobalLock(block) : nullptr;
    if (!memory) return 0;
    std::memcpy(memory, bytes.data(), bytes.size());
    os().GlobalUnlock(block);
    return block;
  }

  // The first `size` bytes of a block, or nothing when it cannot be locked.
  std::optional<Bytes> read_block(HANDLE block, std::size_t size) {
    const std::uint8_t* memory = os().GlobalLock(block);
    if (!memory) return std::nullopt;
    Bytes bytes(memory, memory + std::min(size, os().GlobalSize(block)));
    os().GlobalUnlock(block);
    return bytes;
  }

  // Writes `items` as the program does: with its own window, emptied first.
  void write(const std::vector<clipboard_rig::Item>& items) {
    ASSERT_TRUE(os().OpenClipboard(window_));
    ASSERT_TRUE(os().EmptyClipboard());
    for (const auto& item : items) {
      HANDLE block = block_of(item.bytes);
      ASSERT_EQ(os().SetClipboardData(item.format, block), block);
    }
    ASSERT_TRUE(os().CloseClipboard());
  }

  std::vector<UINT> listed_formats() {
    std::vector<UINT> formats;
    for (UINT format = os().EnumClipboardFormats(0); format != 0; format = os().EnumClipboardFormats(format))
      formats.push_back(format);
    return formats;
  }

  HWND window_ = 0;
};

// GetClipboardSequenceNumber: the number "is incremented whenever the contents of the clipboard
// change or the clipboard is emptied". Opening, reading and closing change neither. OpenClipboard
// names the window the clipboard is open with, and EmptyClipboard "assigns ownership of the
// clipboard to the window that currently has the clipboard open". EnumClipboardFormats lists the
// formats "in the order that they were placed on the clipboard".
TEST_F(ClipboardConformance, EveryChangeMovesTheSequenceNumberAndNothingElseDoes) {
  const UINT mine = os().RegisterClipboardFormatW(u"Ruva Conformance Private");
  const UINT markup = os().RegisterClipboardFormatW(u"Ruva Conformance Markup");
  ASSERT_NE(mine, 0u);
  ASSERT_NE(markup, 0u);
  const DWORD before = os().GetClipboardSequenceNumber();
  ASSERT_TRUE(os().OpenClipboard(window_));
  EXPECT_EQ(os().GetOpenClipboardWindow(), window_);
  EXPECT_EQ(os().GetClipboardSequenceNumber(), before);

  ASSERT_TRUE(os().EmptyClipboard());
  const DWORD emptied = os().GetClipboardSequenceNumber();
  EXPECT_NE(emptied, before);
  EXPECT_EQ(os().GetClipboardOwner(), window_);

  HANDLE first = block_of(bytes_of("first"));
  ASSERT_EQ(os().SetClipboardData(mine, first), first);
  const DWORD after_first = os().GetClipboardSequenceNumber();
  EXPECT_NE(after_first, emptied);
  HANDLE second = block_of(bytes_of("<b>second</b>"));
  ASSERT_EQ(os().SetClipboardData(markup, second), second);
  const DWORD written = os().GetClipboardSequenceNumber();
  EXPECT_NE(written, after_first);
  ASSERT_TRUE(os().CloseClipboard());
  EXPECT_DOCUMENTED(os().GetClipboardSequenceNumber() == written, "clipboard.close_moves_sequence");
  EXPECT_EQ(os().GetOpenClipboardWindow(), 0u);

  const DWORD closed = os().GetClipboardSequenceNumber();
  ASSERT_TRUE(os().OpenClipboard(0));
  const std::vector<UINT> listed = listed_formats();
  ASSERT_GE(listed.size(), 2u);
  EXPECT_EQ(listed[0], mine);
  EXPECT_EQ(listed[1], markup);
  HANDLE read = os().GetClipboardData(mine);
  EXPECT_EQ(read_block(read, 5), bytes_of("first"));
  ASSERT_TRUE(os().CloseClipboard());
  EXPECT_EQ(os().GetClipboardSequenceNumber(), closed);
}

// OpenClipboard: "If an application calls OpenClipboard with hwnd set to NULL, EmptyClipboard sets
// the clipboard owner to NULL; this causes SetClipboardData to fail." The block it refused stays
// the caller's to free.
TEST_F(ClipboardConformance, NoDataCanBeSetAfterAnEmptyWithoutAWindow) {
  ASSERT_TRUE(os().OpenClipboard(0));
  ASSERT_TRUE(os().EmptyClipboard());
  EXPECT_EQ(os().GetClipboardOwner(), 0u);
  HANDLE block = block_of(utf16_bytes(u"lost"));
  const HANDLE taken = os().SetClipboardData(kCF_UNICODETEXT, block);
  EXPECT_DOCUMENTED(taken == 0, "clipboard.set_data_without_owner");
  if (taken == 0) {
    EXPECT_EQ(os().GlobalFree(block), 0u);
  }
  ASSERT_TRUE(os().CloseClipboard());
}

// SetClipboardData with a null handle announces delayed rendering; GetClipboardData then has the
// owner render it (WM_RENDERFORMAT), which sets the data for good. GetClipboardSequenceNumber: "If
// clipboard rendering is delayed, the sequence number is not incremented until the changes are
// rendered."
TEST_F(ClipboardConformance, DelayedDataIsRenderedOnceOnReadAndOnlyThenMovesTheNumber) {
  const UINT format = os().RegisterClipboardFormatW(u"Ruva Conformance Delayed");
  ASSERT_NE(format, 0u);
  const DWORD before = os().GetClipboardSequenceNumber();
  auto owner = clipboard_rig::other_program_copies_delayed(format, bytes_of("rendered late"));
  const DWORD announced = os().GetClipboardSequenceNumber();
  EXPECT_EQ(owner->renders(), 0u);

  ASSERT_TRUE(os().OpenClipboard(window_));
  EXPECT_TRUE(os().IsClipboardFormatAvailable(format));
  HANDLE data = os().GetClipboardData(format);
  ASSERT_NE(data, 0u);
  EXPECT_EQ(read_block(data, 13), bytes_of("rendered late"));
  EXPECT_EQ(os().GetClipboardData(format), data);
  EXPECT_EQ(owner->renders(), 1u);
  ASSERT_TRUE(os().CloseClipboard());
  const DWORD rendered = os().GetClipboardSequenceNumber();

  // Emptying is the one change before the rendering.
  EXPECT_DOCUMENTED(announced == before + 1 && rendered != announced, "clipboard.delayed_render_moves_sequence");
}

// Synthesized Clipboard Formats: from CF_UNICODETEXT the system offers CF_TEXT, CF_OEMTEXT and
// CF_LOCALE; from CF_DIB it offers CF_BITMAP and CF_DIBV5. Readers see them listed and available,
// and get CF_TEXT converted from the text; the sequence number counts changes of the contents,
// which a derived format is not.
TEST_F(ClipboardConformance, TheSystemSynthesizesTextAndBitmapFormats) {
  clipboard_rig::other_program_copies({{kCF_UNICODETEXT, utf16_bytes(u"copied")}});
  const DWORD copied = os().GetClipboardSequenceNumber();
  ASSERT_TRUE(os().OpenClipboard(window_));
  std::vector<UINT> listed = listed_formats();
  for (UINT format : {kCF_TEXT, kCF_OEMTEXT, kCF_LOCALE}) {
    EXPECT_TRUE(os().IsClipboardFormatAvailable(format)) << format;
    EXPECT_NE(std::find(listed.begin(), listed.end(), format), listed.end()) << format;
  }
  HANDLE ansi = os().GetClipboardData(kCF_TEXT);
  EXPECT_EQ(read_block(ansi, 7), bytes_of(std::string_view("copied\0", 7)));
  ASSERT_TRUE(os().CloseClipboard());
  // Deriving a format changes nobody's content.
  EXPECT_DOCUMENTED(os().GetClipboardSequenceNumber() == copied, "clipboard.synthesis_moves_sequence");

  clipboard_rig::other_program_copies({{kCF_DIB, small_dib()}});
  ASSERT_TRUE(os().OpenClipboard(window_));
  listed = listed_formats();
  for (UINT format : {kCF_BITMAP, kCF_DIBV5}) {
    EXPECT_TRUE(os().IsClipboardFormatAvailable(format)) << format;
    EXPECT_NE(std::find(listed.begin(), listed.end(), format), listed.end()) << format;
  }
  HANDLE v5 = os().GetClipboardData(kCF_DIBV5);
  auto header = read_block(v5, 4);
  ASSERT_TRUE(header);
  EXPECT_EQ((*header)[0], 124);  // sizeof(BITMAPV5HEADER)
  ASSERT_TRUE(os().CloseClipboard());
}

// GetClipboardData hands back a bitmap handle (a GDI object) for CF_BITMAP and CF_DSPBITMAP, not
// global memory: GlobalLock refuses it, which is how the program's snapshot skips it.
TEST_F(ClipboardConformance, BitmapHandlesCannotBeLockedAsGlobalMemory) {
  for (UINT format : {kCF_BITMAP, kCF_DSPBITMAP}) {
    clipboard_rig::other_program_copies_bitmap(format);
    ASSERT_TRUE(os().OpenClipboard(window_));
    HANDLE bitmap = os().GetClipboardData(format);
    EXPECT_NE(bitmap, 0u) << format;
    if (bitmap) {
      EXPECT_EQ(os().GlobalLock(bitmap), nullptr) << format;
    }
    ASSERT_TRUE(os().CloseClipboard());
  }
}

// GlobalAlloc: GMEM_ZEROINIT "initializes memory contents to zero"; GlobalSize: "The size of a
// memory block may be larger than the size requested". GlobalUnlock answers zero with
// ERROR_SUCCESS once the lock count reaches zero; GlobalFree answers NULL on success.
TEST_F(ClipboardConformance, GlobalBlocksAreZeroedAndAtLeastTheSizeAsked) {
  HANDLE block = os().GlobalAlloc(win32::kGMEM_MOVEABLE | win32::kGMEM_ZEROINIT, 13);
  ASSERT_NE(block, 0u);
  EXPECT_GE(os().GlobalSize(block), 13u);
  auto content = read_block(block, 13);
  EXPECT_EQ(content, Bytes(13, 0));
  ASSERT_NE(os().GlobalLock(block), nullptr);
  os().SetLastError(win32::kERROR_INVALID_HANDLE);
  EXPECT_FALSE(os().GlobalUnlock(block));
  EXPECT_EQ(os().GetLastError(), win32::kERROR_SUCCESS);
  EXPECT_EQ(os().GlobalFree(block), 0u);

  // What the clipboard keeps reads back the same, however large its block turned out.
  write({{kCF_UNICODETEXT, utf16_bytes(u"odd")}});
  ASSERT_TRUE(os().OpenClipboard(window_));
  HANDLE kept = os().GetClipboardData(kCF_UNICODETEXT);
  EXPECT_GE(os().GlobalSize(kept), 8u);
  EXPECT_EQ(read_block(kept, 8), utf16_bytes(u"odd"));
  ASSERT_TRUE(os().CloseClipboard());
}

// OpenClipboard "fails if another window has the clipboard open"; the thread that has it open may
// open it again. RegisterClipboardFormat answers the existing format for a name already
// registered, matched without regard to case, in the range 0xC000 through 0xFFFF.
TEST_F(ClipboardConformance, OnlyTheOpeningThreadMayOpenAgainAndNamesIgnoreCase) {
  ASSERT_TRUE(os().OpenClipboard(window_));
  EXPECT_TRUE(os().OpenClipboard(window_));
  BOOL other_opened = win32::kTRUE;
  std::thread other([&] { other_opened = os().OpenClipboard(0); });
  other.join();
  EXPECT_FALSE(other_opened);
  ASSERT_TRUE(os().CloseClipboard());

  const UINT format = os().RegisterClipboardFormatW(u"Ruva Conformance Case");
  EXPECT_GE(format, 0xC000u);
  EXPECT_EQ(os().RegisterClipboardFormatW(u"RUVA conformance CASE"), format);
  EXPECT_NE(os().RegisterClipboardFormatW(u"Ruva Conformance Other"), format);
}

}  // namespace
}  // namespace ruva::conformance
