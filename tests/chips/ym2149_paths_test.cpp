// YM-2149: the same sound whichever way the emulator gets there. Noise and
// envelope that nobody hears are advanced without their buffers, tone runs are
// filled at once and short periods stepped, repeating envelopes copied; each
// pair of renders below differs only in the way taken, so their samples must
// match, and the single renders follow the square waves, the shift register and
// the envelope step by step.
#include "chips/ym2149.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One 50 Hz frame: 5000 steps, 882 samples at 44100 Hz.
constexpr uint32_t FRAME = 160000;
constexpr int STEPS = 5000;

struct Write {
  uint32_t cycle;
  int reg, value;
};
using Writes = std::vector<Write>;

// Renders frames, each frame's writes given by frame(f, writes) and queued in
// time order; the samples of every frame.
std::vector<std::vector<int32_t>> render(int frames, int voices, const std::function<void(int, Writes&)>& frame,
                                         int rate = 44100) {
  // A record of its own (large, and pointing into itself: on the heap).
  auto chip = std::make_unique<Ym2149>();
  Ym2149* const ym = chip.get();
  ym_init(ym);
  ym_sampling_rate(ym, rate);
  ym_set_voices(ym, voices);
  std::vector<std::vector<int32_t>> out;
  for (int f = 0; f < frames; f++) {
    Writes w;
    frame(f, w);
    std::stable_sort(w.begin(), w.end(), [](const Write& a, const Write& b) { return a.cycle < b.cycle; });
    for (const Write& x : w) ym_write_register(ym, x.reg, x.value, x.cycle);
    int n = ym_mix(ym, FRAME);
    out.emplace_back(ym_output_buffer(ym), ym_output_buffer(ym) + n);
    ym->io.adjust_cycles(&ym->io, FRAME);
  }
  return out;
}

// The samples from frame `from` on (the frames before it differ on purpose), less
// the first 11, which the decimation filter still draws partly from the frame before.
std::vector<int32_t> tail(const std::vector<std::vector<int32_t>>& s, size_t from) {
  std::vector<int32_t> out;
  for (size_t f = from; f < s.size(); f++) out.insert(out.end(), s[f].begin(), s[f].end());
  return std::vector<int32_t>(out.begin() + 11, out.end());
}

TEST(YmPaths, NoiseHeardLaterKeepsItsSequence) {
  // Noise periods: every step, every 2 steps, 6 and 4, 8 and 10 (gates stored 4 or
  // 8 words at once, or one by one), and a slow one; one change mid-frame.
  for (int period : {0, 1, 3, 4, 13}) {
    auto tune = [period](bool heardEarly) {
      return [=](int f, Writes& w) {
        if (f == 0) {
          w.push_back({0, 6, period});
          w.push_back({70000, 6, period ^ 1});
          // Early frames: noise on voice C at level 1 (heard) and on the silent
          // voice A, or noise off.
          w.push_back({0, 7, heardEarly ? 0x17 : 0x3F});
          w.push_back({0, 8, 0});
          w.push_back({0, 10, 1});
        }
        if (f == 4) {
          w.push_back({0, 7, 0x37});
          w.push_back({0, 8, 15});
          w.push_back({0, 10, 0});
        }
      };
    };
    const auto a = render(8, 7, tune(true));
    const auto b = render(8, 7, tune(false));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(tail(a, 4), tail(b, 4)) << "noise period " << period;
  }
}

// The samples of frames rendered from reset when step j (counted from the first
// frame's start) has level(j): the step signal through the decimation filter at
// the chip's output instants (ym2149.h), computed here in floating point from the
// filter's step response. The chip's tables round each change's share to 1/16384
// (and an envelope's weight to 1/256), hence the tolerance.
void expect_frames(const std::vector<std::vector<int32_t>>& frames, const std::function<double(int)>& level,
                   const std::string& what, double tolerance = 12) {
  // The filter's step response at 44100 Hz, from a record of its own.
  auto chip = std::make_unique<Ym2149>();
  Ym2149* const ym = chip.get();
  ym_init(ym);
  ym_sampling_rate(ym, 44100);
  const double period = 250000.0 / 44100;
  const int phases = YM_FILTER_PHASES;
  auto key = [](int64_t n) { return n * 8000000 / 44100; };
  // First sample after a change at step e: key(n) > e x phases.
  auto first_after = [&](int64_t e) { return ((e * phases + 1) * 44100 + 7999999) / 8000000; };
  int64_t n = 0;
  for (size_t f = 0; f < frames.size(); f++) {
    ASSERT_EQ(frames[f].size(), 882u) << what;
    for (size_t i = 0; i < frames[f].size(); i++, n++) {
      const int64_t k = key(n);
      // The last step before the instant, and the level there.
      const int64_t last = (k + phases - 1) / phases - 1;
      double y = last >= 0 ? level(int(last)) : 0;
      for (int64_t e = last; e >= 0 && e > last - 64; e--) {
        const double d = level(int(e)) - (e > 0 ? level(int(e - 1)) : 0);
        if (d == 0) continue;
        const int64_t n0 = first_after(e);
        const double offset = double(key(n0) - e * phases) / phases + double(n - n0) * period;
        y += d * (ym_filter_step(ym, offset) - 1);
      }
      ASSERT_NEAR(frames[f][i], y, tolerance) << what << " frame " << f << " sample " << i;
    }
  }
}

// Level of voice A alone at envelope level e (0-31): odd levels are the fixed
// volumes, even ones the geometric mean of their neighbours, level 2 half of 3.
double envelope_level(int e) {
  const double hi = ymLevelTable[(e >> 1) << 8];
  if (e & 1 || e == 0) return hi;
  if (e == 2) return hi / 2;
  return std::sqrt(hi * ymLevelTable[((e >> 1) - 1) << 8]);
}

// Level of a mix: idx has the fixed volumes and, for the voices in `envelope`
// (their nibbles), the envelope's volume (e >> 1); an even envelope level lies
// between the mixes with those voices one volume lower and at it, at the weight
// that puts a voice alone at its envelope_level.
double mix_level(int idx, int envelope, int e) {
  if ((e & 1) || e == 0 || !(idx & envelope)) return ymLevelTable[idx];
  const int v = e >> 1;
  const double lo1 = ymLevelTable[(v - 1) << 8], hi1 = ymLevelTable[v << 8];
  const double w = std::floor((envelope_level(e) - lo1) / (hi1 - lo1) * 256 + 0.5) / 256;
  int lower = idx;
  for (int shift : {8, 4, 0})
    if (((envelope >> shift) & 0xF) && ((idx >> shift) & 0xF)) lower -= 1 << shift;
  return ymLevelTable[lower] + w * (ymLevelTable[idx] - ymLevelTable[lower]);
}

// The envelope as the chip runs it, one step at a time.
struct EnvelopeModel {
  int shape = 0, counter = 0, mask = 0, xr = 0, position = 0, increment = 0;
  // A write to register 13: the first level lasts a whole period.
  void restart(int s) {
    shape = s, counter = 0, mask = 31, xr = (s & 4) ? 0 : 31, position = 0, increment = 1;
  }
  // The level (0-31) of the next step.
  int step(int period) {
    if (counter >= period) {
      int next = position + increment;
      if ((next ^ position) & 32) {
        xr ^= ((shape ^ (shape >> 1)) & 1) ? 31 : 0;
        mask = (shape & 8) ? 31 : 0;
        increment = (shape & 1) ^ 1;
      }
      position = next;
      counter = 0;
    }
    counter++;
    return mask & (position ^ xr);
  }
};

// The first frame's samples when step j sounds voice A at full level exactly when
// on(j). Changes at nearly every step (short periods, fast noise) add up their
// rounding: a shift of one step would move a sample by thousands.
void expect_first_frame(const std::vector<int32_t>& frame, const std::function<bool(int)>& on, const char* what) {
  expect_frames({frame}, [&](int j) { return on(j) ? int32_t(ymLevelTable[0xF00]) : 0; }, what, 64);
}

// Noise period 0 shifts the 17-bit register (feedback bit 0 XOR bit 2, from 1
// after reset) at every step; voice A sounds while bit 0 is set.
TEST(YmPaths, NoisePeriodZeroFollowsTheShiftRegister) {
  const auto frames = render(1, 7, [](int, Writes& w) { w.insert(w.end(), {{0, 7, 0x37}, {0, 8, 15}, {0, 6, 0}}); });
  std::vector<bool> gate;
  for (uint32_t lfsr = 1, j = 0; j < STEPS; j++) {
    lfsr = (lfsr >> 1) | (((lfsr ^ (lfsr >> 2)) & 1) << 16);
    gate.push_back(lfsr & 1);
  }
  expect_first_frame(frames[0], [&](int j) { return gate[size_t(j)]; }, "noise");
}

// The noise reaches only voices with a level: voice A's noise gates its level
// while it has one, and runs on unheard while it is silent (for a whole frame,
// too), beside voice B's steady level without noise. The noise period changes
// in the first frame.
// At noise period p the register shifts every 2p steps, the first time 2p - 1 steps
// after reset; the gate of step j is bit 0 after floor((j + 1) / 2p) shifts. Periods
// 1-5 and 13 give gates of 2, 4, 6, 8, 10 and 26 steps (stored 4 or 8 words at
// once, or one by one). Voice A alone with its noise (its level read where the gate
// may change), and with its tone at period 2 as well (stepped, the gate read at every
// step: high at steps 2-3, 6-7...).
TEST(YmPaths, NoiseGatesFollowTheShiftRegister) {
  for (bool tone : {false, true})
    for (int period : {1, 2, 3, 4, 5, 13}) {
      const auto frames = render(1, 7, [&](int, Writes& w) {
        w.insert(w.end(), {{0, 7, tone ? 0x36 : 0x37}, {0, 0, 2}, {0, 1, 0}, {0, 8, 15}, {0, 6, period}});
      });
      std::vector<bool> gate;
      for (uint32_t lfsr = 1, j = 0, shifts = 0; j < STEPS; j++) {
        for (; shifts < (j + 1) / uint32_t(2 * period); shifts++) lfsr = (lfsr >> 1) | (((lfsr ^ (lfsr >> 2)) & 1) << 16);
        gate.push_back((lfsr & 1) && (!tone || ((j >> 1) & 1)));
      }
      const std::string what = std::string(tone ? "tone and " : "") + "noise period " + std::to_string(period);
      expect_first_frame(frames[0], [&](int j) { return gate[size_t(j)]; }, what.c_str());
    }
}

TEST(YmPaths, NoiseGatesOnlyVoicesWithALevel) {
  struct Case {
    int period, later;
  } cases[] = {{1, 3}, {5, 1}, {31, 8}};
  for (const Case c : cases) {
    const auto frames = render(3, 7, [&](int f, Writes& w) {
      if (f == 0)
        w.insert(w.end(), {{0, 7, 0x37}, {0, 6, c.period}, {0, 8, 15}, {0, 9, 9}, {32 * 1001, 6, c.later}, {80000, 8, 0}});
      if (f == 2) w.push_back({32000, 8, 15});
    });
    std::vector<int32_t> levels;
    uint32_t lfsr = 1;
    for (int j = 0, counter = 0, period = c.period; j < 3 * STEPS; j++) {
      if (j == 1001) period = c.later;
      if (++counter >= 2 * period) {
        lfsr = (lfsr | (((lfsr ^ (lfsr >> 2)) & 1) << 17)) >> 1;
        counter = 0;
      }
      const bool loud = j < 2500 || j >= 2 * STEPS + 1000;
      levels.push_back(ymLevelTable[(loud && (lfsr & 1) ? 0xF00 : 0) | 0x090]);
    }
    expect_frames(frames, [&](int j) { return levels[size_t(j)]; }, "noise period " + std::to_string(c.period));
  }
}

// From reset a square wave of period p is low for p steps, then toggles every
// p steps: short periods are stepped, longer ones filled run by run.
TEST(YmPaths, TonePeriodsToggleOnTime) {
  for (int p : {1, 2, 3, 5, 7, 8, 13, 300}) {
    const auto frames = render(1, 7, [p](int, Writes& w) { w.insert(w.end(), {{0, 7, 0x3E}, {0, 8, 15}, {0, 0, p}, {0, 1, p >> 8}}); });
    expect_first_frame(frames[0], [p](int j) { return (j / p) % 2 == 1; }, ("period " + std::to_string(p)).c_str());
  }
}

TEST(YmPaths, EnvelopeHeardLaterKeepsItsPhase) {
  // Periods 1, 3 and 700 steps; shapes that repeat, alternate and hold.
  struct Case {
    int period, shape;
  } cases[] = {{1, 0x08}, {3, 0x0A}, {700, 0x0E}, {3, 0x0D}, {700, 0x09}};
  // Early frames: nobody in envelope mode, voice B in envelope mode but masked
  // out, or voice B heard in envelope mode for stretches of each frame (its
  // levels stored there and skipped between), silent from the third frame.
  enum Early { NOBODY, MASKED, STRETCHES };
  for (const Case c : cases) {
    auto tune = [c](Early early) {
      return [=](int f, Writes& w) {
        if (f == 0) {
          w.push_back({0, 7, 0x3F});
          w.push_back({0, 11, c.period & 0xFF});
          w.push_back({0, 12, c.period >> 8});
          w.push_back({3000, 13, c.shape});
          w.push_back({0, 9, early == MASKED ? 0x10 : 0});
          w.push_back({90000, 11, (c.period + 1) & 0xFF});
        }
        if (early == STRETCHES && f < 2)
          for (uint32_t at = 1000 + 7000 * uint32_t(f); at < FRAME; at += 23000) {
            w.push_back({at, 9, 0x10});
            w.push_back({at + 4100, 9, 9});
          }
        if (early == STRETCHES && f == 2) w.push_back({0, 9, 0});
        if (f == 3) w.push_back({5000, 8, 0x10});
      };
    };
    const auto a = render(6, 1, tune(MASKED));
    const auto b = render(6, 1, tune(NOBODY));
    const auto s = render(6, 3, tune(STRETCHES));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(tail(a, 3), tail(b, 3)) << "period " << c.period << " shape " << c.shape;
    EXPECT_EQ(tail(s, 3), tail(b, 3)) << "stretches, period " << c.period << " shape " << c.shape;
  }
}

// The envelope step by step: after a write to register 13 its first level lasts
// a whole period, then it moves every period steps, one level a move, 32 moves
// per cycle, where continue, attack, alternate and hold take effect. Short periods repeat
// their levels many times a frame; the period changes in the second frame and
// the shape restarts in the third.
TEST(YmPaths, EnvelopeFollowsItsStepsAtShortPeriods) {
  struct Case {
    int period, later;
  } cases[] = {{1, 2}, {2, 1}, {3, 64}, {5, 2}};
  for (const Case c : cases) {
    for (int shape = 0; shape < 16; shape++) {
      const auto frames = render(3, 7, [&](int f, Writes& w) {
        if (f == 0) w.insert(w.end(), {{0, 7, 0x3F}, {0, 8, 0x10}, {0, 11, c.period}, {0, 12, 0}, {0, 13, shape}});
        if (f == 1) w.push_back({90000, 11, c.later});
        if (f == 2) w.push_back({40000, 13, shape});
      });
      std::vector<double> levels;
      EnvelopeModel e;
      int period = c.period;
      for (int j = 0; j < 3 * STEPS; j++) {
        if (j == 0 || j == 2 * STEPS + 40000 / 32) e.restart(shape);
        if (j == STEPS + 90000 / 32) period = c.later;
        levels.push_back(envelope_level(e.step(period)));
      }
      expect_frames(frames, [&](int j) { return levels[size_t(j)]; },
                    "period " + std::to_string(c.period) + " shape " + std::to_string(shape), 48);
    }
  }
}

// The square waves step by step as the chip counts them: voice A at period 1
// from reset (which waits one step) toggles at every step between the toggles of
// voice B's period 301; B drops to period 2 for a while, which steps every voice;
// voice C, silent at period 1, joins in envelope mode and then at a fixed level.
TEST(YmPaths, PeriodOneTonesToggleEveryStep) {
  const auto frames = render(3, 7, [](int f, Writes& w) {
    if (f == 0)
      w.insert(w.end(), {{0, 7, 0x38}, {0, 8, 15}, {0, 9, 12}, {0, 10, 0}, {0, 0, 1}, {0, 2, 45}, {0, 3, 1},
                         {0, 4, 1}, {0, 11, 3}, {0, 13, 0x0E}});
    if (f == 1) w.insert(w.end(), {{32 * 2001, 2, 2}, {32 * 2001, 3, 0}, {32 * 3001, 2, 40}, {32 * 4001, 10, 0x10}});
    if (f == 2) w.push_back({32 * 501, 10, 9});
  });
  std::vector<double> levels;
  EnvelopeModel e;
  e.restart(0x0E);
  int period[3] = {1, 301, 1}, counter[3] = {0, 0, 0}, bit[3] = {0, 0, 0}, volume[3] = {15, 12, 0};
  for (int j = 0; j < 3 * STEPS; j++) {
    if (j == STEPS + 2001) period[1] = 2;
    if (j == STEPS + 3001) period[1] = 40;
    if (j == STEPS + 4001) volume[2] = 0x10;
    if (j == 2 * STEPS + 501) volume[2] = 9;
    int envelope = e.step(3), idx = 0, voices = 0;
    for (int v = 0; v < 3; v++) {
      if (counter[v] >= period[v]) {
        bit[v] ^= 1;
        counter[v] = 1;
      } else {
        counter[v]++;
      }
      idx = idx << 4 | (bit[v] ? ((volume[v] & 0x10) ? envelope >> 1 : volume[v]) : 0);
      voices = voices << 4 | ((volume[v] & 0x10) ? 0xF : 0);
    }
    levels.push_back(mix_level(idx, voices, envelope));
  }
  expect_frames(frames, [&](int j) { return levels[size_t(j)]; }, "period 1", 64);
}

TEST(YmPaths, ToneRunsMatchTheFrameCutShort) {
  // Voice A heard all along; voice B's tone runs unheard at volume 0 until frame 2;
  // voice C in envelope mode with noise on voice B. Register 1's top bits are not
  // part of the period: writing them changes nothing but cuts the frame into
  // hundreds of stretches of 5-20 steps, over which the unheard voice is advanced
  // in closed form each time. Rewriting a register with its own value cuts nothing.
  enum Cut { None, Ignored, Same };
  auto tune = [](Cut cut) {
    return [=](int f, Writes& w) {
      if (f == 0) {
        w.push_back({0, 7, 0x28});
        w.push_back({0, 0, 0x9D});
        w.push_back({0, 2, 0x31});
        w.push_back({0, 3, 0x01});
        w.push_back({0, 4, 0x0B});
        w.push_back({0, 6, 4});
        w.push_back({0, 8, 13});
        w.push_back({0, 10, 0x10});
        w.push_back({0, 11, 40});
        w.push_back({0, 13, 0x0C});
      }
      if (f == 2) w.push_back({20000, 9, 11});
      if (f == 4) w.push_back({100000, 2, 0x57});
      if (cut != None)
        for (uint32_t c = 0; c < FRAME; c += 160 + (c & 0x1E0))
          w.push_back(cut == Same ? Write{c, 0, 0x9D} : Write{c, 1, int(c & 0x70)});
    };
  };
  const auto a = render(6, 7, tune(None));
  EXPECT_EQ(a, render(6, 7, tune(Ignored)));
  EXPECT_EQ(a, render(6, 7, tune(Same)));
}

// A voice of period 1 in envelope mode (a "buzzer") alternates between two levels
// at every step while the envelope word holds, which the tone runs take as runs of
// pairs of opposite changes; stretches shorter than the run-length loop's minimum
// step every voice and take each change on its own. Cutting the frames into
// stretches of 4 steps (writes to register 1's unused top bits) must not change a
// sample, at the default rate and at rates whose filter tables are made at run
// time: envelope words held for 40 steps, then for 3 (stretches shorter than a
// pair), a second voice of period 1 at a fixed level, a third joining in envelope
// mode mid-frame.
TEST(YmPaths, PeriodOneEnvelopeVoiceMatchesStepByStep) {
  auto tune = [](bool cut) {
    return [=](int f, Writes& w) {
      if (f == 0)
        w.insert(w.end(), {{0, 7, 0x38}, {0, 0, 1}, {0, 1, 0}, {0, 8, 0x10}, {0, 2, 0x2C}, {0, 3, 1}, {0, 9, 11},
                           {0, 11, 40}, {0, 12, 0}, {0, 13, 0x0E}});
      if (f == 1) w.insert(w.end(), {{32 * 1500, 4, 1}, {32 * 1500, 10, 13}, {32 * 3001, 2, 1}, {32 * 3001, 3, 0}});
      if (f == 2) w.insert(w.end(), {{32 * 2200, 11, 3}, {32 * 2207, 10, 0x10}});
      if (f == 3) w.insert(w.end(), {{32 * 1001, 13, 0x08}, {32 * 2503, 11, 200}});
      if (cut)
        for (uint32_t c = 64; c < FRAME; c += 128) w.push_back({c, 1, int(0x10 << ((c >> 7) & 3))});
    };
  };
  for (int rate : {44100, 48000, 22050, 6001}) {
    const auto whole = render(5, 7, tune(false), rate);
    const auto cut = render(5, 7, tune(true), rate);
    EXPECT_EQ(whole, cut) << rate << " Hz";
    // Not silence: the buzzer's envelope sweeps the output over a wide range.
    const auto& f1 = whole[1];
    ASSERT_FALSE(f1.empty());
    EXPECT_GT(*std::max_element(f1.begin(), f1.end()) - *std::min_element(f1.begin(), f1.end()), 10000) << rate;
  }
}

}  // namespace
