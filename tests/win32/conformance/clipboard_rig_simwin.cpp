// The clipboard rig on SimWin: its scenario controls stand in for the other program.
#include <atomic>

#include "backend_simwin.hpp"
#include "clipboard_rig.hpp"

namespace ruva::conformance::clipboard_rig {

namespace {

constexpr DWORD kOtherProcess = 4711;

HWND other_program_window() { return simwin().add_window({.process_id = kOtherProcess, .visible = false}); }

class SimWinDelayedOwner final : public DelayedOwner {
 public:
  SimWinDelayedOwner(UINT format, std::vector<std::uint8_t> bytes) {
    // The callback shares ownership of the counter instead of capturing `this`, so a render that
    // comes after this object is gone still writes to live memory.
    auto renders = renders_;
    simwin().copy_as_other_program(
        {.owner = other_program_window(),
         .items = {{format, {}, [renders, bytes = std::move(bytes)]() -> std::optional<std::vector<std::uint8_t>> {
                      // The captured bytes are copied out, so another call would return the same
                      // data and raise the count again.
                      ++*renders;
                      return bytes;
                    }}}});
  }
  unsigned renders() const override { return *renders_; }

 private:
  // Initialized before the constructor body runs, which hands it to the callback.
  std::shared_ptr<std::atomic<unsigned>> renders_ = std::make_shared<std::atomic<unsigned>>(0);
};

}  // namespace

void other_program_copies(const std::vector<Item>& items) {
  win32::sim::ClipboardWrite write{.owner = other_program_window()};
  // A null callback goes with data given up front; the delayed owner does the reverse, with empty
  // bytes and a callback.
  for (const auto& item : items) write.items.push_back({item.format, item.bytes, nullptr});
  simwin().copy_as_other_program(write);
}

void other_program_copies_bitmap(UINT format) {
  simwin().copy_as_other_program({.owner = other_program_window(), .items = {{format, {0, 0, 0, 0xFF}, nullptr}}});
}

std::unique_ptr<DelayedOwner> other_program_copies_delayed(UINT format, std::vector<std::uint8_t> bytes) {
  return std::make_unique<SimWinDelayedOwner>(format, std::move(bytes));
}

}  // namespace ruva::conformance::clipboard_rig
