#pragma once
// Update packages are signed in the minisign format with Ed25519. Both texts are Base64 of a
// whole file:
// - public key: a comment line, then Base64 of "Ed" + 8-byte key id + 32-byte key;
// - signature: an untrusted comment line; Base64 of "Ed" (signs the file itself) or "ED" (signs
//   its BLAKE2b-512) + key id + 64-byte signature; "trusted comment: " + text; Base64 of the
//   64-byte global signature over the signature bytes followed by the trusted comment text.
// A package passes only when the key ids match and both signatures verify.
#include <cstdint>
#include <span>
#include <string_view>

#include "util/result.hpp"

namespace ruva::fw {

// Fails with "signature verification failed: ..." (the texts the pages classify).
util::Result<void> verify_update_signature(std::span<const std::uint8_t> package, std::string_view signature_base64,
                                           std::string_view public_key_base64);

}  // namespace ruva::fw
