#pragma once
// Pixel memory that the C codec wrappers hand over as malloc'd blocks, kept without a copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace ruva::capture::image {

class PixelBuffer {
 public:
  PixelBuffer() = default;
  // Uninitialised bytes; empty when the memory is not there.
  static PixelBuffer allocate(std::size_t size) {
    return adopt(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)), size);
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
  struct Free {
    void operator()(std::uint8_t* block) const { std::free(block); }
  };
  std::unique_ptr<std::uint8_t, Free> bytes_;
  std::size_t size_ = 0;
};

}  // namespace ruva::capture::image
