// YM-2149 emulator: the level model, the ports and the measured sound.
#include "chips/ym2149.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// One 50 Hz frame of the 8 MHz 68000: 5000 steps, 882 samples at 44100 Hz.
constexpr uint32_t FRAME = 160000;
// Samples the decimation filter takes to settle after a change of level.
constexpr int SETTLE = 11;

const uint16_t ONE_VOICE[16] = {0,    110,  230,  355,   582,   801,   1227,  1701,
                                2471, 3403, 5071, 6940, 10426, 14762, 23799, 36754};

class Ym : public ::testing::Test {
 protected:
  // The record is large and points into itself: on the heap, never copied.
  std::unique_ptr<Ym2149> chip = std::make_unique<Ym2149>();
  Ym2149* const ym = chip.get();

  void SetUp() override {
    ym_init(ym);
    ym_sampling_rate(ym, 44100);
    ym_set_voices(ym, 7);
  }
  // Writes a register the way replay code does: select, then data port.
  void poke(int reg, int value, uint32_t cycle = 0) {
    ym->io.write_byte(&ym->io, 0xFF8800, reg, cycle);
    ym->io.write_byte(&ym->io, 0xFF8802, value, cycle);
  }
  // Mixes whole frames as the engine does, rebasing the queues after each one.
  std::vector<int32_t> render(int frames) {
    std::vector<int32_t> out;
    for (int f = 0; f < frames; f++) {
      int n = ym_mix(ym, FRAME);
      out.insert(out.end(), ym_output_buffer(ym), ym_output_buffer(ym) + n);
      ym->io.adjust_cycles(&ym->io, FRAME);
    }
    return out;
  }
  // Crossings of the mean level of the samples from `from` on.
  static int crossings(const std::vector<int32_t>& s, size_t from = SETTLE) {
    double mean = 0;
    for (size_t i = from; i < s.size(); i++) mean += s[i];
    mean /= double(s.size() - from);
    int n = 0;
    for (size_t i = from + 1; i < s.size(); i++)
      if ((s[i] >= mean) != (s[i - 1] >= mean)) n++;
    return n;
  }
};

TEST(YmLevelTable, MeetsTheMeasuredLevels) {
  std::vector<uint16_t> t(4096);
  ym_build_level_table(t.data());
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[4095], 65535);
  for (int v = 0; v < 16; v++) {
    EXPECT_EQ(t[v << 8], ONE_VOICE[v]) << v;
    EXPECT_EQ(t[v << 4], ONE_VOICE[v]) << v;
    EXPECT_EQ(t[v], ONE_VOICE[v]) << v;
  }
  EXPECT_EQ(t[0xDDD], 35979);
  EXPECT_EQ(t[0xEEE], 50235);
  EXPECT_EQ(t[0xFFF], 65535);
  for (int a = 0; a < 16; a++)
    for (int b = 0; b < 16; b++)
      for (int c = 0; c < 16; c++) {
        int i = a << 8 | b << 4 | c;
        ASSERT_EQ(t[i], t[b << 8 | c << 4 | a]) << i;
        ASSERT_EQ(t[i], t[a << 8 | c << 4 | b]) << i;
        if (a < 15) {
          ASSERT_LT(t[i], t[i + 0x100]) << i;
        }
      }
  // The voices interact: two loud voices give less than the sum of their levels.
  EXPECT_LT(t[0xFF0], 2 * 36754);
}

TEST(YmLevelTable, InitRescalesOnce) {
  std::vector<uint16_t> raw(4096);
  ym_build_level_table(raw.data());
  auto first = std::make_unique<Ym2149>(), second = std::make_unique<Ym2149>();
  ym_init(first.get());
  EXPECT_EQ(ymLevelTable[4095], 53247);
  // The table the chip starts from is made when compiled; it is the model as
  // ym_build_level_table computes it now, entry for entry.
  for (int i = 0; i < 4096; i++) ASSERT_EQ(ymLevelTable[i], raw[i] * 13312u >> 14) << i;
  std::vector<uint16_t> once(ymLevelTable, ymLevelTable + 4096);
  // Neither the same record again nor another one rescales it again.
  ym_init(first.get());
  EXPECT_EQ(once, std::vector<uint16_t>(ymLevelTable, ymLevelTable + 4096));
  ym_init(second.get());
  EXPECT_EQ(once, std::vector<uint16_t>(ymLevelTable, ymLevelTable + 4096));
}

// The decimation tables of 44100 Hz come from the compiler's math, those of other
// rates from the library's: both must give the same tables, and going to another
// rate and back must give the compiled ones again.
TEST(YmFilterTables, CompiledEqualRunTime) {
  EXPECT_EQ(ym_filter_tables_differences(), 0);
  auto chip = std::make_unique<Ym2149>();
  Ym2149* const ym = chip.get();
  ym_init(ym);
  ym_sampling_rate(ym, 44100);
  std::vector<double> before;
  for (int q = 0; q < 60 * YM_FILTER_PHASES; q += 7) before.push_back(ym_filter_step(ym, q / double(YM_FILTER_PHASES)));
  ym_sampling_rate(ym, 32000);
  EXPECT_NE(ym_filter_step(ym, double(7 * 91) / YM_FILTER_PHASES), before[91]);
  ym_sampling_rate(ym, 44100);
  for (size_t i = 0; i < before.size(); i++)
    ASSERT_EQ(ym_filter_step(ym, double(7 * i) / YM_FILTER_PHASES), before[i]) << i;
}

TEST_F(Ym, PortsSelectWriteAndReadBack) {
  ym->io.write_long(&ym->io, 0xFF8800, 0x08000F00, 0);
  EXPECT_EQ(ym_read_register(ym, 8), 0x0F);
  EXPECT_EQ(ym->io.read_byte(&ym->io, 0xFF8800, 0), 0x0Fu);  // seen before any mix
  EXPECT_EQ(ym->io.read_word(&ym->io, 0xFF8800, 0), 0x0F00u);
  EXPECT_EQ(ym->io.read_long(&ym->io, 0xFF8800, 0), 0x0F000000u);
  EXPECT_EQ(ym->io.read_byte(&ym->io, 0xFF8801, 0), 0u);
  EXPECT_EQ(ym->io.read_byte(&ym->io, 0xFF8802, 0), 0u);
  ym->io.write_word(&ym->io, 0xFF8800, 0x0100, 0);  // word writes use the high byte
  ym->io.write_word(&ym->io, 0xFF8802, 0x0A00, 0);
  EXPECT_EQ(ym_read_register(ym, 1), 0x0A);
  poke(7, 0x2A);   // queued for both the noise and the tone pass
  poke(13, 0x0E);  // envelope queue
  EXPECT_EQ(ym_read_register(ym, 7), 0x2A);
  EXPECT_EQ(ym_read_register(ym, 13), 0x0E);
  poke(14, 0x55);  // port A latches its value, which TOS's Offgibit and Ongibit change
  EXPECT_EQ(ym->io.read_byte(&ym->io, 0xFF8800, 0), 0x55u);
  EXPECT_EQ(ym_read_register(ym, 15), 0);
  poke(16, 0x55);  // no register
  EXPECT_EQ(ym->io.read_byte(&ym->io, 0xFF8800, 0), 0u);
  // The mix keeps the latest value; a full queue keeps overwriting its last entry.
  for (int i = 0; i < 3000; i++) ym_write_register(ym, 0, i & 0xFF, 0);
  EXPECT_EQ(ym_read_register(ym, 0), 2999 & 0xFF);
  render(1);
  EXPECT_EQ(ym_read_register(ym, 0), 2999 & 0xFF);
  EXPECT_EQ(ym_read_register(ym, 8), 0x0F);
}

TEST_F(Ym, ResetIsSilent) {
  ym_reset(ym);
  std::vector<int32_t> s = render(2);
  ASSERT_EQ(s.size(), 2u * 882);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int32_t v) { return v == 0; }));
}

TEST_F(Ym, SamplingRateLimits) {
  EXPECT_EQ(ym_sampling_rate(ym, 5000), 6000);
  EXPECT_EQ(ym_sampling_rate(ym, 60000), 50000);
  EXPECT_EQ(ym_sampling_rate(ym, 0), 50000);
  EXPECT_EQ(ym_sampling_rate(ym, 22050), 22050);
  // One frame at 50000 Hz: a sample every 5 steps.
  EXPECT_EQ(ym_sampling_rate(ym, 50000), 50000);
  EXPECT_EQ(render(1).size(), 1000u);
}

TEST_F(Ym, TonePeriodGivesItsFrequency) {
  for (int period : {50, 142, 284, 1000, 4095}) {
    ym_reset(ym);
    poke(7, 0x3E);  // tone on voice 0 only, no noise
    poke(8, 15);
    poke(0, period & 0xFF);
    poke(1, period >> 8);
    std::vector<int32_t> s = render(50);  // one second
    double expected = 2000000.0 / (16 * period);
    EXPECT_NEAR(crossings(s) / 2.0, expected, expected * 0.01 + 1) << period;
  }
}

TEST_F(Ym, TonePeriodZeroOrOneIsConstant) {
  for (int period : {0, 1}) {
    ym_reset(ym);
    poke(7, 0x3E);
    poke(8, 15);
    poke(0, period);
    std::vector<int32_t> s = render(2);
    std::vector<int32_t> tail(s.begin() + SETTLE, s.end());
    // The filter's 4-step moving sum takes the mean of the on and off levels, to
    // within the rounding of its tables (below -54 dBFS).
    const int32_t mean = ymLevelTable[0xF00] / 2;
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [&](int32_t v) { return std::abs(v - mean) <= 64; })) << period;
  }
}

TEST_F(Ym, VolumeWritesSplitTheFrame) {
  poke(7, 0x3F);  // tone and noise off: the voice plays its fixed level
  poke(8, 15, 0);
  poke(8, 5, 80000);
  std::vector<int32_t> s = render(1);
  ASSERT_EQ(s.size(), 882u);
  // The chip's unipolar levels, each steady until the filter reaches the change.
  int split = 80000 * 882 / FRAME;
  for (int i = SETTLE; i < split; i++) ASSERT_EQ(s[i], ymLevelTable[0xF00]) << i;
  for (int i = split + SETTLE; i < 882; i++) ASSERT_EQ(s[i], ymLevelTable[0x500]) << i;
}

// Writes arrive in time order, but a late one stamped earlier than the write
// before it lands at that write's step, even when that write changed nothing.
TEST_F(Ym, WriteStampedEarlierLandsAfterThePreviousWrite) {
  poke(7, 0x3E);
  poke(8, 15);
  poke(0, 200);
  render(1);
  poke(0, 200, 100000);  // the same period again
  poke(8, 6, 50000);
  std::vector<int32_t> late = render(2);
  ym_init(ym);
  poke(7, 0x3E);
  poke(8, 15);
  poke(0, 200);
  render(1);
  poke(8, 6, 100000);
  EXPECT_EQ(late, render(2));
}

TEST_F(Ym, EnvelopeShapes) {
  // Envelope period 100 steps per move: one 32-move cycle is 3200 steps.
  enum Kind { Up, Down, High, Low };
  struct Case {
    int shape;
    Kind cycles[3];
  } cases[] = {
      {0x0D, {Up, High, High}}, {0x09, {Down, Low, Low}}, {0x08, {Down, Down, Down}},
      {0x0A, {Down, Up, Down}}, {0x0E, {Up, Down, Up}},
  };
  for (const Case& c : cases) {
    ym_reset(ym);
    poke(7, 0x3F);
    poke(8, 0x10);
    poke(11, 100);
    poke(12, 0);
    poke(13, c.shape);
    std::vector<int32_t> s = render(2);
    int32_t top = ymLevelTable[0xF00];
    int32_t bottom = 0;
    for (int k = 0; k < 3; k++) {
      // Samples a tenth into the cycle and a tenth before its end.
      int32_t early = s[(k * 3200 + 320) * 44100 / 250000];
      int32_t late = s[(k * 3200 + 2880) * 44100 / 250000];
      switch (c.cycles[k]) {
        case Up: EXPECT_LT(early + 10000, late) << c.shape << " cycle " << k; break;
        case Down: EXPECT_GT(early, late + 10000) << c.shape << " cycle " << k; break;
        case High: EXPECT_TRUE(early == top && late == top) << c.shape << " cycle " << k; break;
        case Low: EXPECT_TRUE(early == bottom && late == bottom) << c.shape << " cycle " << k; break;
      }
    }
  }
}

TEST_F(Ym, NoiseShiftsEveryTwoPeriods) {
  poke(7, 0x37);  // noise on voice 0, tones off
  poke(8, 15);
  poke(6, 16);
  std::vector<int32_t> s = render(50);
  // 250000 / (2 x 16) shifts per second; the output bit changes on about half of them.
  EXPECT_NEAR(crossings(s), 3906, 400);
}

TEST_F(Ym, VoiceMaskSilencesVoices) {
  ym_set_voices(ym, 6);
  EXPECT_EQ(ym_get_voices(ym), 6);
  poke(7, 0x3E);
  poke(8, 15);
  poke(0, 100);
  std::vector<int32_t> s = render(1);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int32_t v) { return v == 0; }));
}

TEST_F(Ym, StretchesOutsideTheBuffersStayInside) {
  poke(7, 0x3E);
  poke(8, 15);
  poke(0, 10, 0x7FFFFFF0);  // far beyond the stretch
  ym_write_register(ym, 9, 12, 0xFFFFFF00);  // before the queue's base
  int n = ym_mix(ym, 2000000);   // longer than the step buffers
  EXPECT_GT(n, 0);
  EXPECT_LE(n, YM_MAX_STEPS);
  EXPECT_EQ(ym_read_register(ym, 0), 10);
  ym->io.adjust_cycles(&ym->io, 2000000);
  EXPECT_EQ(ym_mix(ym, 31), 0);  // less than one step
  EXPECT_GT(ym_mix(ym, FRAME), 0);
}

// Cycles short of a whole step carry into the next mix, and so do the output
// instants: 640 mixes of 48 cycles are 960 steps, 170 samples at 44100 Hz (one
// every 250000 / 44100 steps from step 0 on), the same as one mix of them all.
TEST_F(Ym, LeftoverCyclesCarryIntoTheNextMix) {
  auto tune = [this] {
    poke(7, 0x3E);
    poke(8, 15);
    poke(0, 37);
  };
  tune();
  std::vector<int32_t> s;
  for (int f = 0; f < 640; f++) {
    int n = ym_mix(ym, 48);
    s.insert(s.end(), ym_output_buffer(ym), ym_output_buffer(ym) + n);
    ym->io.adjust_cycles(&ym->io, 48);
  }
  ASSERT_EQ(s.size(), 170u);
  ym_reset(ym);
  tune();
  const int n = ym_mix(ym, 640 * 48);
  EXPECT_EQ(s, std::vector<int32_t>(ym_output_buffer(ym), ym_output_buffer(ym) + n));
}

}  // namespace
