#pragma once
// What every fuzz target includes: the entry point the engine calls, and a check that ends the
// run as a finding (the engine keeps the input) when an invariant of the parser does not hold.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#define FUZZ_TARGET extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)

#define FUZZ_CHECK(condition)                                                                    \
  do {                                                                                           \
    if (!(condition)) {                                                                          \
      std::fprintf(stderr, "fuzz: check failed at %s:%d: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                              \
    }                                                                                            \
  } while (0)

namespace fuzz {
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// For targets over several small readers: the first byte picks the reader, the rest is its text.
// The order of `readers` is what the corpus files' first bytes mean, so new readers go last.
inline void pick_reader(const std::uint8_t* data, std::size_t size,
                        std::initializer_list<void (*)(std::string_view)> readers) {
  if (size == 0) return;
  readers.begin()[data[0] % readers.size()](text(data + 1, size - 1));
}

// A folder of this process's own, on a memory file system where there is one (targets whose
// reader takes a file write one per input); removed at exit.
inline std::filesystem::path scratch_folder(const char* prefix) {
  static std::filesystem::path folder;
  std::error_code ec;
  auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                            : std::filesystem::temp_directory_path();
  folder = base / (prefix + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return folder;
}
}  // namespace fuzz
