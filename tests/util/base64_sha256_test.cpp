#include <gtest/gtest.h>

#include <string>

#include "util/base64.hpp"
#include "util/sha256.hpp"

using namespace ruva;

namespace {

std::string decoded(std::string_view text) {
  auto bytes = util::base64_decode(text);
  if (!bytes) return "error: " + bytes.error();
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, DecodingIsStrictAndNamesWhatIsWrong) {
  struct Case {
    const char* text;
    std::string result;
  } cases[] = {
      {"", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJDRA==", "ABCD"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QQ", "error: Invalid Base64 length."},
      {"QUI", "error: Invalid Base64 length."},
      {"QQ=", "error: Invalid Base64 length."},
      {"QUJD\nRA==", "error: Invalid Base64 symbol 10 at offset 4."},
      {"QUJD RA=", "error: Invalid Base64 symbol 32 at offset 4."},
      {"QU-D", "error: Invalid Base64 symbol 45 at offset 2."},
      {"QR==", "error: Invalid last Base64 symbol at offset 1."},
      {"QUJ=", "error: Invalid last Base64 symbol at offset 2."},
      {"Q===", "error: Invalid Base64 padding."},
      {"====", "error: Invalid Base64 padding."},
      {"QQ==QUJD", "error: Invalid Base64 padding."},
      {"Q=Q=", "error: Invalid Base64 padding."},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.result) << c.text;
}

TEST(Base64, EveryLengthRoundTrips) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 70; ++n) {
    auto text = util::base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(util::base64_decode(text), bytes) << text;
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 255));
  }
}

TEST(Sha256, LowercaseHexOfKnownDigests) {
  EXPECT_EQ(util::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(util::sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
