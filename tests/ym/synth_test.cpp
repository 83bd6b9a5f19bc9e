// YmSynth: the chip's sound measured in samples, the effects and the output filters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ym/ymSynth.h"

namespace {

// Level of volume 0 / 15 after the shared table's division by 3.
constexpr int kLevel0 = 20;
constexpr int kLevel15 = 10922;

// Renders n samples one at a time and returns the raw mix of each (the value
// the DC adjuster received), which is the chip's sound before the filters.
std::vector<int> renderRaw(YmSynth& synth, int n) {
  std::vector<int> raw(n);
  for (int i = 0; i < n; i++) {
    ymsample out;
    synth.render(&out, 1);
    raw[i] = synth.dc.ring[(synth.dc.index + 511) & 511];
  }
  return raw;
}

std::vector<ymsample> render(YmSynth& synth, int n) {
  std::vector<ymsample> out(n);
  synth.render(out.data(), n);
  return out;
}

// Number of low-to-high transitions of a two-level signal.
int risingEdges(const std::vector<int>& raw) {
  int edges = 0;
  for (size_t i = 1; i < raw.size(); i++) edges += raw[i] > raw[i - 1];
  return edges;
}

}  // namespace

TEST(YmSynth, LevelTableIsDividedOnceAndTheRawTableKept) {
  YmSynth first;
  YmSynth second(1000000, 1, 22050);
  const int divided[16] = {20, 53, 88, 125, 193, 258, 385, 525,
                           753, 1029, 1523, 2077, 3110, 4395, 7073, 10922};
  for (int i = 0; i < 16; i++) EXPECT_EQ(ymVolumeTable[i], divided[i]) << i;
  EXPECT_EQ(ymVolumeTable16[15], 32767);
  EXPECT_EQ(ymVolumeTable16[0], 62);
}

TEST(YmSynth, RegistersKeepTheirWidth) {
  YmSynth synth;
  struct Case { int reg, written, read; };
  const Case cases[] = {{0, 0xFF, 0xFF}, {1, 0xFF, 0x0F}, {5, 0x1234, 0x04}, {6, 0xFF, 0x1F},
                        {7, 0xFF, 0xFF}, {8, 0xFF, 0x1F}, {10, 0x35, 0x15}, {12, 0xAB, 0xAB},
                        {13, 0xFE, 0x0E}};
  for (const Case& c : cases) {
    synth.writeRegister(c.reg, c.written);
    EXPECT_EQ(synth.readRegister(c.reg), c.read) << "register " << c.reg;
  }
  synth.writeRegister(14, 0x55);
  synth.writeRegister(-1, 0x55);
  EXPECT_EQ(synth.readRegister(14), -1);
  EXPECT_EQ(synth.readRegister(-1), -1);
}

// A constant raw mix passes the filter as raw/4, 3raw/4, raw and is then
// pulled to 0 by the DC adjuster once its 512-sample ring is full.
TEST(YmSynth, ConstantLevelsRiseThroughTheFilterThenDecayToZero) {
  struct Case { const char* what; int reg6, reg7, reg1, reg8, raw; };
  const Case cases[] = {
      {"after reset: every voice off at volume 0", 0, 0xFF, 0, 0, 3 * kLevel0},
      {"tone period 1 holds high", 0, 0x3E, 0, 15, kLevel15 + 2 * kLevel0},
      {"noise period 0 holds high", 0, 0x37, 0, 15, kLevel15 + 2 * kLevel0},
      {"noise period 2 holds high", 2, 0x37, 0, 15, kLevel15 + 2 * kLevel0},
  };
  for (const Case& c : cases) {
    YmSynth synth;
    if (c.reg7 != 0xFF) {
      synth.writeRegister(0, 1);
      synth.writeRegister(6, c.reg6);
      synth.writeRegister(7, c.reg7);
      synth.writeRegister(8, c.reg8);
    }
    const std::vector<ymsample> out = render(synth, 600);
    // DC-adjusted values of the first three samples: raw less the ring's mean.
    int x[3];
    for (int k = 0; k < 3; k++) x[k] = c.raw - (k + 1) * c.raw / 512;
    EXPECT_EQ(out[0], x[0] >> 2) << c.what;
    EXPECT_EQ(out[1], (x[0] >> 1) + (x[1] >> 2)) << c.what;
    EXPECT_EQ(out[2], (x[1] >> 1) + (x[0] >> 2) + (x[2] >> 2)) << c.what;
    if (c.raw == 3 * kLevel0) {
      EXPECT_EQ(out[0], 15);
      EXPECT_EQ(out[1], 45);
      EXPECT_EQ(out[2], 60);
    }
    for (int i = 3; i < 515; i++) ASSERT_LE(out[i], out[i - 1]) << c.what << " sample " << i;
    EXPECT_GT(out[300], 0) << c.what;
    for (int i = 515; i < 600; i++) ASSERT_EQ(out[i], 0) << c.what << " sample " << i;
  }
}

// The square wave's frequency is clock / (16 * period).
TEST(YmSynth, TonePeriodGivesTheSquareWaveFrequency) {
  struct Case { ymu32 clock; int period; yms32 rate; };
  const Case cases[] = {{2000000, 6, 44100},    {2000000, 284, 44100}, {2000000, 1000, 44100},
                        {2000000, 4095, 44100}, {1000000, 284, 44100}, {2000000, 284, 22050}};
  for (const Case& c : cases) {
    YmSynth synth(c.clock, 1, c.rate);
    synth.writeRegister(2, c.period & 0xFF);
    synth.writeRegister(3, c.period >> 8);
    synth.writeRegister(7, 0x3D);  // tone on voice 1 only
    synth.writeRegister(9, 15);
    const int n = 200000;
    const std::vector<int> raw = renderRaw(synth, n);
    for (int v : raw) ASSERT_TRUE(v == 2 * kLevel0 || v == kLevel15 + 2 * kLevel0);
    const double expected = double(n) * c.clock / (16.0 * c.period * c.rate);
    EXPECT_NEAR(risingEdges(raw), expected, 1.0 + expected * 0.002) << "period " << c.period;
    if (c.period > 200) {
      // Half a period high, half low.
      int high = 0;
      for (int v : raw) high += v > 2 * kLevel0;
      EXPECT_NEAR(high, n / 2, n / 100);
    }
  }
}

TEST(YmSynth, ToneStepsFollowTheClockAtTheNextWrite) {
  YmSynth synth;
  synth.writeRegister(0, 100);
  const ymu32 step = synth.toneStep[0];
  synth.setClock(1000000);
  EXPECT_EQ(synth.toneStep[0], step);
  synth.writeRegister(1, 0);
  EXPECT_EQ(synth.toneStep[0], step / 2);
}

// The noise holds its level for clock / (16 * period) and is balanced.
TEST(YmSynth, NoiseChangesAtItsClockAndIsBalanced) {
  for (int period : {3, 16, 31}) {
    YmSynth synth;
    synth.writeRegister(6, period);
    synth.writeRegister(7, 0x37);  // noise on voice 0 only
    synth.writeRegister(8, 15);
    const int n = 300000;
    const std::vector<int> raw = renderRaw(synth, n);
    int high = 0;
    for (int v : raw) {
      ASSERT_TRUE(v == 2 * kLevel0 || v == kLevel15 + 2 * kLevel0);
      high += v > 2 * kLevel0;
    }
    EXPECT_NEAR(high, n / 2, n / 50) << "period " << period;
    // Each shift-register step toggles the output with probability one half,
    // so a change happens every other step on average.
    const double steps = double(n) * 2000000 / (16.0 * period * 44100);
    int changes = 0;
    for (int i = 1; i < n; i++) changes += raw[i] != raw[i - 1];
    EXPECT_NEAR(changes, steps / 2, steps / 20) << "period " << period;
  }
}

// Envelope shapes over six segments: 'd' falls 15..0, 'u' rises 0..15, '0' and
// '1' hold 0 and 15. One segment lasts 256 * period / clock seconds.
TEST(YmSynth, EnvelopeShapes) {
  const char* shapes[16] = {"d00000", "d00000", "d00000", "d00000", "u00000", "u00000",
                            "u00000", "u00000", "dddddd", "d00000", "dududu", "d11111",
                            "uuuuuu", "u11111", "ududud", "u00000"};
  const int period = 100;
  const double segment = 256.0 * period * 44100 / 2000000;  // 564.48 samples
  for (int shape = 0; shape < 16; shape++) {
    YmSynth synth;
    synth.writeRegister(8, 0x10);  // voice 0 follows the envelope, all gates open
    synth.writeRegister(11, period);
    synth.writeRegister(13, shape);
    const std::vector<int> raw = renderRaw(synth, int(segment * 6) + 10);
    for (int k = 0; k < 6; k++) {
      const int early = raw[int(segment * (k + 0.2))] - 2 * kLevel0;
      const int late = raw[int(segment * (k + 0.8))] - 2 * kLevel0;
      switch (shapes[shape][k]) {
        case 'd': EXPECT_GT(early, late) << "shape " << shape << " segment " << k; break;
        case 'u': EXPECT_LT(early, late) << "shape " << shape << " segment " << k; break;
        case '0': EXPECT_EQ(early + late, 2 * kLevel0) << "shape " << shape << " segment " << k; break;
        case '1': EXPECT_EQ(early + late, 2 * kLevel15) << "shape " << shape << " segment " << k; break;
      }
    }
    // A falling segment starts at level 15 and reaches level 0 at its end.
    if (shapes[shape][0] == 'd') {
      EXPECT_EQ(raw[0], kLevel15 + 2 * kLevel0);
      EXPECT_EQ(raw[int(segment) - 2], 3 * kLevel0);
    }
  }
}

TEST(YmSynth, WritingTheShapeAgainRestartsTheEnvelope) {
  YmSynth synth;
  synth.writeRegister(8, 0x10);
  synth.writeRegister(11, 100);
  synth.writeRegister(13, 9);
  renderRaw(synth, 2000);
  EXPECT_EQ(renderRaw(synth, 1)[0], 3 * kLevel0) << "shape 9 has fallen to 0";
  synth.writeRegister(13, 9);
  EXPECT_EQ(renderRaw(synth, 1)[0], kLevel15 + 2 * kLevel0);
}

// Drum bytes play as the voice's level (byte * 255 / 6) at frequency bytes a second,
// over the mixer; the last level stays until the volume register is written.
TEST(YmSynth, DrumPlaysItsBytesAsLevels) {
  const ymu8 data[] = {255, 0, 128, 64};
  YmSynth synth;
  synth.writeRegister(7, 0x3E);  // voice 0 tone on, period 0: held high anyway
  synth.writeRegister(0, 0);
  synth.startDrum(0, data, 4, 44100);
  std::vector<int> raw = renderRaw(synth, 6);
  const int others = 2 * kLevel0;
  EXPECT_EQ(raw[0], 10837 + others);
  EXPECT_EQ(raw[1], others);
  EXPECT_EQ(raw[2], 128 * 255 / 6 + others);
  EXPECT_EQ(raw[3], 64 * 255 / 6 + others);
  EXPECT_EQ(raw[4], 64 * 255 / 6 + others);
  EXPECT_EQ(synth.drum[0].active, 0);
  synth.writeRegister(8, 15);
  EXPECT_EQ(renderRaw(synth, 1)[0], kLevel15 + others);

  // Twice the rate takes every other byte; a restart begins the new sample.
  synth.startDrum(2, data, 4, 88200);
  raw = renderRaw(synth, 2);
  EXPECT_EQ(raw[0], kLevel15 + kLevel0 + 10837);
  EXPECT_EQ(raw[1], kLevel15 + kLevel0 + 128 * 255 / 6);
  synth.startDrum(2, data + 1, 3, 44100);
  EXPECT_EQ(renderRaw(synth, 1)[0], kLevel15 + kLevel0);
  synth.stopDrum(2);
  EXPECT_EQ(synth.drum[2].active, 0);

  // Nothing to play: no bytes, or a voice that does not exist.
  synth.startDrum(1, nullptr, 10, 44100);
  synth.startDrum(1, data, 0, 44100);
  synth.startDrum(3, data, 4, 44100);
  EXPECT_EQ(synth.drum[1].active, 0);
}

// A SID voice toggles its volume register every sampleRate / frequency samples.
TEST(YmSynth, SidTogglesTheVolume) {
  YmSynth synth;
  synth.startSid(1, 441, 0x1F);
  EXPECT_EQ(synth.sid[1].step, -48695 * 441);
  const std::vector<int> raw = renderRaw(synth, 1000);
  std::vector<int> runs;
  int run = 1;
  for (int i = 1; i < 1000; i++) {
    if (raw[i] == raw[i - 1]) {
      run++;
    } else {
      runs.push_back(run);
      run = 1;
    }
  }
  ASSERT_GE(runs.size(), 8u);
  for (size_t i = 1; i < runs.size(); i++) EXPECT_NEAR(runs[i], 100, 1) << i;
  for (int v : raw) ASSERT_TRUE(v == 3 * kLevel0 || v == kLevel15 + 2 * kLevel0);

  // Stopped, the register keeps its last value; a restart continues the phase.
  synth.stopSid(1);
  const int last = synth.readRegister(9);
  const ymu32 position = synth.sid[1].position;
  renderRaw(synth, 500);
  EXPECT_EQ(synth.readRegister(9), last);
  synth.startSid(1, 441, 15);
  EXPECT_EQ(synth.sid[1].position, position + 500u * ymu32(-48695 * 441));
}

// The sync buzzer restarts the envelope every sampleRate / frequency samples.
TEST(YmSynth, SyncBuzzerRestartsTheEnvelope) {
  YmSynth synth;
  synth.writeRegister(8, 0x10);
  synth.writeRegister(11, 20);  // a segment of 112.9 samples
  synth.writeRegister(13, 8);
  renderRaw(synth, 3000);
  synth.startSyncBuzzer(441);
  const std::vector<int> raw = renderRaw(synth, 1000);
  EXPECT_LT(raw[0], kLevel15 + 2 * kLevel0) << "the first sample still has the old level";
  EXPECT_EQ(raw[1], kLevel15 + 2 * kLevel0) << "restarted";
  for (int i = 1; i + 100 < 1000; i++) ASSERT_NEAR(raw[i], raw[i + 100], 0) << i;
  int restarts = 0;
  for (int i = 1; i < 1000; i++) restarts += raw[i] > raw[i - 1];
  EXPECT_NEAR(restarts, 10, 1);

  synth.stopSyncBuzzer();
  // Stopped, a fall runs on past the buzzer's 100 samples.
  synth.writeRegister(13, 8);
  const std::vector<int> after = renderRaw(synth, 110);
  for (int i = 1; i < 110; i++) ASSERT_LE(after[i], after[i - 1]) << i;
  EXPECT_LT(after[109], after[0]);
}

// No quotient divides by zero or overflows, whatever the clock, rate or
// frequency; without a usable rate every generator stands still.
TEST(YmSynth, DegenerateClocksRatesAndFrequenciesAreSafe) {
  const ymu8 data[] = {255, 255};
  struct Case { ymu32 numerator, divisor; yms32 rate; };
  const Case cases[] = {{2000000, 0, 44100}, {0, 1, 44100}, {2000000, 1, 0},
                        {2000000, 1, -1},    {0xFFFFFFFF, 1, 1}, {2000000, 1, 0x7FFFFFFF}};
  for (const Case& c : cases) {
    YmSynth synth(c.numerator, c.divisor, c.rate);
    for (int reg = 0; reg < 14; reg++) synth.writeRegister(reg, reg == 7 ? 0 : 0xFF);
    synth.startSid(0, 0x7FFFFFFF, 15);
    synth.startDrum(1, data, 2, -1);
    synth.startDrum(2, data, 2, 0x7FFFFFFF);
    synth.startSyncBuzzer(-0x7FFFFFFF);
    render(synth, 2000);
    if (c.rate <= 0 || c.numerator == 0) {
      EXPECT_EQ(synth.toneStep[0] | synth.noiseStep | synth.envelopeStep, 0u) << c.rate;
    }
    if (c.rate <= 0) {
      EXPECT_EQ(synth.sid[0].step | synth.syncBuzzer.step, 0) << c.rate;
      EXPECT_EQ(synth.drum[2].step, 0u) << c.rate;
    }
  }
  YmSynth synth;
  EXPECT_EQ(synth.clock, 2000000u);
  synth.create(3000000, 0, 44100);
  EXPECT_EQ(synth.clock, 3000000u);
}
