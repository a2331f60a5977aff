// Update signatures (verify_update_signature): the minisign texts of the signature and the
// public key. The target holds one key pair, made from a fixed seed so the corpus can carry
// valid signatures of its package; the engine's changes then try to pass anything else off.
//
// Input: flags (1 byte), the package's length (2 bytes, big-endian), the package, then the
// signature text. With flag 1 the public key text follows the signature after "\n==KEY==\n";
// otherwise it is the target's own key.
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_target.hpp"
#include "fw/update/update_signature.hpp"
#include "util/base64.hpp"

using namespace ruva;

namespace {

constexpr std::string_view kPackage = "ruva-di-setup 2.0.0 package bytes";
constexpr std::string_view kTrusted = "timestamp:1767225600\tfile:ruva-di-setup.exe";
constexpr std::string_view kKeySeparator = "\n==KEY==\n";

std::string b64(std::string_view bytes) {
  return util::base64_encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

struct Keys {
  std::string public_key_text;
  std::string package_digest;  // BLAKE2b-512 of kPackage
};

Keys& keys() {
  static Keys k;
  return k;
}

std::string sign(EVP_PKEY* key, std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  FUZZ_CHECK(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) == 1);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  FUZZ_CHECK(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1);
  FUZZ_CHECK(length == 64);
  return signature;
}

std::string decoded_text(std::string_view base64) {
  while (!base64.empty() &&
         (base64.back() == '\n' || base64.back() == '\r' || base64.back() == ' ' || base64.back() == '\t'))
    base64.remove_suffix(1);
  while (!base64.empty() &&
         (base64.front() == '\n' || base64.front() == '\r' || base64.front() == ' ' || base64.front() == '\t'))
    base64.remove_prefix(1);
  auto bytes = util::base64_decode(base64);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::array<unsigned char, 32> seed{};
  for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i + 1);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free);
  FUZZ_CHECK(key);
  std::string raw(32, '\0');
  std::size_t raw_length = raw.size();
  FUZZ_CHECK(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &raw_length) == 1);
  const std::string key_id = "\xa0\xa1\xa2\xa3\xa4\xa5\xa6\xa7";
  keys().public_key_text =
      b64("untrusted comment: minisign public key A7A6A5A4A3A2A1A0\n" + b64("Ed" + key_id + raw) + "\n");

  unsigned char digest[64];
  unsigned int digest_length = 0;
  FUZZ_CHECK(EVP_Digest(kPackage.data(), kPackage.size(), digest, &digest_length, EVP_blake2b512(), nullptr) == 1);
  keys().package_digest.assign(reinterpret_cast<char*>(digest), digest_length);

  // The target's own check of itself: its signature of its package passes.
  auto signature = sign(key.get(), keys().package_digest);
  auto text = b64("untrusted comment: signature from the fuzz key\n" + b64("ED" + key_id + signature) +
                  "\ntrusted comment: " + std::string(kTrusted) + "\n" +
                  b64(sign(key.get(), signature + std::string(kTrusted))) + "\n");
  auto package = std::span(reinterpret_cast<const std::uint8_t*>(kPackage.data()), kPackage.size());
  FUZZ_CHECK(fw::verify_update_signature(package, text, keys().public_key_text).has_value());
  return 0;
}

FUZZ_TARGET {
  if (size < 3) return 0;
  std::uint8_t flags = data[0];
  std::size_t length = std::min<std::size_t>((std::size_t{data[1]} << 8) | data[2], size - 3);
  std::span<const std::uint8_t> package(data + 3, length);
  std::string_view signature = fuzz::text(data + 3 + length, size - 3 - length);
  std::string_view key = keys().public_key_text;
  bool own_key = true;
  if (flags & 1) {
    auto at = signature.find(kKeySeparator);
    if (at != std::string_view::npos) {
      key = signature.substr(at + kKeySeparator.size());
      signature = signature.substr(0, at);
      own_key = key == keys().public_key_text;
    }
  }
  auto verdict = fw::verify_update_signature(package, signature, key);
  if (!verdict) {
    FUZZ_CHECK(verdict.error().starts_with("signature verification failed: "));
    return 0;
  }
  if (!own_key) return 0;
  // Our key signed one package and one trusted comment, nothing else. (An "ED" signature of the
  // package's digest relabelled "Ed" passes for the 64 digest bytes as a package: the format does
  // not sign its algorithm, and such a "package" is no program.)
  std::string_view passed(reinterpret_cast<const char*>(package.data()), package.size());
  FUZZ_CHECK(passed == kPackage || passed == keys().package_digest);
  auto file = decoded_text(signature);
  auto third = file.find('\n', file.find('\n') + 1) + 1;
  auto line = std::string_view(file).substr(third, file.find('\n', third) - third);
  if (line.ends_with('\r')) line.remove_suffix(1);
  FUZZ_CHECK(line == "trusted comment: " + std::string(kTrusted));
  return 0;
}
