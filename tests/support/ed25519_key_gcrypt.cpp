/*
 * Makes an Ed25519 key pair with libgcrypt and keeps it as one S-expression, from which the public
 * key and the signing key are looked up by token name whenever they are needed. Signatures come
 * back in the same form and are flattened into plain bytes. The library must be initialised first,
 * so both the key's constructor and the hash function call ready().
 */
#include <gcrypt.h>

#include <stdexcept>

#include "support/ed25519_key.hpp"

namespace testing_support {

namespace {

void ready() {
  // A local static is initialised once even with several threads, and if the version check throws,
  // the next call tries again.
  static bool once = [] {
    if (!gcry_check_version(GCRYPT_VERSION)) throw std::runtime_error("libgcrypt is too old");
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)once;
}

}  // namespace

// Outside the anonymous namespace, since the key's Impl (declared in the header) holds one.
struct KeySexp {
  gcry_sexp_t value = nullptr;
  ~KeySexp() { gcry_sexp_release(value); }
};

namespace {

// The bytes of the first `token` inside `list`, `size` of them (a leading 0x40 marks a compressed point).
std::string bytes_of(gcry_sexp_t list, const char* token, std::size_t size) {
  KeySexp found;
  found.value = gcry_sexp_find_token(list, token, 0);
  std::size_t length = 0;
  // The pointer refers to memory inside `found`, so the bytes are copied out before that is
  // released.
  const char* data = found.value ? gcry_sexp_nth_data(found.value, 1, &length) : nullptr;
  if (!data) throw std::runtime_error(std::string("no ") + token);
  std::string out(data, length);
  // Brings the value to exactly `size` bytes: 33 bytes starting with 0x40 lose that marker, and 31
  // bytes gain one zero in front. Any other excess length throws.
  if (out.size() == size + 1 && static_cast<unsigned char>(out[0]) == 0x40) out.erase(0, 1);
  if (out.size() < size) out.insert(0, size - out.size(), '\0');
  if (out.size() != size) throw std::runtime_error(std::string("odd ") + token);
  return out;
}

}  // namespace

struct Ed25519Key::Impl {
  KeySexp pair;
};

Ed25519Key::Ed25519Key() : impl_(std::make_unique<Impl>()) {
  ready();
  KeySexp spec;
  if (gcry_sexp_build(&spec.value, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") ||
      gcry_pk_genkey(&impl_->pair.value, spec.value))
    throw std::runtime_error("no Ed25519 key");
}
Ed25519Key::~Ed25519Key() = default;

std::array<std::uint8_t, 32> Ed25519Key::public_key() const {
  KeySexp pub;
  pub.value = gcry_sexp_find_token(impl_->pair.value, "public-key", 0);
  auto q = bytes_of(pub.value, "q", 32);
  std::array<std::uint8_t, 32> out{};
  std::copy(q.begin(), q.end(), out.begin());
  return out;
}

std::string Ed25519Key::sign(std::string_view message) const {
  KeySexp secret, data, signature;
  secret.value = gcry_sexp_find_token(impl_->pair.value, "private-key", 0);
  // %b consumes two arguments, an int length and then the pointer, so the message may hold zero
  // bytes.
  if (gcry_sexp_build(&data.value, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) ||
      gcry_pk_sign(&signature.value, data.value, secret.value))
    throw std::runtime_error("not signed");
  // Ed25519 defines the signature as R followed by S, 32 bytes each.
  return bytes_of(signature.value, "r", 32) + bytes_of(signature.value, "s", 32);
}

std::array<std::uint8_t, 64> blake2b512(std::span<const std::uint8_t> data) {
  ready();
  std::array<std::uint8_t, 64> digest{};
  gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
  return digest;
}

}  // namespace testing_support
