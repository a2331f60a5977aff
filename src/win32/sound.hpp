#pragma once
// Sound playback as PlaySoundW offers it.
#include "win32/types.hpp"

namespace ruva::win32 {

using HMODULE = std::uintptr_t;  // 0: no module

inline constexpr DWORD kSND_SYNC = 0x0000;
inline constexpr DWORD kSND_NODEFAULT = 0x0002;
inline constexpr DWORD kSND_MEMORY = 0x0004;

class Sound {
 public:
  virtual ~Sound() = default;

  // With SND_MEMORY, `sound` points at a whole WAV file in memory (its length is the RIFF
  // header's). Synchronous unless asked otherwise: returns when the sound has played.
  virtual BOOL PlaySoundW(const void* sound, HMODULE module, DWORD flags) = 0;
};

Sound& sound();

}  // namespace ruva::win32
