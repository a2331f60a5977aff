/*
 * Decides whether an update package was signed with the release key. Both Base64 texts are first
 * unwrapped into lines, the key line and the two signature lines are decoded to exact sizes, and
 * only then are the key ids compared and both signatures checked through update_crypto. A failing
 * step returns at once with a text that starts with the same words, so success is reached only at
 * the last line. Later steps rely on the sizes and the line count established before them.
 */
#include "fw/update/update_signature.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fw/update/update_signature_crypto.hpp"
#include "util/base64.hpp"

namespace ruva::fw {

namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::unexpected<std::string> failed(std::string why) { return util::fail("signature verification failed: " + why); }

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The file's lines without their line ends; nothing when `text` is no Base64.
std::optional<std::vector<std::string>> file_lines(std::string_view base64_text) {
  auto bytes = util::base64_decode(trim_line(base64_text));
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The text "a\r\nb\n" gives "a" and "b": a final line end adds no empty line, while a last line
  // without one is still taken.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = std::string_view(text).substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// The exact size is what lets the caller index and slice the result without further checks.
std::optional<std::vector<std::uint8_t>> base64_line(std::string_view line, std::size_t size) {
  auto bytes = util::base64_decode(trim_line(line));
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

using update_crypto::blake2b512;
using update_crypto::ed25519_verifies;

}  // namespace

util::Result<void> verify_update_signature(std::span<const std::uint8_t> package, std::string_view signature_base64,
                                           std::string_view public_key_base64) {
  // The public key file: comment lines, then the key line.
  auto key_lines = file_lines(public_key_base64);
  std::optional<std::vector<std::uint8_t>> key;
  if (key_lines) {
    for (const auto& line : *key_lines) {
      // The first line that is neither blank nor a comment must be the key, 2 + 8 + 32 = 42 bytes;
      // when it does not decode, later lines are not tried.
      if (trim_line(line).empty() || line.starts_with("untrusted comment:")) continue;
      key = base64_line(line, 2 + kKeyIdBytes + kPublicKeyBytes);
      break;
    }
  }
  if (!key || (*key)[0] != 'E' || (*key)[1] != 'd') return failed("the public key could not be decoded");

  auto lines = file_lines(signature_base64);
  // The size test comes first because the lines are then read by fixed position; lines after the
  // fourth are ignored.
  if (!lines || lines->size() < 4 || !(*lines)[0].starts_with("untrusted comment:") ||
      !(*lines)[2].starts_with(kTrustedPrefix))
    return failed("the signature could not be decoded");
  auto signature = base64_line((*lines)[1], 2 + kKeyIdBytes + kSignatureBytes);
  auto global = base64_line((*lines)[3], kSignatureBytes);
  if (!signature || !global) return failed("the signature could not be decoded");

  std::string algorithm((*signature).begin(), (*signature).begin() + 2);
  if (algorithm != "Ed" && algorithm != "ED") return failed("unexpected signature algorithm");
  if (!std::equal(signature->begin() + 2, signature->begin() + 2 + kKeyIdBytes, key->begin() + 2))
    return failed("the package was signed with another key (key id mismatch)");

  const std::uint8_t* public_key = key->data() + 2 + kKeyIdBytes;
  std::span<const std::uint8_t> signature_bytes(signature->data() + 2 + kKeyIdBytes, kSignatureBytes);
  bool package_ok;
  // With "ED" the signed message is the 64-byte digest; a digest that cannot be computed counts as
  // a failed check.
  if (algorithm == "ED") {
    auto digest = blake2b512(package);
    package_ok = digest && ed25519_verifies(public_key, signature_bytes, *digest);
  } else {
    package_ok = ed25519_verifies(public_key, signature_bytes, package);
  }
  if (!package_ok) return failed("the package does not match its signature");

  auto trusted = std::string_view((*lines)[2]).substr(kTrustedPrefix.size());
  // Rebuilding the message from this signature's own bytes ties the comment to it: a comment line
  // moved here from another package's signature fails.
  std::vector<std::uint8_t> signed_comment(signature_bytes.begin(), signature_bytes.end());
  signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
  if (!ed25519_verifies(public_key, *global, signed_comment))
    return failed("the trusted comment does not match its signature");
  return {};
}

}  // namespace ruva::fw
