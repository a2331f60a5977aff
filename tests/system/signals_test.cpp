// Feedback sounds: the synthesised WAVs, the gain on embedded recordings, and playback on its
// own thread through PlaySoundW with failures shown as a notification.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "fw/fake_app.hpp"
#include "system/signals/embedded_sounds.hpp"
#include "system/signals/signals.hpp"
#include "util/thread.hpp"
#include "win32/api.hpp"
#include "win32/sim/simwin.hpp"

using namespace ruva;
namespace signals = system::signals;

namespace {

// Reads four bytes, lowest first, as WAV files store them. The top byte is widened to unsigned
// before the shift, because as an int a value from 0x80 up would run into the sign bit. There is
// no bounds check, so callers make sure of the size first.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// `data` is the byte offset of the first sample and `i` counts samples, not frames, so stereo
// channels alternate. The cast restores the sign: the bytes 18 FC give 0xFC18, which is -1000.
std::int16_t sample_at(const std::vector<std::uint8_t>& b, std::size_t data, std::size_t i) {
  return static_cast<std::int16_t>(u16_at(b, data + 2 * i));
}
std::string tag_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// The 44-byte header of a mono 44.1 kHz 16-bit WAV holding `count` samples.
void expect_synth_header(const std::vector<std::uint8_t>& wav, std::uint32_t count) {
  // A wrong size ends this helper before it reads the header. The calling test still goes on.
  ASSERT_EQ(wav.size(), 44 + 2 * std::size_t{count});
  EXPECT_EQ(tag_at(wav, 0), "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 bytes: 44 + 2 * count - 8 = 2 * count +
  // 36.
  EXPECT_EQ(u32_at(wav, 4), 2 * count + 36);
  EXPECT_EQ(tag_at(wav, 8), "WAVE");
  EXPECT_EQ(tag_at(wav, 12), "fmt ");
  EXPECT_EQ(u32_at(wav, 16), 16u);
  EXPECT_EQ(u16_at(wav, 20), 1);  // PCM
  EXPECT_EQ(u16_at(wav, 22), 1);  // mono
  EXPECT_EQ(u32_at(wav, 24), 44'100u);
  // Bytes per second: 44,100 samples of 2 bytes each.
  EXPECT_EQ(u32_at(wav, 28), 88'200u);
  EXPECT_EQ(u16_at(wav, 32), 2);
  EXPECT_EQ(u16_at(wav, 34), 16);
  EXPECT_EQ(tag_at(wav, 36), "data");
  EXPECT_EQ(u32_at(wav, 40), 2 * count);
}

// A WAV written chunk by chunk, for the walk's fixtures.
struct WavFixture {
  static std::vector<std::uint8_t> riff_header() {
    // The length is given because the literal contains zero bytes; without it the string would end
    // after "RIFF". The RIFF size stays 0, so these fixtures also show that the gain code does not
    // depend on that field.
    const std::string header("RIFF\0\0\0\0WAVE", 12);
    return {header.begin(), header.end()};
  }
  std::vector<std::uint8_t> bytes = riff_header();
  // Appends the tag, the size with its lowest byte first, and the data, then returns the fixture
  // so that calls can be chained.
  WavFixture& chunk(const char* tag, std::vector<std::uint8_t> data, bool pad = true) {
    bytes.insert(bytes.end(), tag, tag + 4);
    auto size = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    // The pad byte is not counted in the chunk size. It is not zero, so a walk that fails to skip
    // it reads a wrong tag next.
    if (pad && size % 2) bytes.push_back(0xEE);
    return *this;
  }
  // Format 1 is PCM, followed by 2 channels, 48,000 Hz (80 BB), 192,000 bytes per second, 4 bytes
  // per frame and 16 bits per sample.
  WavFixture& pcm16() { return chunk("fmt ", {1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0xEE, 2, 0, 4, 0, 16, 0}); }
  // Going through unsigned keeps the bit pattern of negative values, so -1000 becomes the bytes 18
  // FC.
  static std::vector<std::uint8_t> samples(std::initializer_list<std::int16_t> values) {
    std::vector<std::uint8_t> out;
    for (auto v : values) {
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff));
      out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    return out;
  }
};

// Takes the switch last so that it can default to on, while the struct expects it first.
core::SignalSettings settings(std::string style, std::uint8_t volume, bool enabled = true) {
  return core::SignalSettings{enabled, std::move(style), volume};
}

}  // namespace

TEST(SynthesisedSounds, ChirpAndToneBuffersHaveTheirSizesHeadersAndSamples) {
  auto chirp = signals::synth_chirp(660, 880, 1.0f);
  // 3,087 samples are 70 ms at 44,100 Hz; with the 44-byte header that makes 6,218 bytes.
  expect_synth_header(chirp, 3'087);
  EXPECT_EQ(chirp.size(), 6'218u);
  // The formula in double precision, computed apart from the code under test.
  auto expected_chirp = [](int i) {
    // The pitch rises from 660 to 880 Hz while the volume falls by a quarter. The last 132
    // samples, about 3 ms, fade out in a straight line: at sample 3000 the factor is 87 / 132. The
    // checks allow a difference of one step for rounding.
    double n = 3087, x = i / n, f = 660 + 220 * x, t = i / 44100.0;
    double fade = i < 2955 ? 1 : (n - i) / 132;
    return std::trunc(std::sin(2 * std::numbers::pi * f * t) * 0.2 * (1 - 0.25 * x) * fade * 32767);
  };
  for (int i : {1, 100, 1543, 2954, 3000, 3086})
    EXPECT_NEAR(sample_at(chirp, 44, i), expected_chirp(i), 1.0) << "chirp sample " << i;
  EXPECT_EQ(sample_at(chirp, 44, 0), 0);

  std::pair<float, std::uint32_t> failure_tones[] = {{233, 45}, {233, 45}};
  // 45 ms are 1,984.5 samples, cut to 1,984. Two tones, each followed by a gap of the same length,
  // give 4 * 1,984 = 7,936, so the last tone has a gap after it too.
  auto failure = signals::synth_tone_sequence(failure_tones, 45, 0.5f);
  expect_synth_header(failure, 7'936);
  EXPECT_EQ(failure.size(), 15'916u);
  auto expected_tone = [](int j) {  // 233 Hz over n = 1,984 samples, gain 0.5
    double n = 1984, fade = j < n - 132 ? 1 : (n - j) / 132;
    return std::trunc(std::sin(2 * std::numbers::pi * 233 * j / 44100.0) * 0.2 * 0.5 * (1 - 0.25 * j / n) * fade * 32767);
  };
  for (int j : {7, 500, 1900})
    EXPECT_NEAR(sample_at(failure, 44, j), expected_tone(j), 1.0) << "tone sample " << j;
  for (int j : {1984, 2500, 3967}) EXPECT_EQ(sample_at(failure, 44, j), 0) << "gap sample " << j;
  // One tone and one gap fill 3,968 samples. Sample 500 after that must match sample 500 of the
  // first tone, so the phase is not carried over.
  EXPECT_NEAR(sample_at(failure, 44, 3968 + 500), expected_tone(500), 1.0);  // the second tone starts over

  std::pair<float, std::uint32_t> success_tones[] = {{880, 40}, {1175, 50}};
  // 40, 15, 50 and 15 ms become 1,764 + 661 + 2,205 + 661 = 5,291 samples, each part being cut to
  // whole samples before they are added.
  expect_synth_header(signals::synth_tone_sequence(success_tones, 15, 1.0f), 5'291);
}

// Values are limited to the range -1 to 1 and multiplied by 32,767, so -2 gives -32,767 and never
// -32,768. The fraction is dropped towards zero: -0.99999 gives -32,766.67 and is stored as
// -32,766.
TEST(SynthesisedSounds, SamplesAreClampedThenScaledAndTruncated) {
  const float in[] = {2.0f, -2.0f, 0.5f, -0.99999f, 0.0000305f};
  auto wav = signals::wav_from_samples(in);
  EXPECT_EQ(sample_at(wav, 44, 0), 32'767);
  EXPECT_EQ(sample_at(wav, 44, 1), -32'767);
  EXPECT_EQ(sample_at(wav, 44, 2), 16'383);  // 16,383.5 truncated
  EXPECT_EQ(sample_at(wav, 44, 3), -32'766);
  EXPECT_EQ(sample_at(wav, 44, 4), 0);
}

// 1,001 at half gain is 500.5 and becomes 501, and the negative value mirrors it as -501. This
// differs from the synthesised sounds, which drop the fraction.
TEST(EmbeddedSounds, GainRoundsHalvesAwayFromZeroAndStaysInRange) {
  struct Case {
    float gain;
    std::int16_t in, out;
  } cases[] = {
      {1.0f, -32'768, -32'768}, {1.0f, 32'767, 32'767}, {0.5f, 1'001, 501},  {0.5f, -1'001, -501},
      {0.5f, 1'000, 500},       {0.5f, -32'768, -16'384}, {0.0f, -32'768, 0},
  };
  for (const auto& c : cases) {
    auto wav = WavFixture().pcm16().chunk("data", WavFixture::samples({c.in})).bytes;
    ASSERT_TRUE(signals::apply_wav_gain(wav, c.gain));
    EXPECT_EQ(sample_at(wav, wav.size() - 2, 0), c.out) << c.in << " at gain " << c.gain;
  }
}

TEST(EmbeddedSounds, TheChunkWalkPadsOddChunksAndNeedsAPcm16FormatBeforeItsData) {
  // An odd-sized chunk is followed by a pad byte; the walk must step over it to find "data".
  auto odd = WavFixture().pcm16().chunk("junk", {1, 2, 3}).chunk("data", WavFixture::samples({1000, -1000})).bytes;
  ASSERT_TRUE(signals::apply_wav_gain(odd, 0.5f));
  // The two samples are the last four bytes of the file, so they can be found without knowing the
  // offset of the data chunk.
  EXPECT_EQ(sample_at(odd, odd.size() - 4, 0), 500);
  EXPECT_EQ(sample_at(odd, odd.size() - 4, 1), -500);

  // The order of the chunks matters: the format that counts is the last one before the data. In
  // the last case the chunk states 4 bytes but only 3 remain, which must be an error rather than a
  // read past the end.
  struct Case {
    const char* why;
    std::vector<std::uint8_t> wav;
  } invalid[] = {
      {"not RIFF", [] { auto b = WavFixture().pcm16().chunk("data", WavFixture::samples({1})).bytes; b[0] = 'X'; return b; }()},
      {"no format before the data", WavFixture().chunk("data", WavFixture::samples({1})).pcm16().bytes},
      {"8-bit format", WavFixture().chunk("fmt ", {1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0x80, 0xBB, 0, 0, 1, 0, 8, 0})
                           .chunk("data", WavFixture::samples({1})).bytes},
      {"a later format replaces a suitable one",
       WavFixture().pcm16().chunk("fmt ", {3, 0, 1, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0, 4, 0, 16, 0})
           .chunk("data", WavFixture::samples({1})).bytes},
      {"empty data", WavFixture().pcm16().chunk("data", {}).bytes},
      {"data past the end", [] { auto b = WavFixture().pcm16().chunk("data", WavFixture::samples({1, 2})).bytes; b.pop_back(); return b; }()},
  };
  // Not const, because the gain is applied to the buffer in place.
  for (auto& c : invalid) {
    auto result = signals::apply_wav_gain(c.wav, 1.0f);
    ASSERT_FALSE(result) << c.why;
    EXPECT_EQ(result.error(), "The embedded sound is not a valid 16-bit PCM WAV.") << c.why;
  }
}

TEST(EmbeddedSounds, EachRecordingIsAStereo48kHzWavWithAListChunkOfItsStatedSize) {
  const auto& all = signals::embedded_sounds();
  struct Case {
    const char* name;
    std::span<const std::uint8_t> bytes;
    std::size_t size;
  } cases[] = {
      {"water start", all.water_start, 84'614},     {"water success", all.water_success, 107'654},
      {"water failure", all.water_failure, 61'574}, {"clean start", all.clean_start, 76'934},
      {"clean success", all.clean_success, 146'054}, {"clean failure", all.clean_failure, 99'974},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> wav(c.bytes.begin(), c.bytes.end());
    ASSERT_EQ(wav.size(), c.size) << c.name;
    EXPECT_EQ(u32_at(wav, 4), c.size - 8) << c.name;
    EXPECT_EQ(u16_at(wav, 22), 2) << c.name;
    EXPECT_EQ(u32_at(wav, 24), 48'000u) << c.name;
    EXPECT_EQ(u16_at(wav, 34), 16) << c.name;
    // The LIST chunk sits where the synthesised files have their data, so a fixed offset of 44
    // would be wrong for these recordings and the chunks have to be walked.
    EXPECT_EQ(tag_at(wav, 36), "LIST") << c.name;
    auto original = wav;
    ASSERT_TRUE(signals::apply_wav_gain(wav, 1.0f)) << c.name;
    EXPECT_EQ(wav, original) << c.name;  // full volume changes nothing
  }
}

// The member order matters: the simulated system is installed before the app starts, and as
// members are destroyed in reverse, the app goes away while the simulation is still in place.
struct Playback : testing::Test {
  win32::sim::SimWin os;
  win32::ScopedApi use{os};
  testing_support::RunningApp running;

  // Playback runs on another thread, so this waits until `count` sounds were played since the test
  // began and returns the latest. A test that plays several sounds therefore passes 1, 2, 3 and so
  // on.
  std::vector<std::uint8_t> played_after(util::Result<void> started, std::size_t count = 1) {
    EXPECT_TRUE(started) << (started ? "" : started.error());
    auto sounds = os.wait_for_played_sounds(count);
    // The sound is handed over as bytes in memory, and Windows must not play its default sound in
    // its place.
    EXPECT_EQ(sounds.back().flags, win32::kSND_MEMORY | win32::kSND_NODEFAULT);
    return sounds.back().bytes;
  }
};

TEST_F(Playback, EachStylePlaysItsSoundAtTheVolumeOnAThreadOfItsOwn) {
  const auto& all = signals::embedded_sounds();
  auto water_start = std::vector<std::uint8_t>(all.water_start.begin(), all.water_start.end());
  // 150 counts as 100: the recording as it is.
  EXPECT_EQ(played_after(signals::audio_signal_thread(running.app(), signals::SignalSound::Start, settings("water", 150))),
            water_start);
  auto halved = played_after(
      signals::audio_signal_thread(running.app(), signals::SignalSound::Start, settings("water", 50)), 2);
  // The file has 84,614 bytes, so the samples start at offset 134, behind the header and the LIST
  // chunk.
  std::size_t data = halved.size() - 84'480;  // the data chunk's samples end the file
  for (std::size_t i : {0u, 1000u, 20'000u})
    EXPECT_EQ(sample_at(halved, data, i),
              static_cast<std::int16_t>(std::round(sample_at(water_start, data, i) * 0.5)));
  // For this style the Done sound is the start chirp's pair of pitches turned round, falling from
  // 880 to 660 Hz.
  EXPECT_EQ(played_after(signals::audio_signal_thread(running.app(), signals::SignalSound::Done, settings("beep", 100)), 3),
            signals::synth_chirp(880, 660, 1.0f));
  EXPECT_EQ(played_after(signals::audio_signal_thread(running.app(), signals::SignalSound::Failure, settings("clean", 100)), 4)
                .size(),
            99'974u);
}

TEST_F(Playback, SilenceUnknownStylesAndAFailedPlaybackEndAsTheAudioNotice) {
  // Volume 0 comes with an unknown style and still succeeds, so silence is decided before the
  // style is looked up.
  for (auto quiet : {settings("no such style", 0), settings("beep", 100, false)})
    EXPECT_TRUE(signals::audio_signal_thread(running.app(), signals::SignalSound::Start, quiet));
  // Style names are matched with their exact letter case, so "Beep" is unknown. The two recorded
  // styles have no Done sound, and asking for one gives the same error.
  for (auto [style, sound] : {std::pair{"Beep", signals::SignalSound::Start}, {"water", signals::SignalSound::Done},
                              {"clean", signals::SignalSound::Done}}) {
    auto result = signals::audio_signal_thread(running.app(), sound, settings(style, 100));
    ASSERT_FALSE(result) << style;
    EXPECT_EQ(result.error(), "Unknown sound style.") << style;
  }
  EXPECT_TRUE(os.played_sounds().empty());

  // A thread that cannot be started is reported through the return value, with the system's text
  // unchanged.
  util::fail_next_thread_start("Resource temporarily unavailable");
  auto no_thread = signals::audio_signal_thread(running.app(), signals::SignalSound::Start, settings("beep", 100));
  ASSERT_FALSE(no_thread);
  EXPECT_EQ(no_thread.error(), "Resource temporarily unavailable");

  // This part calls the playback function directly on the test's thread, so the reported text can
  // be read at once, without waiting.
  os.faults().fail(win32::sim::Op::PlaySoundW, {.code = 263});
  std::vector<std::string> reported;
  signals::play_audio_signal(signals::synth_chirp(660, 880, 1.0f), [&](const std::string& text) { reported.push_back(text); });
  EXPECT_EQ(reported, std::vector<std::string>{"Windows could not play the audio signal."});
  signals::audio_error_notice(running.app(), reported.at(0));
  // Exactly one notification, the one just requested: the errors returned earlier in this test did
  // not show any on their own.
  auto shown = running.fake().notifications();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Ruva DI · Audio");
  EXPECT_EQ(shown[0].body, "Windows could not play the audio signal.");
}

// Unknown keys are ignored, but a missing key, a wrong type, a fraction or a number outside 0 to
// 255 is refused. A volume above 100 is accepted here and only capped at playback, where 150
// counts as 100.
TEST(SignalSettings, AllThreeKeysAreRequiredAndTheVolumeIsAByte) {
  auto read = [](const char* json) { return signals::signal_settings_field(util::parse_json(json).value()); };
  auto ok = read(R"({"soundEnabled":true,"soundStyle":"clean","soundVolume":255,"extra":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->sound_volume, 255);
  EXPECT_EQ(ok->sound_style, "clean");
  for (const char* bad : {R"({"soundEnabled":true,"soundStyle":"clean"})", R"({"soundStyle":"clean","soundVolume":1})",
                          R"({"soundEnabled":true,"soundStyle":"clean","soundVolume":256})",
                          R"({"soundEnabled":true,"soundStyle":"clean","soundVolume":-1})",
                          R"({"soundEnabled":true,"soundStyle":"clean","soundVolume":0.5})",
                          R"({"soundEnabled":1,"soundStyle":"clean","soundVolume":1})", R"([1])"})
    EXPECT_FALSE(read(bad)) << bad;
}
