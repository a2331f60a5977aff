#pragma once
// Icons drawn from the framework's straight-alpha RGBA pixels.
#include <utility>

#include "fw/core/types.hpp"
#include "fw/windows/windows_headers.hpp"
#include "util/result.hpp"

namespace ruva::fw::windows {

// An icon this process made, destroyed with it.
class OwnedIcon {
 public:
  OwnedIcon() = default;
  explicit OwnedIcon(HICON icon) : icon_(icon) {}
  OwnedIcon(OwnedIcon&& other) noexcept : icon_(std::exchange(other.icon_, nullptr)) {}
  OwnedIcon& operator=(OwnedIcon&& other) noexcept {
    if (this != &other) {
      reset();
      icon_ = std::exchange(other.icon_, nullptr);
    }
    return *this;
  }
  OwnedIcon(const OwnedIcon&) = delete;
  OwnedIcon& operator=(const OwnedIcon&) = delete;
  ~OwnedIcon() { reset(); }

  HICON get() const { return icon_; }
  explicit operator bool() const { return icon_ != nullptr; }
  void reset();

 private:
  HICON icon_ = nullptr;
};

// A 32-bit icon with the image's alpha; a failure text for an empty image, one larger than an
// icon may be, or pixels that do not fill width × height.
util::Result<OwnedIcon> icon_from_pixels(const WindowIcon& image);

}  // namespace ruva::fw::windows
