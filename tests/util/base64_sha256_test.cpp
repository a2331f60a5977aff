/*
 * Holds the Base64 codec, SHA-256, HMAC-SHA-256 and the constant-time comparison to fixed inputs.
 * The decoder is compared with literal results, while the encoder is judged through the decoder,
 * which must turn its output back into the same bytes. Digests and MACs are compared as lowercase
 * hex.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/base64.hpp"
#include "util/random.hpp"
#include "util/sha256.hpp"

using namespace ruva;

namespace {

// Folds both outcomes into one string, the decoded bytes or "error: " and the message, so a table
// needs one result column.
std::string decoded(std::string_view text) {
  auto bytes = util::base64_decode(text);
  if (!bytes) return "error: " + bytes.error();
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64, DecodingIsStrictAndNamesWhatIsWrong) {
  // In QR== the R is 17, binary 010001: its top two bits complete the byte and the low four must
  // be zero, as they are in Q, 16. The newline case has nine characters yet expects the symbol
  // message, so a bad symbol is reported ahead of a bad length.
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
  // The vector grows after the checks, so lengths 0 to 69 are tested, covering each remainder
  // modulo 3 and so each amount of padding.
  for (int n = 0; n < 70; ++n) {
    auto text = util::base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(util::base64_decode(text), bytes) << text;
    // The cast keeps the value modulo 256: 255, then 36, then 73.
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 255));
  }
}

TEST(Sha256, LowercaseHexOfKnownDigests) {
  EXPECT_EQ(util::sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(util::sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, HmacOfTheStandardCases) {
  struct Case {
    std::string key, message, mac;
  };
  for (const auto& [key, message, mac] : {
           Case{std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
           Case{"Jefe", "what do ya want for nothing?",
                "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
           // A key longer than a block is hashed first.
           Case{std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
                "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
           Case{"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
       })
    EXPECT_EQ(util::to_hex(util::hmac_sha256(key, message)), mac) << message;
}

// The unequal pairs differ in the last byte, in the first, and in length alone, where one text is
// a prefix of the other.
TEST(Sha256, ConstantTimeEqualityComparesLengthAndEveryByte) {
  EXPECT_TRUE(util::equal_in_constant_time("abc", "abc"));
  EXPECT_TRUE(util::equal_in_constant_time("", ""));
  EXPECT_FALSE(util::equal_in_constant_time("abc", "abd"));
  EXPECT_FALSE(util::equal_in_constant_time("abc", "Abc"));
  EXPECT_FALSE(util::equal_in_constant_time("abc", "ab"));
}

}  // namespace
