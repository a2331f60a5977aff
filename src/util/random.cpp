/*
 * Fills byte vectors from the operating system's random generator and turns them into hexadecimal
 * text. random_hex chains random_bytes and to_hex and hands an error text on unchanged. One
 * process-wide atomic number, set by the test switch, is read at the start of each random_bytes
 * call and makes it fail before the system is asked.
 */
#include "util/random.hpp"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>

namespace ruva::util {

namespace {
// 0: the generator answers; otherwise the error number every call reports.
std::atomic<int> forced_error{0};

std::string os_error(int error_number) { return "OS Error: " + std::to_string(error_number); }
}  // namespace

// An empty `error_number` stores 0, which lets the generator answer again.
void fail_random_source_for_tests(std::optional<int> error_number) { forced_error = error_number.value_or(0); }

std::expected<std::vector<std::uint8_t>, std::string> random_bytes(std::size_t count) {
  if (int forced = forced_error.load()) return std::unexpected(os_error(forced));
  std::vector<std::uint8_t> out(count);
#ifdef _WIN32
  // The system's preferred generator needs no algorithm handle; the call takes a ULONG count.
  for (std::size_t filled = 0; filled < count;) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(count - filled, 1u << 30));
    NTSTATUS status = ::BCryptGenRandom(nullptr, out.data() + filled, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return std::unexpected(os_error(static_cast<int>(status)));
    filled += chunk;
  }
#else
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may deliver fewer bytes than asked for, so each round goes on from `filled`.
    ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
    if (n < 0) {
      // A signal interrupted the call before it delivered a byte: ask again.
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
#endif
  return out;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    // High nibble first, leading zero kept: 0x0A gives "0a".
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

std::expected<std::string, std::string> random_hex(std::size_t count) {
  auto bytes = random_bytes(count);
  if (!bytes) return std::unexpected(bytes.error());
  return to_hex(*bytes);
}

}  // namespace ruva::util
