#include <windows.h>

#include "util/large_block.hpp"

namespace ruva::util {

// Committed pages come zeroed; large pages need a privilege an ordinary user lacks, so plain
// pages it is.
void LargeBlockRelease::operator()(std::uint8_t*) const {
  if (base) ::VirtualFree(base, 0, MEM_RELEASE);
}

LargeBlock allocate_large_block(std::size_t size) {
  if (size == 0) size = 1;
  void* raw = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!raw) return {};
  auto* base = static_cast<std::uint8_t*>(raw);
  return LargeBlock(base, LargeBlockRelease{size, base});
}

}  // namespace ruva::util
