// The system screenshot's key chord on SimWin's input pipeline, and the clipboard wait on a clock
// that moves to each of its polls, with the system's screenshot tool and other programs copying.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <future>
#include <string>

#include "capture/image/clipboard_image.hpp"
#include "capture/image/image.hpp"
#include "capture/screen_desktop.hpp"
#include "capture/screenshot_desktop.hpp"
#include "capture/screenshot_fixtures.hpp"
#include "capture/system_screenshot_keys.hpp"

using namespace ruva;
using namespace std::chrono_literals;
using testing_support::ScreenshotDesktop;
namespace shots = testing_support::screenshots;
namespace sim = win32::sim;

namespace {


// Turns a virtual-key code from the input log into the short names the expected event strings use.
// Left and right Alt and Ctrl get different names, so a release sent for the wrong side shows up
// as a mismatch.
std::string key_name(win32::WORD vk) {
  switch (vk) {
    case win32::kVK_LSHIFT: return "Shift";
    case win32::kVK_LMENU: return "LAlt";
    case win32::kVK_RMENU: return "RAlt";
    case win32::kVK_LCONTROL: return "LCtrl";
    case win32::kVK_RCONTROL: return "RCtrl";
    case win32::kVK_LWIN: return "Win";
    case 0xE8: return "Guard";  // the menu guard
    // The virtual-key codes of letters equal their upper-case ASCII codes, so 0x53 becomes "S".
    // Any other key a test wants to read by name needs a case of its own above.
    default: return std::string(1, static_cast<char>(vk));
  }
}

// The program's key events since `from`, as "Shift down", "LAlt up", ...
std::string events_since(const sim::SimWin& os, std::size_t from) {
  // `from` is an index into the whole log. Events that are not injected are skipped, so keys
  // pressed through user_key_down do not mix with what the program sent.
  std::string out;
  const auto log = os.input_log();
  for (std::size_t i = from; i < log.size(); ++i)
    if (log[i].injected) out += (out.empty() ? "" : ", ") + key_name(log[i].vk) + (log[i].up ? " up" : " down");
  return out;
}

std::vector<win32::WORD> pressed(std::initializer_list<win32::WORD> keys) { return keys; }

// A fresh desktop on which the user already holds the given keys. The constructor waits until
// those presses are processed before it takes log_start; taken earlier, the index could fall in
// front of some of them.
struct UserHolds {
  ScreenshotDesktop desktop;
  std::size_t log_start = 0;
  explicit UserHolds(std::initializer_list<win32::WORD> keys) {
    for (auto vk : keys) desktop.os.user_key_down(vk);
    desktop.os.wait_input_idle();
    log_start = desktop.os.input_log().size();
  }
  // The chord on a thread of its own, the clock moving for any wait; the desktop has taken every key
  // it sent when this returns.
  util::Result<win32::DWORD> send_keys() {
    auto done = std::async(std::launch::async, capture::send_system_screenshot_keys);
    auto sent = desktop.clock.run(done);
    // The callers look at the keys still down and at the tool's starts right after this. Without
    // the wait they could look before the desktop had worked through the sent events.
    desktop.os.wait_input_idle();
    return sent;
  }
};

// Each case runs on its own desktop and compares the full event sequence. With nothing held the
// chord is 6 events; held Alt and Ctrl add the guard's down and up and one release each, which
// makes 10. A held Shift adds nothing.
TEST(SystemScreenshotKeys, TheChordReleasesHeldAltAndCtrlButNotShiftAndStartsTheTool) {
  struct Case {
    const char* name;
    // The array behind this list lives as long as `cases`, which covers the loop. A Case copied
    // out to something that lives longer would be left with a dangling list.
    std::initializer_list<win32::WORD> held;
    std::string events;
  };
  const Case cases[] = {
      {"nothing held", {}, "Shift down, Win down, S down, S up, Win up, Shift up"},
      {"Alt and Ctrl from the shortcut",
       {win32::kVK_MENU, win32::kVK_CONTROL},
       "Shift down, Guard down, Guard up, LAlt up, LCtrl up, Win down, S down, S up, Win up, Shift up"},
      {"the right-hand ones", {win32::kVK_RMENU, win32::kVK_RCONTROL},
       "Shift down, Guard down, Guard up, RAlt up, RCtrl up, Win down, S down, S up, Win up, Shift up"},
      {"Shift", {win32::kVK_SHIFT}, "Shift down, Win down, S down, S up, Win up, Shift up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserHolds user(c.held);
    auto& os = user.desktop.os;
    // Read before the keys go out, because the chord has to return the number from before it. A
    // copy made straight after the keys then still differs from that number and counts as a
    // change.
    const win32::DWORD before = os.GetClipboardSequenceNumber();
    auto sequence = user.send_keys();
    ASSERT_TRUE(sequence) << sequence.error();
    EXPECT_EQ(*sequence, before);
    EXPECT_EQ(events_since(os, user.log_start), c.events);
    // The simulated user does not let go of anything here. The list is empty because the chord's
    // own key-ups also release the held Alt and Ctrl, and its last Shift up releases a held Shift.
    EXPECT_TRUE(os.keys_down().empty());
    EXPECT_EQ(os.screenshot_tool_starts().size(), 1u);  // the shell got Windows+Shift+S
    // S goes down and up between Win down and Win up, so Windows does not see a lone tap of the
    // Windows key, which would open the Start menu.
    EXPECT_EQ(os.start_menu_openings(), 0u);
  }
}

TEST(SystemScreenshotKeys, AFailureAtEachEventGivesItsTextAndLeavesNoKeyOfOursDown) {
  // The user holds LAlt and LCtrl: the chord is one call of ten events, in order Shift down, the menu
  // guard down and up, LAlt up, LCtrl up, Win down, S down, S up, Win up, Shift up. The call inserts
  // those before the failing one. Keys the user still holds afterwards stay down.
  struct Case {
    // Also the zero-based position of the event that fails. With 4, Shift down, both guard events
    // and LAlt up went in and LCtrl up did not, so the text names LCtrl and only LCtrl stays down.
    unsigned inserted;
    std::string text;
    // Compared element by element with keys_down(), so the order counts: LCtrl stands before LAlt
    // although the user pressed Alt first. From 5 inserted events on it is empty, which means that
    // Shift, Win and S, as far as they were pressed, were let go again after the failure.
    std::vector<win32::WORD> still_down;
    // True from 7 inserted events on, because the seventh is S down with Shift and Win already
    // held and Alt and Ctrl released. What fails after that no longer stops the tool.
    bool tool_starts;
  };
  const Case cases[] = {
      {0, "Shift key-down", pressed({win32::kVK_LCONTROL, win32::kVK_LMENU}), false},
      {1, "Menu guard key-down", pressed({win32::kVK_LCONTROL, win32::kVK_LMENU}), false},
      {3, "LAlt key-up", pressed({win32::kVK_LCONTROL, win32::kVK_LMENU}), false},
      {4, "LCtrl key-up", pressed({win32::kVK_LCONTROL}), false},
      {5, "LWin key-down", {}, false},
      {6, "S key-down", {}, false},
      {7, "S key-up", {}, true},
      {8, "LWin key-up", {}, true},
      {9, "Shift key-up", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} events inserted", c.inserted));
    UserHolds user({win32::kVK_MENU, win32::kVK_CONTROL});
    auto& os = user.desktop.os;
    os.faults().fail(sim::Op::SendInput, {.code = 5, .accepted = c.inserted});
    auto sequence = user.send_keys();
    ASSERT_FALSE(sequence);
    EXPECT_EQ(sequence.error(), fmt::format("{} failed: SendInput sent {} of 10 input events: "
                                            "OSError(5): Access is denied.", c.text, c.inserted));
    EXPECT_EQ(os.keys_down(), c.still_down);
    // With Alt or Ctrl still down, Windows+Shift+S is another chord and the shell leaves it alone.
    EXPECT_EQ(os.screenshot_tool_starts().size(), c.tool_starts ? 1u : 0u);
  }
}

// ---- the clipboard wait ----

using Bytes = std::vector<std::uint8_t>;

// Compares pixels after a PNG round trip.
void expect_pixels(const std::optional<Bytes>& png, const shots::image::Image& expected) {
  // A failed ASSERT leaves only this helper, and the calling test goes on. The size check has to
  // come before the comparison below, since std::equal with three iterators reads as many expected
  // bytes as the decoded image has.
  ASSERT_TRUE(png) << "no image";
  auto image = testing_support::decode_png(*png);
  ASSERT_EQ(image.color, shots::image::ColorType::Rgba);
  ASSERT_EQ(image.size(), expected.size());
  EXPECT_TRUE(std::equal(image.pixels.bytes().begin(), image.pixels.bytes().end(), expected.pixels.bytes().begin()));
}

struct WaitCase {
  const char* name;
  // Sets the desktop up after the start number was read: the tool's script, a copy, a hold.
  std::function<void(ScreenshotDesktop&)> arrange;
  // Points at a picture owned by the test, which has to outlive run_wait_cases.
  const shots::image::Image* expected;  // null: the wait gives nothing
  ScreenshotDesktop::Duration took;
};

// Runs each case on a new desktop and checks both the result and the virtual time it took. A wait
// that ends without an image is a success holding an empty optional, so an error fails the case
// even where no image is expected. A failed ASSERT here also skips the cases after it.
void run_wait_cases(const std::vector<WaitCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenshotDesktop desktop;
    // Read before arrange, so that a copy arrange makes at once already counts as a change when
    // the wait begins.
    const win32::DWORD start = desktop.os.GetClipboardSequenceNumber();
    c.arrange(desktop);
    auto waited = desktop.wait_from(start);
    ASSERT_TRUE(waited.png) << waited.png.error();
    if (c.expected)
      expect_pixels(*waited.png, *c.expected);
    else
      EXPECT_FALSE(*waited.png);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(waited.took),
              std::chrono::duration_cast<std::chrono::milliseconds>(c.took));
  }
}

// The tool, started as the shell starts it, copying `items` `after` its start and then closing.
void tool_copies(ScreenshotDesktop& d, std::vector<sim::ClipboardItem> items, ScreenshotDesktop::Duration after) {
  // Empty `items` still make one copy entry, but one without any format in it. The tool closes at
  // the moment of the copy.
  d.os.script_screenshot_tool({.copies = {{after, std::move(items)}}, .closes_after = after});
  // ShellExecuteW reports success with a value above 32; lower values are error codes.
  ASSERT_GT(d.os.ShellExecuteW(0, u"open", std::u16string(sim::apps::kScreenshotToolUri), u"", u"", 1), 32);
}

// Where an image is expected, the wait must end at the very moment of the copy. Where none can be
// read it runs to its 60 s deadline. Bitmaps of 24 bits carry no alpha, so those cases expect
// `solid`, the opaque form of the picture.
TEST(ClipboardScreenshotWait, TheToolsImageArrivesInEveryFormItMayTake) {
  const auto pic = shots::picture(5, 3);
  const auto solid = shots::opaque(pic);
  const auto other = shots::picture(2, 2);
  run_wait_cases({
      {"PNG after 3 s", [&](auto& d) { tool_copies(d, {d.png_item(shots::png_of(pic))}, 3s); }, &pic, 3s},
      {"CF_DIBV5 of 32 bits, BI_RGB with the alpha mask: alpha kept",
       [&](auto& d) { tool_copies(d, {{win32::kCF_DIBV5, shots::dibv5_rgb_alpha_mask(pic)}}, 1s); }, &pic, 1s},
      {"CF_DIBV5 with BI_BITFIELDS", [&](auto& d) { tool_copies(d, {{win32::kCF_DIBV5, shots::dibv5_bitfields(pic)}}, 1s); },
       &pic, 1s},
      {"CF_DIBV5 of 24 bits bottom-up: the right way up",
       [&](auto& d) { tool_copies(d, {{win32::kCF_DIBV5, shots::dibv5_24(pic, false)}}, 1s); }, &solid, 1s},
      {"CF_DIBV5 of 24 bits top-down",
       [&](auto& d) { tool_copies(d, {{win32::kCF_DIBV5, shots::dibv5_24(pic, true)}}, 1s); }, &solid, 1s},
      {"both: PNG is preferred",
       [&](auto& d) {
         // The bitmap is listed first and shows a different picture of 2 by 2 pixels, so taking
         // the first format, or the bitmap, would fail the size check.
         tool_copies(d, {{win32::kCF_DIBV5, shots::dibv5_bitfields(other)}, d.png_item(shots::png_of(pic))}, 1s);
       },
       &pic, 1s},
      {"CF_DIB only, read through the synthesized CF_DIBV5",
       [&](auto& d) {
         // Windows offers CF_DIBV5 by itself when a program has put only CF_DIB on the clipboard;
         // the simulation does so once this is switched on. The next case switches it off, and the
         // same copy gives nothing.
         d.os.synthesize_clipboard_formats();
         tool_copies(d, {{win32::kCF_DIB, shots::dib_info_24(pic)}}, 1s);
       },
       &solid, 1s},
      {"CF_DIB only without synthesis: no image",
       [&](auto& d) {
         d.os.synthesize_clipboard_formats(false);
         tool_copies(d, {{win32::kCF_DIB, shots::dib_info_24(pic)}}, 1s);
       },
       nullptr, 60s},
  });
}

// The usual screenshot bitmap (32 bits, the standard masks) takes a quick path of its own: it
// reads exactly as the general bitmap reader reads the same bitmap as a file.
TEST(ClipboardScreenshotWait, TheUsualBitmapReadsAsTheBitmapReaderReadsIt) {
  auto transparent = shots::picture(7, 5);
  // Clears each pixel's alpha byte and keeps its colours. 7 by 5 pixels are 140 bytes, so the loop
  // visits offsets 3, 7 and so on up to 139.
  for (std::size_t i = 3; i < transparent.pixels.size(); i += 4) transparent.pixels.data()[i] = 0;
  const auto pic = shots::picture(7, 5);
  struct Case {
    const char* name;
    shots::Bytes dib;
  };
  const Case cases[] = {
      {"bottom-up, BI_BITFIELDS", shots::dibv5_bitfields(pic)},
      {"BI_RGB with the alpha mask", shots::dibv5_rgb_alpha_mask(pic)},
      {"top-down", shots::dib(pic, {.compression = 3, .top_down = true, .red_mask = 0x00FF0000,
                                     .green_mask = 0x0000FF00, .blue_mask = 0x000000FF, .alpha_mask = 0xFF000000})},
      {"alpha zero everywhere: the explicit mask keeps it", shots::dibv5_bitfields(transparent)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the 14-byte BMP file header in front of the clipboard bitmap, which has none, so that
    // the general reader accepts it. The file size goes to offset 2 and the start of the pixels to
    // offset 10: 14 + 124 for the V5 header is 138. With 140 bytes of pixels the file has 278
    // bytes. The fields not written stay zero.
    shots::Bytes file = {'B', 'M'};
    file.resize(14);
    shots::put_le32(file, 2, static_cast<std::uint32_t>(14 + c.dib.size()));
    shots::put_le32(file, 10, 14 + 124);
    file.insert(file.end(), c.dib.begin(), c.dib.end());
    auto general = capture::image::decode(file, {});
    ASSERT_TRUE(general) << general.error();
    auto expected = capture::image::to_rgba8(std::move(*general));
    ASSERT_TRUE(expected) << expected.error();
    auto quick = capture::image::decode_clipboard_dibv5(c.dib);
    ASSERT_TRUE(quick) << quick.error();
    EXPECT_EQ(quick->width, 7u);
    EXPECT_EQ(quick->height, 5u);
    // Has to stop the test on a difference, because the comparison below takes its length from the
    // quick result alone.
    ASSERT_EQ(quick->pixels.size(), expected->pixels.size());
    EXPECT_TRUE(std::equal(quick->pixels.bytes().begin(), quick->pixels.bytes().end(), expected->pixels.bytes().begin()));
  }
}

TEST(ClipboardScreenshotWait, TheWaitOutlastsOtherCopiesAndBusyClipboardsButNotItsDeadline) {
  const auto pic = shots::picture(4, 4);
  // "hi" in UTF-16 little-endian with its terminating zero, as CF_UNICODETEXT holds it.
  const Bytes text = {'h', 0, 'i', 0, 0, 0};
  run_wait_cases({
      {"text at 1 s, the screenshot at 20 s",
       [&](auto& d) {
         // The text changes the sequence number without bringing an image. The wait has to carry
         // on from there and still notice the second change at 20 s.
         d.os.script_screenshot_tool({.copies = {{1s, {{win32::kCF_UNICODETEXT, text}}}, {20s, {d.png_item(shots::png_of(pic))}}},
                                      .closes_after = 20s});
         (void)d.os.ShellExecuteW(0, u"open", std::u16string(sim::apps::kScreenshotToolUri), u"", u"", 1);
       },
       &pic, 20s},
      {"the user cancels", [](auto& d) { tool_copies(d, {}, 2s); }, nullptr, 60s},
      {"the tool never finishes",
       [](auto& d) { (void)d.os.ShellExecuteW(0, u"open", std::u16string(sim::apps::kScreenshotToolUri), u"", u"", 1); },
       nullptr, 60s},
      {"a corrupt PNG, with a good bitmap beside it",
       [&](auto& d) { tool_copies(d, {d.png_item(shots::corrupt_png()), {win32::kCF_DIBV5, shots::dibv5_bitfields(pic)}}, 1s); },
       nullptr, 60s},
      {"no sequence number: never a change",
       [&](auto& d) {
         // Set after the start number was read, and it lasts for the whole wait. The image does
         // reach the clipboard at 1 s, but without a number to compare the wait does not look at
         // it.
         d.os.faults().fail(sim::Op::GetClipboardSequenceNumber, {.times = sim::until_cleared, .code = 5});
         tool_copies(d, {d.png_item(shots::png_of(pic))}, 1s);
       },
       nullptr, 60s},
      // Every poll opens up to 6 times, 5 ms apart.
      {"held for 5 openings: the first poll's sixth opening reads",
       [&](auto& d) {
         // Copied before the hold, so the refused openings are left for the wait itself. The first
         // poll comes at 50 ms, and five refusals with 5 ms after each bring the sixth opening to
         // 75 ms.
         d.user_copies({d.png_item(shots::png_of(pic))});
         d.hold.emplace(d.os.faults().hold(sim::Op::OpenClipboard, 5));
       },
       &pic, 75ms},
      {"held for 5 polls: the sixth poll reads",
       [&](auto& d) {
         d.user_copies({d.png_item(shots::png_of(pic))});
         // 30 refused openings use up five whole polls. Each takes 50 ms of sleep and five pauses
         // of 5 ms between its six openings, so 75 ms; the sixth poll comes 50 ms after those 375
         // ms, at 425 ms.
         d.hold.emplace(d.os.faults().hold(sim::Op::OpenClipboard, 5 * 6));
       },
       &pic, 5 * 75ms + 50ms},
  });
}

// Three calls share one desktop: an image, a cancelled tool and a chord that cannot be sent. The
// first two run on their own threads, so that this one can move the clock they wait on.
TEST(ClipboardScreenshotWait, TheOneCallScreenshotSendsTheKeysAndWaits) {
  ScreenshotDesktop desktop;
  const auto pic = shots::picture(6, 2);
  desktop.os.script_screenshot_tool({.copies = {{3s, {desktop.png_item(shots::png_of(pic))}}}, .closes_after = 3s});
  auto done = std::async(std::launch::async, [] { return capture::take_system_screenshot_png(core::ScreenshotMethod::Auto); });
  auto shot = desktop.clock.run(done);
  ASSERT_TRUE(shot) << shot.error();
  auto* image = std::get_if<capture::ScreenshotImage>(&*shot);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->mime, "image/png");
  EXPECT_EQ(image->width, 6u);
  EXPECT_EQ(image->height, 2u);
  expect_pixels(image->png, pic);

  // The tool started by the keys, cancelled: no image.
  desktop.os.script_screenshot_tool({.closes_after = 1s});
  auto cancelled = std::async(std::launch::async, [] { return capture::take_system_screenshot_png(core::ScreenshotMethod::System); });
  auto none = desktop.clock.run(cancelled);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(std::holds_alternative<capture::ScreenshotNoImage>(*none));
  // Counts both calls so far, which shows that Auto and System each started the tool through the
  // keys.
  EXPECT_EQ(desktop.os.screenshot_tool_starts().size(), 2u);

  desktop.os.faults().fail(sim::Op::SendInput, {.code = 5});
  // Called directly on the test's thread, as the failed chord returns before any wait that would
  // need the clock moved. No modifier is held, so the text counts 6 events and not 10.
  EXPECT_EQ(capture::take_system_screenshot_png(core::ScreenshotMethod::Auto).error(),
            "Shift key-down failed: SendInput sent 0 of 6 input events: OSError(5): Access is denied.");
}

}  // namespace
