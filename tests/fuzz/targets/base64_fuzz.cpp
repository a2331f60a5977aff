// Base64 arrives in page messages (raw bodies, fetch bodies), update signatures and sign-in tokens.
#include <vector>

#include "fuzz_target.hpp"
#include "util/base64.hpp"

using namespace ruva;

FUZZ_TARGET {
  auto text = fuzz::text(data, size);

  // Strict reading: what decodes encodes back to the very same text, since every symbol, the
  // padding and the unused bits are fixed by the bytes.
  if (auto bytes = util::base64_decode(text)) {
    FUZZ_CHECK(bytes->size() == text.size() / 4 * 3 - (text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0));
    FUZZ_CHECK(util::base64_encode(*bytes) == text);
  } else {
    FUZZ_CHECK(!bytes.error().empty());
  }
  if (auto bytes = util::base64url_decode_unpadded(text)) {
    FUZZ_CHECK(util::base64url_encode_unpadded(*bytes) == text);
  }

  // Any bytes encode to text that decodes back to them, in both alphabets.
  std::vector<std::uint8_t> raw(data, data + size);
  auto encoded = util::base64_encode(raw);
  FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
  auto decoded = util::base64_decode(encoded);
  FUZZ_CHECK(decoded && *decoded == raw);
  auto url = util::base64url_encode_unpadded(raw);
  FUZZ_CHECK(url.find_first_of("+/=") == std::string::npos);
  auto url_decoded = util::base64url_decode_unpadded(url);
  FUZZ_CHECK(url_decoded && *url_decoded == raw);
  return 0;
}
