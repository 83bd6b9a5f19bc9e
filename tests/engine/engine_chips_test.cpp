// The whole handheld path on the tests' own 68000 code: a timer interrupt
// driving the YM-2149, STE DMA sound, and Amiga Paula samples blended.
#include <algorithm>
#include <cstdlib>

#include "tests/engine/engine_test_util.h"

using namespace engine_test;

namespace {

class EngineChipsTest : public EngineTest {
 protected:
  // Plays the one-track disk of the fixture for about seconds of sound.
  std::vector<StereoWord> play(const char* fixture, uint32_t hardware, int seconds) {
    Sc68Builder b;
    b.track().value("TY", hardware).value("TI", 60).data(read_file(fixture_path(fixture)));
    EXPECT_EQ(load(b), 0);
    std::vector<StereoWord> out(size_t(44100 * seconds));
    EXPECT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
    for (size_t done = 0; done < out.size(); done += 1000) {
      const int n = int(std::min<size_t>(1000, out.size() - done));
      EXPECT_EQ(api68_process(engine, out.data() + done, n) & ~API68_NO_FRAME, 0);
    }
    EXPECT_EQ(cpu68_error_pop(&engine->cpu), nullptr);
    return out;
  }

  // Sign changes of one channel (0 left, 1 right), values of 0 skipped.
  static int sign_changes(const std::vector<StereoWord>& s, int channel) {
    int changes = 0, last = 0;
    for (StereoWord w : s) {
      const int v = channel ? right_of(w) : left_of(w);
      const int sign = (v > 0) - (v < 0);
      if (sign && last && sign != last) ++changes;
      if (sign) last = sign;
    }
    return changes;
  }
};

TEST_F(EngineChipsTest, TimerInterruptDrivesTheYm) {
  // 3200 volume flips per second: a 1600 Hz square in both channels.
  const std::vector<StereoWord> out = play("ym_timer.bin", SC68_HW_YM, 1);
  EXPECT_NEAR(sign_changes(out, 0), 3200, 40);
  int peak = 0;
  for (StereoWord w : out) {
    EXPECT_EQ(left_of(w), right_of(w));
    peak = std::max(peak, std::abs(int(left_of(w))));
  }
  EXPECT_GT(peak, 10000);
}

TEST_F(EngineChipsTest, XbiosStubAnswersTrap14) {
  play("xbios.bin", SC68_HW_YM, 1);
  EXPECT_NEAR(double(peek_long(0x520)), 3200.0, 70.0);  // timer A interrupts in a second
  EXPECT_EQ(engine->cpu.memory[0x524] << 8 | engine->cpu.memory[0x525], 0x5ABE);
  // Kbdvbase: nine vectors, each to an RTS of the stub.
  const uint32_t table = peek_long(0x530);
  for (uint32_t i = 0; i < 9; ++i) {
    const uint32_t vector = peek_long(table + 4 * i);
    EXPECT_EQ(engine->cpu.memory[vector] << 8 | engine->cpu.memory[vector + 1], 0x4E75) << "vector " << i;
  }
  // Iorec: buffer inside the stub, size 4, head and tail 0, low mark 0, high mark 3.
  const uint32_t record = peek_long(0x534);
  EXPECT_EQ(peek_long(record), record - 4);
  EXPECT_EQ(peek_long(record + 4), 0x00040000u);
  EXPECT_EQ(peek_long(record + 8), 0u);
  EXPECT_EQ(peek_long(record + 10), 3u);
  EXPECT_EQ(peek_long(0x538), 0x12345678u);
}

TEST_F(EngineChipsTest, SteDmaSamplesComeOut) {
  // +-100 at DMA gain 64 over the silent YM of an STE-only track.
  const std::vector<StereoWord> out = play("ste_dma.bin", SC68_HW_STE, 1);
  // 32 bytes per period at 50066 Hz: about 3129 sign changes a second.
  EXPECT_NEAR(sign_changes(out, 0), 3129, 40);
  for (StereoWord w : out) {
    ASSERT_TRUE(left_of(w) == 6400 || left_of(w) == -6400) << left_of(w);
    ASSERT_EQ(left_of(w), right_of(w));
  }
}

TEST_F(EngineChipsTest, PaulaChannelZeroIsBlendedIntoBothSides) {
  // Channel 0 at +-64, full volume: 8192 on the left alone, then the default
  // blend of 20480 gives the right 5/16 of it and leaves the left 11/16.
  ASSERT_EQ(engine->amiga_blend, 20480);
  const std::vector<StereoWord> out = play("paula.bin", SC68_HW_AMIGA, 1);
  int peak_left = 0, peak_right = 0;
  for (StereoWord w : out) {
    peak_left = std::max(peak_left, int(left_of(w)));
    peak_right = std::max(peak_right, int(right_of(w)));
  }
  EXPECT_EQ(peak_left, 8192 * 45056 / 65536);
  EXPECT_EQ(peak_right, 8192 * 20480 / 65536);
  // 3579610 / 124 samples a second over a 32-byte loop: about 1804 sign changes.
  EXPECT_NEAR(sign_changes(out, 1), 1804, 30);
}

}  // namespace
