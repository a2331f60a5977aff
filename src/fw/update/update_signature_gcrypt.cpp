/*
 * Backs the two update_crypto primitives with libgcrypt. Both first pass through a one-time
 * library start and report a failed start as a failed check or as no digest.
 */
#include <gcrypt.h>

#include <mutex>

#include "fw/update/update_signature_crypto.hpp"

namespace ruva::fw::update_crypto {

namespace {

// libgcrypt wants its version check before any other call.
bool ready() {
  // call_once lets the first caller do the set-up while others wait, and the kept result then
  // answers for the rest of the process.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = gcry_check_version(GCRYPT_VERSION) != nullptr;
    if (ok) gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
  return ok;
}

// Frees the expression on every return path; releasing nullptr does nothing, so one that was never
// built needs no special case.
struct Sexp {
  gcry_sexp_t value = nullptr;
  ~Sexp() { gcry_sexp_release(value); }
};

}  // namespace

bool ed25519_verifies(const std::uint8_t* key, std::span<const std::uint8_t> signature,
                      std::span<const std::uint8_t> message) {
  if (!ready() || signature.size() != 64) return false;
  Sexp public_key, sig, data;
  // A nonzero result is an error and ends the chain. The signature's first 32 bytes are r, the
  // last 32 are s.
  if (gcry_sexp_build(&public_key.value, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))", 32,
                      key) ||
      gcry_sexp_build(&sig.value, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) ||
      gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()))
    return false;
  return gcry_pk_verify(sig.value, data.value, public_key.value) == 0;
}

std::optional<std::array<std::uint8_t, 64>> blake2b512(std::span<const std::uint8_t> data) {
  if (!ready() || gcry_md_get_algo_dlen(GCRY_MD_BLAKE2B_512) != 64) return std::nullopt;
  std::array<std::uint8_t, 64> digest{};
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
  return digest;
}

}  // namespace ruva::fw::update_crypto
