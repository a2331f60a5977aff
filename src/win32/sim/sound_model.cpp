#include "win32/sim/sound_model.hpp"

#include <cstring>

#include "win32/sim/threads_model.hpp"

namespace ruva::win32::sim {

BOOL SoundModel::PlaySoundW(DesktopLock& lock, const void* sound, HMODULE, DWORD flags) {
  // No sound stops the one playing: there is never one here, so nothing is left to stop.
  if (!sound) return kTRUE;
  // Only in-memory WAV files are modelled; their length is the RIFF header's, as Windows reads it.
  const auto* bytes = static_cast<const std::uint8_t*>(sound);
  if (!(flags & kSND_MEMORY) || std::memcmp(bytes, "RIFF", 4) != 0) {
    ThreadsModel::set_last_error(kERROR_INVALID_PARAMETER);
    return kFALSE;
  }
  std::uint32_t riff_size = 0;
  for (int i = 3; i >= 0; --i) riff_size = (riff_size << 8) | bytes[4 + i];
  played_.push_back(PlayedSound{{bytes, bytes + std::size_t{riff_size} + 8}, flags});
  lock.notify_all();
  return kTRUE;
}

}  // namespace ruva::win32::sim
