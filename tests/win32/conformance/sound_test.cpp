// Sound: the program's signals, played from whole WAV files in memory.
#include <cstdint>
#include <cstring>
#include <vector>

#include "conformance.hpp"

namespace ruva::conformance {
namespace {

using SoundConformance = ConformanceTest;

// A whole RIFF/WAVE file: 8 kHz, 8-bit mono, `samples` of silence.
std::vector<std::uint8_t> wav(std::uint32_t samples) {
  std::vector<std::uint8_t> out;
  auto text = [&](const char* four) { out.insert(out.end(), four, four + 4); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  text("RIFF");
  u32(36 + samples);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);     // PCM
  u16(1);     // mono
  u32(8000);  // samples per second
  u32(8000);  // bytes per second
  u16(1);     // block align
  u16(8);     // bits per sample
  text("data");
  u32(samples);
  out.insert(out.end(), samples, 0x80);
  return out;
}

// PlaySound with SND_MEMORY: "The pszSound parameter points to a sound loaded in memory"; played
// synchronously (SND_SYNC) "PlaySound returns after the sound event completes", TRUE on success.
TEST_F(SoundConformance, AWholeWavInMemoryPlays) {
  auto sound = wav(80);
  EXPECT_DOCUMENTED(os().PlaySoundW(sound.data(), 0, win32::kSND_MEMORY | win32::kSND_NODEFAULT),
                    "sound.no_audio_device");
}

// Bytes that are no WAV file do not play, and with SND_NODEFAULT no default sound stands in:
// "If the function can find neither the system default entry nor the default sound, it makes
// no sound and returns FALSE."
TEST_F(SoundConformance, BytesThatAreNoWavDoNotPlay) {
  std::vector<std::uint8_t> junk(64, 0x11);
  EXPECT_FALSE(os().PlaySoundW(junk.data(), 0, win32::kSND_MEMORY | win32::kSND_NODEFAULT));
}

// "If this parameter is NULL, any currently playing waveform sound is stopped": with nothing
// playing that still succeeds.
TEST_F(SoundConformance, NoSoundStopsWhatPlays) { EXPECT_TRUE(os().PlaySoundW(nullptr, 0, win32::kSND_SYNC)); }

}  // namespace
}  // namespace ruva::conformance
