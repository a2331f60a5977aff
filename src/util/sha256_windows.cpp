#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "util/panic.hpp"
#include "util/sha256.hpp"

namespace ruva::util {

namespace {
// The provider is opened once and shared: BCrypt's algorithm handles are safe across threads.
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (::BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
      panic("the system offers no SHA-256");
    return handle;
  }();
  return provider;
}
}  // namespace

std::vector<std::uint8_t> sha256_digest(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> digest(kSha256Size);
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = ::BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0) >= 0;
  // BCryptHashData takes a ULONG length: larger inputs go in pieces.
  for (std::size_t done = 0; ok && done < size;) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(size - done, 1u << 30));
    ok = ::BCryptHashData(hash, const_cast<PUCHAR>(data + done), chunk, 0) >= 0;
    done += chunk;
  }
  ok = ok && ::BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
  if (hash) ::BCryptDestroyHash(hash);
  if (!ok) panic("SHA-256 failed");
  return digest;
}

}  // namespace ruva::util
