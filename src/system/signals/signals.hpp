#pragma once
// Feedback sounds of the headless pill: synthesised tones ("beep") or embedded recordings
// ("water", "clean"), each played through PlaySoundW on a short-lived "vexo-signal" thread of
// its own. Failures end as a notification, never as a failed text action.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/signal_settings.hpp"
#include "fw/core/app.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace ruva::system::signals {

// The values are the cues `headless_feedback` passes.
enum class SignalSound : std::uint8_t { Start = 0, Done = 1, Success = 2, Failure = 3 };

// The steps the pill reports with `headless_feedback`, by their names.
enum class SignalKind : std::uint8_t { Started = 0, Inserted = 1, Failed = 2, Cancelled = 3, Hide = 4 };

inline constexpr const char* kUnknownSoundStyle = "Unknown sound style.";
inline constexpr const char* kInvalidEmbeddedSound = "The embedded sound is not a valid 16-bit PCM WAV.";
inline constexpr const char* kPlaybackFailed = "Windows could not play the audio signal.";
inline constexpr const char* kAudioNoticeTitle = "Ruva DI · Audio";
inline constexpr const char* kSignalThreadName = "vexo-signal";

// The step named `name` (exact); nothing for any other name.
std::optional<SignalKind> signal_kind_variant(std::string_view name);
// The sound a step plays: started Start, inserted Success, failed and cancelled Failure, hide none.
std::optional<SignalSound> signal_sound_of(SignalKind kind);
// Reads the page's sound settings: an object with all three keys ("soundEnabled" a boolean,
// "soundStyle" a string, "soundVolume" an integer 0-255); other keys are ignored. The failure
// names the key and what was wrong with it.
util::Result<core::SignalSettings> signal_settings_field(const util::Json& value);

// A mono 16-bit 44,100 Hz WAV of `samples` (clamped to -1..1, scaled by 32,767, truncated).
std::vector<std::uint8_t> wav_from_samples(std::span<const float> samples);
// A 70 ms chirp from `from_hz` to `to_hz`.
std::vector<std::uint8_t> synth_chirp(float from_hz, float to_hz, float gain);
// Two tones (frequency Hz, duration ms), each followed by `gap_ms` of silence.
std::vector<std::uint8_t> synth_tone_sequence(std::span<const std::pair<float, std::uint32_t>, 2> tones,
                                              std::uint32_t gap_ms, float gain);
// Scales every sample of the first suitable "data" chunk of a 16-bit PCM WAV by `gain`.
util::Result<void> apply_wav_gain(std::vector<std::uint8_t>& wav, float gain);

// The embedded recording of `style` ("water" or "clean") for `sound`; nothing where there is none.
std::optional<std::span<const std::uint8_t>> embedded_sound(std::string_view style, SignalSound sound);

// Builds the sound and starts its thread; succeeds at once when nothing is to be played.
util::Result<void> audio_signal_thread(fw::App& app, SignalSound sound, const core::SignalSettings& settings);
// The body of a "vexo-signal" thread: plays `wav` to its end, reports a failure to `on_failure`.
void play_audio_signal(std::vector<std::uint8_t> wav, const std::function<void(const std::string&)>& on_failure);
// Tells the user that a sound could not play.
void audio_error_notice(fw::App& app, const std::string& text);

}  // namespace ruva::system::signals
