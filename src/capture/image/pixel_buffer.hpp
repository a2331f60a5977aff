#pragma once
// Pixel memory that the C codec wrappers hand over as malloc'd blocks, kept without a copy, or
// whole-image blocks of our own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "util/large_block.hpp"

namespace ruva::capture::image {

class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Uninitialised bytes; empty when the memory is not there. Image-sized blocks come from
  // util::allocate_large_block, so their first touch is cheap.
  static PixelBuffer allocate(std::size_t size) {
    if (size < kLargeBlockBytes) return adopt(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)), size);
    util::LargeBlock block = util::allocate_large_block(size);
    PixelBuffer buffer;
    if (!block) return buffer;
    const util::LargeBlockRelease mapping = block.get_deleter();
    buffer.bytes_ = Bytes(block.release(), Free{mapping});
    buffer.size_ = size;
    return buffer;
  }
  // Takes a block from malloc.
  static PixelBuffer adopt(std::uint8_t* block, std::size_t size) {
    PixelBuffer buffer;
    buffer.bytes_.reset(block);
    buffer.size_ = block ? size : 0;
    return buffer;
  }

  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<std::uint8_t> bytes() { return {data(), size_}; }
  std::span<const std::uint8_t> bytes() const { return {data(), size_}; }

 private:
  static constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;
  struct Free {
    util::LargeBlockRelease mapping;  // set for a large block, else the block is malloc's
    void operator()(std::uint8_t* block) const {
      if (mapping.base) mapping(block);
      else std::free(block);
    }
  };
  using Bytes = std::unique_ptr<std::uint8_t, Free>;
  Bytes bytes_;
  std::size_t size_ = 0;
};

}  // namespace ruva::capture::image
