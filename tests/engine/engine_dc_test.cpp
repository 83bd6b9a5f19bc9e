// The YM-2149's output is unipolar, as the chip's; the engine takes its DC off once,
// after the mix, with a high-pass whose state runs on from frame to frame and
// starts from silence with each track.
#include "tests/engine/engine_test_util.h"

using namespace engine_test;

namespace {

// The three-tone fixture's first tune: voice A alone at full level, 1953 Hz.
class EngineDcTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const std::vector<uint8_t> sndh =
        read_file(std::string(CHIPTIDE_SOURCE_DIR) + "/tests/fixtures/app/three_tones.sndh");
    ASSERT_FALSE(sndh.empty());
    ASSERT_EQ(api68_load_memory(engine, sndh.data(), int(sndh.size())), 0);
    ASSERT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
  }
  // The left channel of the next n stereo words.
  std::vector<int> left(int n) {
    out.assign(size_t(n), 0);
    EXPECT_GE(api68_process(engine, out.data(), n), 0);
    std::vector<int> l;
    for (StereoWord w : out) l.push_back(left_of(w));
    return l;
  }
  std::vector<StereoWord> out = std::vector<StereoWord>(16, 0);
};

TEST_F(EngineDcTest, TheSquareWaveSettlesAroundZero) {
  left(22050);  // half a second: the high-pass (5 Hz) has settled
  const std::vector<int> s = left(22050);
  double mean = 0;
  int low = 0, high = 0;
  for (int v : s) {
    mean += v;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  mean /= double(s.size());
  EXPECT_LT(std::abs(mean), 16.0);
  EXPECT_GT(high, 4000);  // the tone is loud
  EXPECT_NEAR(double(high) / -low, 1.0, 0.03);
}

TEST_F(EngineDcTest, EachTrackStartsTheHighPassFromSilence) {
  left(22050);
  // The same tune again: the chip and the filter start from silence, so the first
  // words are the tone's onset, not the last track's DC taken off a silent chip.
  ASSERT_EQ(api68_play(engine, 1), 0);
  ASSERT_EQ(api68_process(engine, out.data(), 8), API68_TRACK_CHANGED);  // applied, nothing written
  const std::vector<int> s = left(8);
  EXPECT_EQ(s[0], 0);
  for (int v : s) EXPECT_GT(v, -500);
}

}  // namespace
