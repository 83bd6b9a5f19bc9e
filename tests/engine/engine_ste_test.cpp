// STE machines: the DMA sound's frame ends drive MFP timer A in event-count
// mode and GPIP 7, MicroWire transfers that replays wait for come to an end,
// and the LMC1992's settings shape what real tunes sound like.
#include <algorithm>
#include <cmath>

#include "chips/ste.h"
#include "tests/engine/engine_test_util.h"

using namespace engine_test;

namespace {

class EngineSteTest : public EngineTest {
 protected:
  // Loads a file of the shared corpus; false when it is absent.
  bool load_corpus(const std::string& name) {
    const std::vector<uint8_t> file = read_file(std::string(CHIPTIDE_SHARED) + "/corpus/" + name);
    if (file.empty()) return false;
    EXPECT_EQ(api68_load_memory(engine, file.data(), int(file.size())), 0) << name;
    return true;
  }
  // Renders seconds of the loaded disk's default track, 1000 words at a time.
  std::vector<StereoWord> render(int seconds) {
    std::vector<StereoWord> out(size_t(44100 * seconds));
    EXPECT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
    for (size_t done = 0; done < out.size(); done += 1000) {
      const int n = int(std::min<size_t>(1000, out.size() - done));
      EXPECT_GE(api68_process(engine, out.data() + done, n), 0);
    }
    return out;
  }
};

TEST_F(EngineSteTest, DmaFrameEndsDriveTimerA) {
  Sc68Builder b;
  b.track().value("TY", SC68_HW_YM | SC68_HW_STE).value("TI", 60).data(read_file(fixture_path("ste_timer_a.bin")));
  ASSERT_EQ(load(b), 0);
  render(2);
  EXPECT_EQ(cpu68_error_pop(&engine->cpu), nullptr);
  // 100 frames of 160000 cycles: ten ends every 640000 cycles (1000 bytes at 640
  // cycles a byte), the eleventh with the old length too, then one every 320000.
  EXPECT_NEAR(double(peek_long(0x1000)), 11 + (16000000 - 11 * 640000) / 320000, 1.0);
  // Every play call came back from its MicroWire wait.
  EXPECT_NEAR(double(peek_long(0x1004)), 100, 1.0);
  EXPECT_EQ(ste_mixer_settings(&engine->ste)->masterDb, 0);
}

// RMS level of each second of the left channel.
std::vector<double> levels(const std::vector<StereoWord>& s) {
  std::vector<double> out;
  for (size_t at = 0; at + 44100 <= s.size(); at += 44100) {
    double sum = 0;
    for (size_t i = at; i < at + 44100; ++i) sum += double(left_of(s[i])) * left_of(s[i]);
    out.push_back(std::sqrt(sum / 44100));
  }
  return out;
}

TEST_F(EngineSteTest, RealDmaTimedTunePlaysMusic) {
  const std::string path = std::string(CHIPTIDE_SHARED) + "/corpus/sndh/Tao/TSD_STe/Airwaves.sndh";
  const std::vector<uint8_t> file = read_file(path);
  if (file.empty()) GTEST_SKIP() << "no SNDH corpus at " << path;
  ASSERT_EQ(api68_load_memory(engine, file.data(), int(file.size())), 0);
  // Its slow opening holds one chord for seven seconds; the tune moves on after.
  const std::vector<double> level = levels(render(20));
  EXPECT_EQ(cpu68_error_pop(&engine->cpu), nullptr);
  const auto [low, high] = std::minmax_element(level.begin(), level.end());
  EXPECT_GT(*low, 500.0);
  EXPECT_GT(*high, 1.3 * *low);
  int changes = 0;
  for (size_t i = 1; i < level.size(); ++i) changes += std::fabs(level[i] - level[i - 1]) > 0.02 * level[i];
  EXPECT_GT(changes, 5);
}

TEST_F(EngineSteTest, GpipChainedSamplesPlayOn) {
  // Chambers of Shaolin chains one-shot samples of two to four seconds on the GPIP 7
  // interrupt at each sample's end: the music goes on after the first one.
  if (!load_corpus("sndh/Mad_Max/Games/Chambers_of_Shaolin_STe.sndh")) GTEST_SKIP() << "no SNDH corpus";
  const std::vector<double> level = levels(render(10));
  EXPECT_EQ(cpu68_error_pop(&engine->cpu), nullptr);
  for (size_t second = 0; second < level.size(); ++second) EXPECT_GT(level[second], 300.0) << second;
}

TEST_F(EngineSteTest, MasterAndChannelVolumesShapeADmaTune) {
  // Dalarna Calling fades in over seven seconds with the channel volumes, at master
  // -4 dB, in mix setting 00: the DMA sound at its full level with the YM 12 dB down.
  if (!load_corpus("sndh-machine/505__DMA__Dalarna_Calling.sndh")) GTEST_SKIP() << "no machine corpus";
  const std::vector<double> level = levels(render(12));
  EXPECT_EQ(cpu68_error_pop(&engine->cpu), nullptr);
  EXPECT_EQ(ste_mixer_settings(&engine->ste)->mixMode, 0);
  EXPECT_EQ(ste_mixer_settings(&engine->ste)->masterDb, -4);
  EXPECT_GT(20 * std::log10(level[8] / std::max(level[0], 1.0)), 25.0);  // the fade-in
  EXPECT_GT(20 * std::log10(level[10]), 50.0);            // and full level after it
}

TEST_F(EngineSteTest, TrackStartResetsTheLmc1992) {
  // Schwerlasttransport cuts the bass and sweeps the treble; the next tune, which
  // never talks to the LMC1992, finds it at master 0 dB, channels 0 dB, flat, mix 01.
  if (!load_corpus("sndh/505/Schwerlasttransport.sndh")) GTEST_SKIP() << "no SNDH corpus";
  render(2);
  EXPECT_EQ(ste_mixer_settings(&engine->ste)->bassDb, -12);
  api68_close(engine);
  ASSERT_TRUE(load_corpus("sndh/Mad_Max/Games/Wings_Of_Death.sndh"));
  render(1);
  const SteMixerSettings* s = ste_mixer_settings(&engine->ste);
  EXPECT_EQ(s->masterDb, 0);
  EXPECT_EQ(s->volumeADb, 0);
  EXPECT_EQ(s->volumeBDb, 0);
  EXPECT_EQ(s->bassDb, 0);
  EXPECT_EQ(s->trebleDb, 0);
  EXPECT_EQ(s->mixMode, 1);
}

}  // namespace
