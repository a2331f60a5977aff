/*
 * Supplies the installation's id: the trimmed text of "device.id" if there is any, otherwise a new
 * one that is stored before it is returned. A new id is made of two 64-bit SipHash values over the
 * clock time and process id, under keys drawn at random for the thread. A file that exists but
 * cannot be read gives an error and is not overwritten, so a passing failure does not change the
 * identity.
 */
#include "system/diagnostics/device_id.hpp"

#include <array>
#include <bit>
#include <chrono>
#include <system_error>
#include <type_traits>

#include "fw/core/app.hpp"
#include "system/diagnostics/log_file.hpp"
#include "system/folders/app_folders.hpp"
#include "util/clock.hpp"
#include "util/random.hpp"
#include "util/utf.hpp"
#include "util/well_formed.hpp"
#include "win32/thread.hpp"

namespace ruva::system::diagnostics {

namespace fs = std::filesystem;
using u128 = unsigned __int128;

// Feeds the data in as 64-bit words with c rounds each, then mixes with d rounds. Words are put
// together byte by byte, so the result does not depend on the machine's byte order.
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data, int c, int d) {
  std::uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto rounds = [&](int n) {
    for (int i = 0; i < n; ++i) {
      v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
      v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
      v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
      v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
    }
  };
  auto compress = [&](std::uint64_t m) {
    v3 ^= m;
    rounds(c);
    v0 ^= m;
  };
  // The part that fills complete words: 20 bytes give 16 here and leave 4 for the last word.
  std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Going from the highest index down leaves data[i] in the lowest byte, which is the
    // little-endian order SipHash requires.
    for (int b = 7; b >= 0; --b) m = (m << 8) | data[i + b];
    compress(m);
  }
  // The top byte holds the length modulo 256, and at most 7 leftover bytes fill the places below
  // it, so they cannot collide. This word is compressed even when nothing is left over: 32 bytes
  // of data give just 32 << 56.
  std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
  for (std::size_t i = whole; i < data.size(); ++i) last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - whole));
  compress(last);
  v2 ^= 0xff;
  rounds(d);
  return v0 ^ v1 ^ v2 ^ v3;
}

namespace {

// A key pair drawn once per thread from the system's generator; every use takes the next k0.
std::pair<std::uint64_t, std::uint64_t> next_hash_keys() {
  thread_local std::pair<std::uint64_t, std::uint64_t> keys = [] {
    std::pair<std::uint64_t, std::uint64_t> drawn{0, 0};
    if (auto bytes = util::random_bytes(16)) {
      for (int i = 0; i < 8; ++i) drawn.first |= static_cast<std::uint64_t>((*bytes)[i]) << (8 * i);
      for (int i = 0; i < 8; ++i) drawn.second |= static_cast<std::uint64_t>((*bytes)[8 + i]) << (8 * i);
    }
    return drawn;
  }();
  // With no destructor to run, the thread-local needs no cleanup when its thread exits.
  static_assert(std::is_trivially_destructible_v<decltype(keys)>);
  auto current = keys;
  // Moves the first key on, so the two hashes of one id run under different keys.
  ++keys.first;
  return current;
}

void put_le(std::array<std::uint8_t, 32>& out, std::size_t at, u128 value) {
  // Lowest byte first. It writes 16 bytes, so the offset can be at most 16 in the 32-byte buffer.
  for (int i = 0; i < 16; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t hash_pair(u128 a, u128 b) {
  std::array<std::uint8_t, 32> bytes;
  put_le(bytes, 0, a);
  put_le(bytes, 16, b);
  auto [k0, k1] = next_hash_keys();
  return siphash(k0, k1, bytes);
}

std::string new_device_id() {
  auto since_epoch = util::clock().wall_now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock at or before the epoch counts as 0, which keeps a negative number out of the unsigned
  // conversion.
  u128 t = nanos > 0 ? static_cast<u128>(nanos) : 0;
  u128 p = win32::thread().GetCurrentProcessId();
  std::uint64_t h1 = hash_pair(t, p);
  // The second hash gets the same two inputs mixed differently; the shifts by 17 and 111 add up to
  // 128 and so rotate the time left by 17 bits.
  std::uint64_t h2 = hash_pair(t ^ (p << 31), ((t << 17) | (t >> 111)) ^ p);
  std::vector<std::uint8_t> bytes;
  // Two hashes of 8 bytes make 16 bytes, hence 32 hexadecimal digits.
  for (auto h : {h1, h2})
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(h >> (8 * i)));
  return util::to_hex(bytes);
}

}  // namespace

util::Result<std::string> load_or_create_device_id_in(const fs::path& folder) {
  auto path = folder / "device.id";
  std::error_code ec;
  // Only a file known to be missing skips the read. A status that cannot be determined goes on to
  // read_file, whose error then ends the call.
  if (fs::status(path, ec).type() != fs::file_type::not_found) {
    auto content = read_file(path);
    if (!content) return util::fail("device.id unreadable: " + content.error());
    auto text = util::read_utf8_text(*content);
    if (!text) return util::fail("device.id unreadable: stream did not contain valid UTF-8");
    // Whatever the installation stored is its identity; only an empty file gets a new one.
    auto id = util::trim_whitespace(*text);
    if (!id.empty()) return std::string(id);
  }
  auto id = new_device_id();
  RUVA_TRY(create_folder(folder));
  // If storing fails, the new id is not returned, so no caller uses one that the next start would
  // not find.
  RUVA_TRY(write_file(path, id));
  return id;
}

util::Result<std::string> load_or_create_device_id(fw::App& app) {
  auto folder = RUVA_TRY(system::folders::app_folder(win32::KnownFolder::RoamingAppData, app.context().identifier));
  return load_or_create_device_id_in(folder);
}

}  // namespace ruva::system::diagnostics
