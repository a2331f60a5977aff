#include "util/large_block.hpp"

#include <sys/mman.h>

namespace ruva::util {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void LargeBlockRelease::operator()(std::uint8_t*) const {
  if (base) ::munmap(base, mapped);
}

LargeBlock allocate_large_block(std::size_t size) {
  if (size == 0) size = 1;
  // Room to start on a huge-page boundary: the kernel backs only aligned 2 MiB ranges with them.
  if (size > SIZE_MAX - 2 * kHugePage) return {};
  const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  const std::size_t mapped = rounded + kHugePage;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return {};
  auto* base = static_cast<std::uint8_t*>(raw);
  const auto address = reinterpret_cast<std::uintptr_t>(base);
  auto* aligned = base + ((kHugePage - address % kHugePage) % kHugePage);
#ifdef MADV_HUGEPAGE
  ::madvise(aligned, rounded, MADV_HUGEPAGE);  // advice only: without huge pages it stays 4 KiB pages
#endif
  return LargeBlock(aligned, LargeBlockRelease{mapped, base});
}

}  // namespace ruva::util
