// Muting the emulation engine's voices, measured on the tests' own 68000 code:
// the YM-2149's three tones and the STE's DMA sound of one SNDH file, each at a
// frequency of its own, and an Amiga track's four Paula channels. A muted voice's
// frequency leaves the spectrum, the others keep their levels, and the output is
// that of the tune without the muted voices.
#include <algorithm>
#include <string>

#include "chips/paula.h"
#include "chips/ste.h"
#include "chips/ym2149.h"
#include "tests/engine/engine_test_util.h"
#include "tools/measure.h"

using namespace engine_test;

namespace {

constexpr double RATE = 44100;
// The frequencies of tests/fixtures/app/voices.sndh.s: YM tone periods 239, 149
// and 67, and the DMA sound's 64-byte triangle at 50066 Hz as the mix steps it
// (in 1/256 bytes a sample).
const double VOICE_HZ[4] = {2000000.0 / (16 * 239), 2000000.0 / (16 * 149), 2000000.0 / (16 * 67),
                            RATE * ((50066 << 8) / 44100) / 256 / 64};
// Its tune n plays the voices of the bits of 16 - n.
int tune_playing(int voices) { return 16 - voices; }

class EngineMute : public EngineTest {
 protected:
  // Seconds of a track's stereo words; the first is dropped, while the DC
  // high-pass settles.
  std::vector<StereoWord> track(int t, int seconds) {
    EXPECT_EQ(api68_play(engine, t), 0);
    std::vector<StereoWord> out(size_t(RATE) * (seconds + 1));
    // The track starts at once, even over a running one.
    EXPECT_EQ(apply_change_track(engine), API68_TRACK_CHANGED);
    for (size_t done = 0; done < out.size(); done += 1000) {
      const int n = int(std::min<size_t>(1000, out.size() - done));
      EXPECT_EQ(api68_process(engine, out.data() + done, n) & ~API68_NO_FRAME, 0) << "track " << t;
    }
    EXPECT_EQ(cpu68_error_pop(&engine->cpu), nullptr);
    return std::vector<StereoWord>(out.begin() + size_t(RATE), out.end());
  }
  // The amplitude at each frequency, in one channel (0 left, 1 right).
  static std::vector<double> levels(const std::vector<StereoWord>& s, int channel, const double* hz, int n) {
    std::vector<double> x;
    for (StereoWord w : s) x.push_back(channel ? right_of(w) : left_of(w));
    measure::Block block(x.data(), x.size(), RATE);
    std::vector<double> out;
    for (int i = 0; i < n; i++) out.push_back(block.amplitude_at(hz[i]));
    return out;
  }
};

TEST_F(EngineMute, EachMutedVoiceOfTheYmAndTheDmaSoundLeavesTheSpectrum) {
  const std::vector<uint8_t> sndh = read_file(std::string(CHIPTIDE_SOURCE_DIR) + "/tests/fixtures/app/voices.sndh");
  ASSERT_EQ(api68_load_memory(engine, sndh.data(), int(sndh.size())), 0);
  ASSERT_EQ(api68_tracks(engine), 16);
  ASSERT_EQ(engine->disk->tracks[0].hardware, SC68_HW_YM | SC68_HW_STE);
  EXPECT_EQ(api68_get_voices(engine), API68_VOICES_ALL) << "a new engine hears everything";
  const std::vector<double> all = levels(track(1, 1), 0, VOICE_HZ, 4);
  for (int i = 0; i < 4; i++) ASSERT_GT(measure::dbfs(all[i]), -30) << "voice " << char('A' + i) << " is silent";
  for (int heard = 0; heard < API68_VOICES_ALL; heard++) {
    ASSERT_EQ(api68_set_voices(engine, heard), 0);
    EXPECT_EQ(api68_get_voices(engine), heard);
    const std::vector<StereoWord> muted = track(1, 1);
    // The tune that plays the heard voices only, with nothing muted.
    ASSERT_EQ(api68_set_voices(engine, API68_VOICES_ALL), 0);
    const std::vector<StereoWord> without = track(tune_playing(heard), 1);
    EXPECT_TRUE(muted == without) << "voices heard " << heard << ": not the tune without the others";
    const std::vector<double> got = levels(muted, 0, VOICE_HZ, 4), left = levels(without, 0, VOICE_HZ, 4);
    for (int i = 0; i < 4; i++) {
      const std::string where = "voices heard " + std::to_string(heard) + ", voice " + char('A' + i) + " at " +
                                std::to_string(VOICE_HZ[i]) + " Hz";
      if (heard & (1 << i)) {
        // The YM-2149's output is not the sum of its voices' levels: with fewer
        // voices sounding each comes out up to 1.1 dB louder, as on the chip (and
        // as in the tune without the others). The DMA sound adds linearly.
        EXPECT_NEAR(measure::db(got[i] / all[i]), 0, i < 3 ? 1.5 : 0.05) << where;
      } else {
        EXPECT_LT(measure::db(got[i] / all[i]), -35) << where;
        EXPECT_NEAR(got[i], left[i], 1e-3 * left[i] + 1e-9) << where;
      }
    }
  }
}

TEST_F(EngineMute, VoiceDMutesThePaulaChannelsAndTheYmVoicesLeaveThemAlone) {
  // tests/fixtures/engine/paula_voices.s: periods 124 and 97 on the left, 161 and
  // 211 on the right.
  const double hz[4] = {3579610.0 / 124 / 32, 3579610.0 / 97 / 32, 3579610.0 / 161 / 32, 3579610.0 / 211 / 32};
  Sc68Builder b;
  b.track().value("TY", SC68_HW_AMIGA).value("TI", 60).data(read_file(fixture_path("paula_voices.bin")));
  ASSERT_EQ(load(b), 0);
  const std::vector<StereoWord> all = track(1, 1);
  // The blend puts 5/16 of each side into the other: every channel shows on the left.
  const std::vector<double> heard = levels(all, 0, hz, 4);
  for (int i = 0; i < 4; i++) ASSERT_GT(measure::dbfs(heard[i]), -40) << hz[i] << " Hz";

  ASSERT_EQ(api68_set_voices(engine, API68_VOICE_D), 0);
  EXPECT_TRUE(track(1, 1) == all) << "the YM voices A, B and C muted change an Amiga track";
  ASSERT_EQ(api68_set_voices(engine, API68_VOICE_A | API68_VOICE_B | API68_VOICE_C), 0);
  const std::vector<StereoWord> muted = track(1, 1);
  EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](StereoWord w) { return w == 0; }))
      << "the four channels muted leave silence";
  // Unmuted while the track plays: the channels come back where they would be.
  ASSERT_EQ(api68_set_voices(engine, API68_VOICES_ALL), 0);
  std::vector<StereoWord> after(44100);
  ASSERT_EQ(api68_process(engine, after.data(), int(after.size())) & ~API68_NO_FRAME, 0);
  const std::vector<double> back = levels(after, 0, hz, 4);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(measure::db(back[i] / heard[i]), 0, 0.5) << hz[i] << " Hz";
}

TEST_F(EngineMute, EveryEngineStartsWithAllVoicesHeard) {
  ASSERT_EQ(api68_set_voices(engine, API68_VOICE_B), 0);
  EXPECT_EQ(ym_get_voices(&engine->ym), 2);
  EXPECT_FALSE(ste_dma_heard(&engine->ste));
  EXPECT_EQ(paula_get_voices(&engine->paula), 0);
  // The next engine, as the player makes one for each file.
  TearDown();
  SetUp();
  EXPECT_EQ(api68_get_voices(engine), API68_VOICES_ALL);
  EXPECT_EQ(ym_get_voices(&engine->ym), 7);
  EXPECT_TRUE(ste_dma_heard(&engine->ste));
  EXPECT_EQ(paula_get_voices(&engine->paula), 15);
  EXPECT_EQ(api68_set_voices(nullptr, 0), -1);
  EXPECT_EQ(api68_get_voices(nullptr), -1);
}

}  // namespace
