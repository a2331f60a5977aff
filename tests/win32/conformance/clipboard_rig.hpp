#pragma once
// Other programs on the clipboard: each copies from a thread and a window of its own, so the test's
// thread sees their data, their ownership and their delayed rendering as it would another program's.
#include <cstdint>
#include <memory>
#include <vector>

#include "conformance.hpp"

namespace ruva::conformance::clipboard_rig {

struct Item {
  UINT format = 0;
  std::vector<std::uint8_t> bytes;
};

// Another program copies `items` in order as global memory; returns once it closed the clipboard.
void other_program_copies(const std::vector<Item>& items);

// Another program copies a bitmap, a GDI object, under `format` (CF_BITMAP or CF_DSPBITMAP).
void other_program_copies_bitmap(UINT format);

// Another program that announced `format` for delayed rendering and renders `bytes` when a reader
// asks for them, for as long as this object lives. It empties the clipboard, announces the format
// and closes the clipboard before returning.
class DelayedOwner {
 public:
  virtual ~DelayedOwner() = default;
  // How often it was asked to render.
  virtual unsigned renders() const = 0;
};
std::unique_ptr<DelayedOwner> other_program_copies_delayed(UINT format, std::vector<std::uint8_t> bytes);

}  // namespace ruva::conformance::clipboard_rig
