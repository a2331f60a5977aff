#pragma once
// Zeroed memory for whole-screen pixel buffers. A fresh block of tens of megabytes is paid for
// page by page on first touch, and on a virtual machine each of those thousands of faults is
// dear; blocks from here are asked for in huge pages, where the system has them, so a 4K screen
// costs a few dozen faults.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ruva::util {

struct LargeBlockRelease {
  std::size_t mapped = 0;  // the whole mapping, alignment slack included
  std::uint8_t* base = nullptr;
  void operator()(std::uint8_t*) const;
};
using LargeBlock = std::unique_ptr<std::uint8_t, LargeBlockRelease>;

// `size` zeroed bytes (at least one); empty when the memory is not there.
LargeBlock allocate_large_block(std::size_t size);

}  // namespace ruva::util
