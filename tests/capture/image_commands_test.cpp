/*
 * Drives the two image decoding commands through a running fake app and checks their replies as
 * text, down to the exact wording of refusals. One command takes raw bytes with the edge limit in
 * a header, the other a file path that must first be released under a read ticket. The fixture
 * puts one shared state into the app, so a ticket issued directly by a test is the one the command
 * later looks up. Releasing therefore comes before decoding, and a path can be spent only once.
 * Input images are generated in memory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "capture/image/image.hpp"
#include "capture/image_commands.hpp"
#include "capture/image_fixtures.hpp"
#include "capture/read_tickets.hpp"
#include "core/app_state.hpp"
#include "fw/fake_app.hpp"
#include "system/temp_folder.hpp"
#include "util/base64.hpp"
#include "util/file.hpp"
#include "util/os_error.hpp"
#include "util/sha256.hpp"
#include "util/wtf8.hpp"

using namespace ruva;

namespace {

namespace fixtures = testing_support::images;
using fixtures::Bytes;
using testing_support::TempFolder;

// Flattens the reply variant so that one string comparison covers success and failure. The prefix
// keeps a rejection from being mistaken for a JSON answer.
std::string reply_text(const fw::InvokeReply& reply) {
  if (auto* text = std::get_if<fw::Rejection>(&reply)) return "rejected: " + text->text;
  if (auto* json = std::get_if<std::string>(&reply)) return *json;
  return "<raw>";
}

const std::string kImageOverlayRefused = "rejected: Fenster-Gate: overlay-1 darf diesen Command nicht aufrufen (AppOnly)";
const std::string kDenied =
    "rejected: Lesen verweigert: Pfad ist nicht durch ein natives Ereignis freigegeben (Ticket fehlt, abgelaufen "
    "oder bereits verbraucht).";

// The edge is an unsigned 32-bit number: 4294967295 still parses, while 4294967296 falls back to
// 1568, as does anything with blanks, a minus sign or stray bytes. Zero and 100 come back
// unclamped.
TEST(MaxEdgeHeader, DecimalWithAnOptionalPlusOtherwiseTheDefault) {
  const std::pair<std::optional<std::string>, std::uint32_t> cases[] = {
      {"100", 100},   // clamped to 256 later, by the normalisation
      {"99999", 99999},
      {"+800", 800},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"abc", 1568},
      {"-5", 1568},
      {" 800", 1568},
      {"800 ", 1568},
      {"", 1568},
      {"+", 1568},
      {"++8", 1568},
      {std::nullopt, 1568},
      {"4294967296", 1568},
      {"99999999999999999999999", 1568},
      {"8\t00", 1568},
      {std::string("80\x80"), 1568},
      {std::string("8\0", 2), 1568},
  };
  // An absent header and an empty one are separate inputs, hence the optional, though both give
  // the default.
  for (const auto& [value, edge] : cases)
    EXPECT_EQ(capture::max_edge_from_header(value ? std::optional<std::string_view>(*value) : std::nullopt), edge)
        << (value ? *value : "<absent>");
}

// GoogleTest builds a new fixture object for every test, so folder, tickets and app are not shared
// between tests.
class ImageCommands : public testing::Test {
 protected:
  TempFolder folder;
  // Held here as well as by the app, because release() writes tickets straight into it without
  // going through a command.
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  // The handler captures the table by copy, since the local variable is gone once this setup
  // lambda returns.
  testing_support::RunningApp running{[](fw::Builder& builder) {
    auto table = core::CommandTable::from_contract();
    capture::register_image_commands(*table);
    builder.invoke_handler([table](fw::App& app, fw::Invocation& call) { return table->handle(app, call); });
  }};

  // Runs before the test body, so the state is in place before the first command asks for it.
  void SetUp() override { running.app().manage(state); }

  // Sends the body as a raw payload rather than JSON and blocks until the reply is there. The
  // label is the calling window, which is what the gate judges.
  fw::InvokeReply decode_bytes(const Bytes& body, std::map<std::string, std::string> headers = {},
                               const std::string& label = "chat-1") {
    return running.app().invoke_as(label, "decode_image_bytes", fw::RawPayload{body, std::move(headers)}).get();
  }
  // The width of the image a JSON answer carries.
  static std::uint32_t width_of(const std::string& json) {
    const auto bytes = util::base64_decode(nlohmann::json::parse(json)["base64"].get<std::string>()).value();
    return capture::image::probe_header(bytes).value().width;
  }

  // Issues one ticket for the whole list; the paths in it are then spent one by one.
  std::string release(const std::vector<std::string>& paths) {
    return capture::create_read_ticket(state->read_tickets, paths).value();
  }
  // The limits are JSON values and not integers, so that a test can send 1568.5 or -1 and reach
  // the command's argument parsing.
  fw::InvokeReply decode_ticketed(const std::string& ticket, const std::string& path, nlohmann::json max_edge,
                                  nlohmann::json max_bytes, const std::string& label = "chat-1") {
    return running.call(
        label, "decode_image_ticketed",
        nlohmann::json{{"ticket", ticket}, {"path", path}, {"maxEdge", max_edge}, {"maxBytes", max_bytes}}.dump());
  }
  std::string write(const std::string& name, const Bytes& bytes) {
    const auto path = (folder / name).string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

TEST_F(ImageCommands, DecodeImageBytesAnswersTheNormalisedImageAsClipboardImage) {
  const Bytes png = fixtures::png(600, 300, capture::image::ColorType::Rgb);
  const auto reply = reply_text(decode_bytes(png, {{"x-max-edge", "+300"}}));
  // Ordered JSON keeps the members as they were sent; the plain type sorts its keys and would hide
  // a changed order.
  const auto json = nlohmann::ordered_json::parse(reply);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "mime", "base64", "size"}));
  EXPECT_EQ(json["name"], "clipboard-image");
  EXPECT_EQ(json["mime"], "image/jpeg");
  // The size is that of the bytes sent in, not of the re-encoded JPEG.
  EXPECT_EQ(json["size"], png.size());
  EXPECT_EQ(width_of(reply), 300u);

  // The header's edge, through the clamp: 100 → 256, absent or unreadable → 1568; names in any case.
  const Bytes wide = fixtures::png(2000, 1000, capture::image::ColorType::Rgb);
  EXPECT_EQ(width_of(reply_text(decode_bytes(wide, {{"x-max-edge", "100"}}))), 256u);
  EXPECT_EQ(width_of(reply_text(decode_bytes(wide, {{"X-Max-Edge", "0"}}))), 256u);
  EXPECT_EQ(width_of(reply_text(decode_bytes(wide, {}))), 1568u);
  EXPECT_EQ(width_of(reply_text(decode_bytes(wide, {{"x-max-edge", "abc"}}))), 1568u);
  // A limit above the image's own 2000 pixels leaves the width as it is; nothing is enlarged.
  EXPECT_EQ(width_of(reply_text(decode_bytes(wide, {{"x-max-edge", "99999"}}))), 2000u);
}

TEST_F(ImageCommands, DecodeImageBytesChecksGateThenBodyThenSize) {
  // The gate first, whatever the body.
  EXPECT_EQ(reply_text(running.call("overlay-1", "decode_image_bytes", "{}")), kImageOverlayRefused);
  // One byte over 64 MiB (67,108,864), yet the answer is the gate's and not the size check's.
  EXPECT_EQ(reply_text(decode_bytes(Bytes(67'108'865, 0), {}, "overlay-1")), kImageOverlayRefused);
  EXPECT_EQ(reply_text(running.call("chat-1", "decode_image_bytes", R"({"bytes":[1,2]})")),
            "rejected: Raw byte body required.");
  EXPECT_EQ(reply_text(decode_bytes(Bytes(67'108'865, 0))), "rejected: Image input is too large.");
  // At the limit the body is taken, and then is no image.
  EXPECT_EQ(reply_text(decode_bytes(Bytes(67'108'864, 0))), "rejected: The image format could not be recognised.");
  EXPECT_EQ(reply_text(decode_bytes(fixtures::gif())), "rejected: The image format GIF is not supported.");
  EXPECT_EQ(reply_text(decode_bytes(fixtures::webp())), "rejected: The image format WebP is not supported.");
  // The header claims 25 million pixels over a few bytes of data, and the refusal names the
  // dimensions, not the missing data.
  EXPECT_EQ(reply_text(decode_bytes(fixtures::png_header_only(5000, 5000, 8, 2))),
            "rejected: Image dimensions exceed the decode limit.");
}

TEST_F(ImageCommands, DecodeImageTicketedAnswersOkWithTheFilesLengthAndDigest) {
  // With an alpha channel the answer is a PNG, where the RGB image above became a JPEG. At 40
  // pixels it is below the edge of 256 and keeps its width.
  const Bytes png = fixtures::png(40, 30, capture::image::ColorType::Rgba);
  // A backslash separates the name too: on Linux it is part of the file's name, on Windows the
  // folder's separator.
  std::filesystem::create_directory(folder / "dir");
  const auto path = write("dir\\shot.png", png);
  const auto reply = reply_text(decode_ticketed(release({path}), path, 256, 1'000'000));
  auto json = nlohmann::ordered_json::parse(reply);
  const std::string base64 = json["base64"];
  // The encoded image is replaced by a placeholder so that the rest, member order included, can be
  // compared as one string.
  json["base64"] = "…";
  EXPECT_EQ(json.dump(), R"({"status":"ok","name":"shot.png","mime":"image/png","base64":"…","size":)" +
                             std::to_string(png.size()) + R"(,"contentSha256":")" + util::sha256(png) + R"("})");
  EXPECT_EQ(capture::image::probe_header(util::base64_decode(base64).value()).value().width, 40u);
}

// A name with a lone surrogate (Windows allows them) reaches the page as well-formed text; the page
// sends that text back and the image is read by the name the ticket kept.
TEST_F(ImageCommands, DecodeImageTicketedReadsANameWithALoneSurrogateByTheNameTheTicketKept) {
  const Bytes png = fixtures::png(8, 6, capture::image::ColorType::Rgb);
  // The three bytes ED A0 BD are the surrogate U+D83D written in the UTF-8 pattern, which strict
  // UTF-8 forbids.
  const std::string native = util::path_to_utf8(folder.path()) +
                             static_cast<char>(std::filesystem::path::preferred_separator) + "shot\xED\xA0\xBD.png";
  std::ofstream(util::path_from_utf8(native), std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  const auto ticket = release({native});
  const auto reply = reply_text(decode_ticketed(ticket, util::path_text_shown(native), 256, 1'000'000));
  // Wine keeps names as UTF-8 on its Unix file system and makes no such file: the read is refused in words.
  if (std::error_code ec; !std::filesystem::exists(util::path_from_utf8(native), ec)) {
    EXPECT_EQ(reply, "rejected: " + util::os_error_text(std::error_code(2, std::system_category())));
    return;
  }
  const auto json = nlohmann::json::parse(reply);
  EXPECT_EQ(json["status"], "ok") << reply;
  EXPECT_EQ(json["name"], "shot\uFFFD.png");
  EXPECT_EQ(json["contentSha256"], util::sha256(png));
}

TEST_F(ImageCommands, DecodeImageTicketedTooLargeAndUnreadableShapes) {
  const Bytes png = fixtures::png(40, 30, capture::image::ColorType::Rgb);
  const auto path = write("a.png", png);
  const auto gif = write("anim.gif", fixtures::gif());
  // Signature and IHDR take 33 bytes, so the header survives the cut at 60 and the image data does
  // not. The content is PNG despite the file's extension.
  const auto cut = write("cut.jpg", Bytes(png.begin(), png.begin() + 60));
  const auto ticket = release({path, gif, cut});

  // maxBytes 0: too large, with the file's length, without reading; the path is spent.
  EXPECT_EQ(reply_text(decode_ticketed(ticket, path, 1568, 0)),
            R"({"status":"too_large","name":"a.png","size":)" + std::to_string(png.size()) + "}");
  EXPECT_EQ(reply_text(decode_ticketed(ticket, path, 1568, 1'000'000)), kDenied);

  // The same ticket still opens its other paths after the first one is spent. An undecodable file
  // is a normal answer with a status, not a rejection.
  EXPECT_EQ(reply_text(decode_ticketed(ticket, gif, 1568, 1'000'000)), R"({"status":"unreadable","name":"anim.gif"})");
  // A fractional edge passes the argument parsing; the reply is about the image.
  EXPECT_EQ(reply_text(decode_ticketed(ticket, cut, 1568.5, 1'000'000)), R"({"status":"unreadable","name":"cut.jpg"})");
}

TEST_F(ImageCommands, DecodeImageTicketedRejectsDeniedTicketsMissingFilesAndOtherWindows) {
  const auto path = write("a.png", fixtures::png(4, 4, capture::image::ColorType::Rgb));
  const auto missing = (folder / "gone.png").string();
  const auto ticket = release({path, missing});
  EXPECT_EQ(reply_text(decode_ticketed("0123", path, 1568, 100)), kDenied);
  EXPECT_EQ(reply_text(decode_ticketed(ticket, path, 1568, 100, "overlay-1")), kImageOverlayRefused);
  // The system's own words for a missing file: errno 2 on Linux, ERROR_FILE_NOT_FOUND (2) on Windows.
  EXPECT_EQ(reply_text(decode_ticketed(ticket, missing, 1568, 100)),
            "rejected: " + util::os_error_text(std::error_code(2, std::system_category())));
  // A failed read spends the path too, so the second attempt is denied instead of reporting the
  // missing file again.
  EXPECT_EQ(reply_text(decode_ticketed(ticket, missing, 1568, 100)), kDenied);
  // A refusal by the gate did not spend the path.
  EXPECT_NE(reply_text(decode_ticketed(ticket, path, 1568, 1000)).find(R"("status":"ok")"), std::string::npos);
  // The path was spent by the call before, so a denial would show here if the ticket were checked
  // first. The arguments are parsed earlier.
  EXPECT_EQ(reply_text(decode_ticketed(ticket, path, 1568, -1)),
            "rejected: invalid args `maxBytes` for command `decode_image_ticketed`: invalid value: integer `-1`, "
            "expected u64");
}

}  // namespace
