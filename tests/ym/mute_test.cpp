// Muting the YM engine's voices, measured: three voices at frequencies of their
// own, as square waves, through the envelope, as a digi-drum and as a SID voice;
// every set of muted voices takes exactly those frequencies out of the spectrum
// and leaves the others' levels as they were. Muted voices play on unheard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tools/measure.h"
#include "tools/ymTuneWriter.h"
#include "ym/ymMusic.h"

using namespace ymwrite;

namespace {

struct MusicDeleter {
  void operator()(YmMusic* m) const { ymMusicDelete(m); }
};
using Music = std::unique_ptr<YmMusic, MusicDeleter>;

constexpr double RATE = 44100;
constexpr double YM_CLOCK = 2000000;

// Tone periods of voices A, B and C: 523.0, 838.9 and 1865.7 Hz, whose odd
// harmonics stay well away from the other voices' frequencies. Below 256: the
// effect slots' code bytes share registers 1 and 3 with the coarse periods.
constexpr int PERIOD[3] = {239, 149, 67};

double tone_hz(int period) { return YM_CLOCK / (16.0 * period); }

// Timer effects count the MFP's 2457600 Hz clock through the predivisor 4.
constexpr double MFP_CLOCK = 2457600;
// The drum on voice A: 16-byte periods at 2457600 / (4 x 28) bytes a second, 1371.4 Hz.
constexpr int DRUM_COUNT = 28;
constexpr int DRUM_PERIOD_BYTES = 16;
// The SID voice on C: its level toggles at 2457600 / (4 x 100) Hz, a 3072 Hz square.
constexpr int SID_COUNT = 100;

// What the voices play besides square waves at fixed levels.
enum Voicing { SQUARES = 0, ENVELOPE_B = 1, DRUM_A = 2, SID_C = 4 };

struct Tune {
  Bytes image;
  double hz[3];  // the frequency each voice plays
};

// Two seconds of the three voices at volume 12, tones on and noise off; voice B
// in envelope mode, voice A replaying a digi-drum, voice C a SID voice as asked.
// The voices whose bits are clear in `present` are left out of the tune instead:
// tone and noise off, volume 0 (a constant level) and no effect.
Tune three_voices(int voicing, int present = 7) {
  Ym5Tune t;
  Frame f{};
  f[7] = 0x38;
  for (int v = 0; v < 3; v++) {
    f[2 * v] = uint8_t(PERIOD[v]);
    f[8 + v] = 12;
    if (!(present & (1 << v))) {
      f[7] |= 1 << v;
      f[8 + v] = 0;
    }
  }
  f[13] = 0xFF;  // no envelope write
  t.frames.assign(100, f);
  Tune tune{{}, {tone_hz(PERIOD[0]), tone_hz(PERIOD[1]), tone_hz(PERIOD[2])}};
  if (voicing & ENVELOPE_B) {
    // Shape 11 falls once and then holds 15: voice B at full level through the envelope.
    if (present & 2)
      for (Frame& g : t.frames) g[9] = 0x10;
    t.frames[0][11] = 10;
    t.frames[0][13] = 11;
  }
  if (voicing & DRUM_A) {
    // One drum long enough for the whole tune, started in the first frame (effect
    // slot 2: code 0x50 in byte 3, predivisor in byte 8, count in byte 15; drum 0,
    // as the low bits of the voice-A volume byte say).
    Bytes drum;
    for (int i = 0; i < 50000; i++) drum.push_back(i % DRUM_PERIOD_BYTES < DRUM_PERIOD_BYTES / 2 ? 200 : 0);
    t.drums = {drum};
    for (Frame& g : t.frames) g[8] = 0;
    if (present & 1) {
      t.frames[0][3] = 0x50;
      t.frames[0][8] = 1 << 5;
      t.frames[0][15] = DRUM_COUNT;
    }
    tune.hz[0] = MFP_CLOCK / (4 * DRUM_COUNT) / DRUM_PERIOD_BYTES;
  }
  if (voicing & SID_C) {
    // The SID voice in every frame (slot 1: bytes 1, 6 and 14), voice C's tone
    // off: its level alone is its sound.
    for (Frame& g : t.frames) {
      g[7] |= 4;
      if (!(present & 4)) continue;
      g[1] = 0x30;
      g[6] = 1 << 5;
      g[14] = SID_COUNT;
    }
    tune.hz[2] = MFP_CLOCK / (4 * SID_COUNT) / 2;
  }
  tune.image = ym5Dump(t);
  return tune;
}

Music loaded(const Bytes& image) {
  Music m(ymMusicNew(44100));
  EXPECT_EQ(ymMusicLoadBuffer(m.get(), image.data(), ymu32(image.size())), 1) << ymMusicErrorText(m.get());
  return m;
}

// The second second of a tune, the voices of `heard` heard.
std::vector<double> second_second(const Tune& tune, int heard) {
  Music m = loaded(tune.image);
  ymMusicSetVoices(m.get(), heard);
  EXPECT_EQ(ymMusicGetVoices(m.get()), heard);
  std::vector<ymsample> s(88200);
  EXPECT_EQ(ymMusicRender(m.get(), s.data(), int(s.size())), 1);
  return std::vector<double>(s.begin() + 44100, s.end());
}

// The amplitude at each voice's frequency.
std::vector<double> levels(const Tune& tune, const std::vector<double>& x) {
  measure::Block block(x.data(), x.size(), RATE);
  std::vector<double> out;
  for (double hz : tune.hz) out.push_back(block.amplitude_at(hz));
  return out;
}

TEST(YmMute, EachMutedVoiceLeavesTheSpectrumAndTheOthersStay) {
  const struct {
    int voicing;
    const char* what;
  } voicings[] = {{SQUARES, "square waves"},
                  {ENVELOPE_B, "B through the envelope"},
                  {DRUM_A, "A a digi-drum"},
                  {SID_C, "C a SID voice"},
                  {ENVELOPE_B | DRUM_A | SID_C, "all three effects"}};
  for (const auto& v : voicings) {
    const Tune tune = three_voices(v.voicing);
    const std::vector<double> all = levels(tune, second_second(tune, 7));
    for (int i = 0; i < 3; i++)
      ASSERT_GT(measure::dbfs(all[i]), -30) << v.what << ": voice " << char('A' + i) << " is not playing";
    for (int heard = 0; heard < 7; heard++) {
      const std::vector<double> x = second_second(tune, heard);
      // What is left at a muted voice's frequency is the others' aliased
      // harmonics, as in the tune without that voice; the output is that tune's.
      const Tune without = three_voices(v.voicing, heard);
      const std::vector<double> y = second_second(without, 7);
      EXPECT_TRUE(x == y) << v.what << ", voices heard " << heard << ": not the tune without the others";
      const std::vector<double> got = levels(tune, x), left = levels(tune, y);
      for (int i = 0; i < 3; i++) {
        const std::string where = std::string(v.what) + ", voices heard " + std::to_string(heard) + ", voice " +
                                  char('A' + i) + " at " + std::to_string(tune.hz[i]) + " Hz";
        if (heard & (1 << i)) {
          EXPECT_NEAR(measure::db(got[i] / all[i]), 0, 0.05) << where;
        } else {
          EXPECT_LT(measure::db(got[i] / all[i]), -35) << where;
          EXPECT_NEAR(got[i], left[i], 1e-3 * left[i] + 1e-9) << where;
        }
      }
    }
  }
}

TEST(YmMute, MutedVoicesPlayOnAndComeBackInStep) {
  // A a drum, B through the envelope, C a SID voice, all muted for the first half
  // second and then heard: once the DC adjuster's 512 samples have passed, every
  // sample is that of the tune heard throughout.
  const Tune tune = three_voices(ENVELOPE_B | DRUM_A | SID_C);
  Music heard = loaded(tune.image), muted = loaded(tune.image);
  constexpr int HALF = 22050;
  std::vector<ymsample> a(2 * HALF), b(2 * HALF);
  ymMusicSetVoices(muted.get(), 0);
  ASSERT_EQ(ymMusicRender(heard.get(), a.data(), HALF), 1);
  ASSERT_EQ(ymMusicRender(muted.get(), b.data(), HALF), 1);
  ymMusicSetVoices(muted.get(), 7);
  ASSERT_EQ(ymMusicRender(heard.get(), a.data() + HALF, HALF), 1);
  ASSERT_EQ(ymMusicRender(muted.get(), b.data() + HALF, HALF), 1);
  int differ = 0;
  for (int i = HALF + 514; i < 2 * HALF; i++) differ += a[i] != b[i];
  EXPECT_EQ(differ, 0);
  // While all are muted nothing sounds.
  int loud = 0;
  for (int i = 0; i < HALF; i++) loud = std::max(loud, std::abs(int(b[i])));
  EXPECT_EQ(loud, 0);
  // The setting outlives a reload of the tune.
  ymMusicSetVoices(muted.get(), 5);
  ASSERT_EQ(ymMusicLoadBuffer(muted.get(), tune.image.data(), ymu32(tune.image.size())), 1);
  EXPECT_EQ(ymMusicGetVoices(muted.get()), 5);
}

}  // namespace
