/*
 * Turns a feedback step into a short WAV held in memory and plays it without holding up the
 * caller. audio_signal_thread turns the volume into a gain, then either synthesises the sound or
 * copies an embedded recording and rescales the copy. The finished bytes move into a detached
 * thread, which owns them until playback ends. Whatever goes wrong before that thread starts comes
 * back as the result; a playback failure can only reach the user as a notification, through the
 * app handle.
 */
#include "system/signals/signals.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/command_table.hpp"
#include "system/signals/embedded_sounds.hpp"
#include "util/thread.hpp"
#include "win32/sound.hpp"

namespace ruva::system::signals {

namespace {

constexpr std::uint32_t kSampleRate = 44'100;
// 44,100 samples a second times 0.070 s is exactly 3,087, so this must change together with
// kSampleRate.
constexpr std::uint32_t kChirpSamples = 3'087;  // 70 ms
// About 3 ms. A tone cut off in mid-swing ends with an audible click, so its last samples fall
// linearly towards zero.
constexpr std::uint32_t kFadeSamples = 132;
// The peak at full gain is a fifth of full scale, so the clamp in wav_from_samples is not reached
// for gains up to 1.
constexpr float kBaseAmplitude = 0.2f;
constexpr float kTwoPi = 6.2831855f;

// RIFF files hold their numbers with the low byte first, whatever the machine's own order.
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
}
// The array length of 5 includes the literal's terminating zero; just the four letters are
// written.
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }

// There is no bounds check here or in the two helpers below: the caller must know that the bytes
// from `at` on exist.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
         std::uint32_t{bytes[at + 3]} << 24;
}
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
bool tag_is(std::span<const std::uint8_t> bytes, std::size_t at, const char (&tag)[5]) {
  return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

}  // namespace

std::optional<SignalSound> signal_sound_of(SignalKind kind) {
  switch (kind) {
    case SignalKind::Started: return SignalSound::Start;
    case SignalKind::Inserted: return SignalSound::Success;
    case SignalKind::Failed:
    case SignalKind::Cancelled: return SignalSound::Failure;
    case SignalKind::Hide: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<SignalKind> signal_kind_variant(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, SignalKind>, 5> kNames{{
      {"started", SignalKind::Started},
      {"inserted", SignalKind::Inserted},
      {"failed", SignalKind::Failed},
      {"cancelled", SignalKind::Cancelled},
      {"hide", SignalKind::Hide},
  }};
  for (auto [text, kind] : kNames)
    if (text == name) return kind;
  return std::nullopt;
}

// The members are read one after another and the first bad one ends the call, so only one problem
// is reported at a time.
util::Result<core::SignalSettings> signal_settings_field(const util::Json& value) {
  if (!value.is_object()) return util::fail("invalid type, expected a map");
  auto member = [&](const char* key, core::ArgType type) -> util::Result<const util::Json*> {
    auto it = value.find(key);
    if (it == value.end()) return util::fail(std::string("missing field `") + key + "`");
    if (auto reason = core::argument_mismatch(*it, type)) return util::fail(*reason);
    return &*it;
  };
  core::SignalSettings settings;
  settings.sound_enabled = RUVA_TRY(member("soundEnabled", core::ArgType::Boolean))->get<bool>();
  settings.sound_style = RUVA_TRY(member("soundStyle", core::ArgType::String))->get<std::string>();
  const auto* volume = RUVA_TRY(member("soundVolume", core::ArgType::Integer));
  // The range is checked on the wide integer, before narrowing; otherwise 256 would wrap to 0 and
  // silently mute the sound.
  auto number = volume->get<std::int64_t>();
  if (number < 0 || number > 255)
    return util::fail("invalid value: integer `" + std::to_string(number) + "`, expected u8");
  settings.sound_volume = static_cast<std::uint8_t>(number);
  return settings;
}

std::vector<std::uint8_t> wav_from_samples(std::span<const float> samples) {
  auto count = static_cast<std::uint32_t>(samples.size());
  std::vector<std::uint8_t> out;
  out.reserve(44 + 2 * std::size_t{count});
  put_tag(out, "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 bytes of the 44-byte header. A chirp of
  // 3,087 samples has 6,174 data bytes, a RIFF size of 6,210 and a total of 6,218.
  put_u32(out, 2 * count + 36);
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // PCM
  put_u16(out, 1);  // mono
  put_u32(out, kSampleRate);
  // Bytes per second: 44,100 samples of 2 bytes each. The next two fields are the bytes per sample
  // frame and the bits per sample, and all three must agree.
  put_u32(out, kSampleRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, 2 * count);
  // A sample of 0.2 becomes 6,553. The cast goes through the signed type first, because converting
  // a negative float straight to an unsigned integer is undefined.
  for (float sample : samples)
    put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f)));
  return out;
}

std::vector<std::uint8_t> synth_chirp(float from_hz, float to_hz, float gain) {
  std::vector<float> samples(kChirpSamples);
  for (std::uint32_t i = 0; i < kChirpSamples; ++i) {
    float x = static_cast<float>(i) / static_cast<float>(kChirpSamples);
    // Since f multiplies the whole elapsed time, the heard pitch moves twice as far as the
    // arguments say: from 660 to 880 it ends near 1,100 Hz.
    float f = from_hz + (to_hz - from_hz) * x;
    float t = static_cast<float>(i) / static_cast<float>(kSampleRate);
    // The ramp starts at sample 2,955 with 132/132, so it joins the level part without a step, and
    // ends at sample 3,086 with 1/132.
    float fade = i < kChirpSamples - kFadeSamples
                     ? 1.0f
                     : static_cast<float>(kChirpSamples - i) / static_cast<float>(kFadeSamples);
    // The frequency applies to the elapsed time as a whole, not integrated: the sound's character.
    samples[i] = std::sin(kTwoPi * f * t) * kBaseAmplitude * gain * (1.0f - 0.25f * x) * fade;
  }
  return wav_from_samples(samples);
}

std::vector<std::uint8_t> synth_tone_sequence(std::span<const std::pair<float, std::uint32_t>, 2> tones,
                                              std::uint32_t gap_ms, float gain) {
  // Integer division drops the fraction: 15 ms gives 661 samples, not 661.5.
  std::uint32_t gap = gap_ms * kSampleRate / 1000;
  std::vector<float> samples;
  for (auto [freq, duration_ms] : tones) {
    std::uint32_t n = duration_ms * kSampleRate / 1000;
    // A tone shorter than the fade is faded over its whole length; without the cap, n - m would
    // wrap around. With n at 0 the loop does not run, so nothing is divided by zero.
    std::uint32_t m = std::min(n, kFadeSamples);
    for (std::uint32_t j = 0; j < n; ++j) {
      float fade = j < n - m ? 1.0f : static_cast<float>(n - j) / static_cast<float>(m);
      float decay = 1.0f - 0.25f * static_cast<float>(j) / static_cast<float>(n);
      samples.push_back(std::sin(kTwoPi * freq * static_cast<float>(j) / static_cast<float>(kSampleRate)) *
                        kBaseAmplitude * gain * decay * fade);
    }
    // The second tone gets its gap too. The "beep" success sound is 1,764 + 661 + 2,205 + 661 =
    // 5,291 samples, about 120 ms.
    samples.insert(samples.end(), gap, 0.0f);
  }
  return wav_from_samples(samples);
}

// Walks the chunks and rewrites the samples in place. Bytes are written only once a "fmt " chunk
// and a "data" chunk after it have passed their checks, so a failure leaves `wav` as it was.
util::Result<void> apply_wav_gain(std::vector<std::uint8_t>& wav, float gain) {
  // This views the buffer being changed, which works because `wav` is never resized here and each
  // sample is read before it is overwritten.
  std::span<const std::uint8_t> bytes(wav);
  if (bytes.size() < 12 || !tag_is(bytes, 0, "RIFF") || !tag_is(bytes, 8, "WAVE"))
    return util::fail(kInvalidEmbeddedSound);
  bool suitable = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::size_t size = read_u32(bytes, at + 4);
    std::size_t data = at + 8;
    // The loop condition guarantees that `data` is within the buffer, so this subtraction cannot
    // wrap, whereas adding a huge `size` to `data` might.
    if (size > bytes.size() - data) break;  // the chunk would run past the end
    if (tag_is(bytes, at, "fmt ")) {
      // The size test comes first so that both reads, at offsets 0 and 14, stay inside the chunk.
      suitable = size >= 16 && read_u16(bytes, data) == 1 && read_u16(bytes, data + 14) == 16;
    } else if (tag_is(bytes, at, "data") && suitable && size % 2 == 0 && size != 0) {
      for (std::size_t i = data; i < data + size; i += 2) {
        auto sample = static_cast<std::int16_t>(read_u16(bytes, i));
        // Rounds to nearest with halves away from zero: -1,001 at gain 0.5 becomes -501. The clamp
        // keeps a gain above 1 from overflowing 16 bits.
        double scaled = std::clamp(std::round(static_cast<double>(sample) * gain), -32768.0, 32767.0);
        auto out = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
        wav[i] = static_cast<std::uint8_t>(out & 0xff);
        wav[i + 1] = static_cast<std::uint8_t>(out >> 8);
      }
      return {};
    }
    // A chunk of 5 bytes is followed by one padding byte that its size does not count.
    at = data + size + (size & 1);  // chunks are padded to an even length
  }
  return util::fail(kInvalidEmbeddedSound);
}

std::optional<std::span<const std::uint8_t>> embedded_sound(std::string_view style, SignalSound sound) {
  const auto& all = embedded_sounds();
  bool water = style == "water";
  if (!water && style != "clean") return std::nullopt;
  switch (sound) {
    case SignalSound::Start: return water ? all.water_start : all.clean_start;
    case SignalSound::Success: return water ? all.water_success : all.clean_success;
    case SignalSound::Failure: return water ? all.water_failure : all.clean_failure;
    // Neither style has a recording for this cue, so even a known style gives nothing here.
    case SignalSound::Done: return std::nullopt;
  }
  return std::nullopt;
}

util::Result<void> audio_signal_thread(fw::App& app, SignalSound sound, const core::SignalSettings& settings) {
  // This comes before the style is looked at, so an unknown style is not reported while sound is
  // off or the volume is 0.
  if (!settings.sound_enabled || settings.sound_volume == 0) return {};
  // The settings allow up to 255, but everything from 100 up plays at full gain: 50 gives 0.5 and
  // 255 gives 1.0.
  float gain = static_cast<float>(std::min<int>(settings.sound_volume, 100)) / 100.0f;
  std::vector<std::uint8_t> wav;
  if (settings.sound_style == "beep") {
    static constexpr std::array<std::pair<float, std::uint32_t>, 2> kSuccess{{{880.0f, 40}, {1175.0f, 50}}};
    static constexpr std::array<std::pair<float, std::uint32_t>, 2> kFailure{{{233.0f, 45}, {233.0f, 45}}};
    switch (sound) {
      case SignalSound::Start: wav = synth_chirp(660, 880, gain); break;
      case SignalSound::Done: wav = synth_chirp(880, 660, gain); break;
      case SignalSound::Success: wav = synth_tone_sequence(kSuccess, 15, gain); break;
      case SignalSound::Failure: wav = synth_tone_sequence(kFailure, 45, gain); break;
    }
  } else {
    auto recorded = embedded_sound(settings.sound_style, sound);
    if (!recorded) return util::fail(kUnknownSoundStyle);
    // The recordings are shared, read-only data, so the gain is applied to a copy made for this
    // one playback.
    wav.assign(recorded->begin(), recorded->end());
    RUVA_TRY(apply_wav_gain(wav, gain));
  }
  // Never waited for: it ends when its sound has played.
  return util::try_spawn_detached(kSignalThreadName, [handle = app.handle(), wav = std::move(wav)]() mutable {
    play_audio_signal(std::move(wav), [&handle](const std::string& text) {
      (void)handle.with([&](fw::App& a) { audio_error_notice(a, text); });
    });
  });
}

void play_audio_signal(std::vector<std::uint8_t> wav, const std::function<void(const std::string&)>& on_failure) {
  // Without the asynchronous flag, PlaySoundW returns only after the sound has ended, so `wav`
  // outlives its use. kSND_NODEFAULT keeps Windows from playing its default sound instead.
  if (win32::sound().PlaySoundW(wav.data(), 0, win32::kSND_MEMORY | win32::kSND_NODEFAULT) == win32::kFALSE)
    on_failure(kPlaybackFailed);
}

void audio_error_notice(fw::App& app, const std::string& text) { (void)app.show_notification(kAudioNoticeTitle, text); }

}  // namespace ruva::system::signals
