#pragma once
// Sounds handed to PlaySoundW: recorded instead of heard.
#include <cstdint>
#include <vector>

#include "win32/sim/desktop_lock.hpp"
#include "win32/sound.hpp"

namespace ruva::win32::sim {

struct PlayedSound {
  std::vector<std::uint8_t> bytes;
  DWORD flags = 0;
};

class SoundModel {
 public:
  BOOL PlaySoundW(DesktopLock& lock, const void* sound, HMODULE module, DWORD flags);
  std::vector<PlayedSound> played(const DesktopLock&) const { return played_; }

 private:
  std::vector<PlayedSound> played_;
};

}  // namespace ruva::win32::sim
