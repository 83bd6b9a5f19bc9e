// YM-2149: the same sound whichever way the emulator gets there. Noise and
// envelope that nobody hears are advanced without their buffers, tone runs are
// filled at once and short periods stepped; each pair of renders below differs
// only in the way taken, so their samples must match, and the single renders
// follow the square wave and the shift register step by step.
#include "chips/ym2149.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t FRAME = 160256;

struct Write {
  uint32_t cycle;
  int reg, value;
};
using Writes = std::vector<Write>;

// Renders frames, each frame's writes given by frame(f, writes) and queued in
// time order; the samples of every frame.
std::vector<std::vector<int32_t>> render(int frames, int voices, const std::function<void(int, Writes&)>& frame) {
  ym_init();
  ym_sampling_rate(44100);
  ym_set_voices(voices);
  std::vector<std::vector<int32_t>> out;
  for (int f = 0; f < frames; f++) {
    Writes w;
    frame(f, w);
    std::stable_sort(w.begin(), w.end(), [](const Write& a, const Write& b) { return a.cycle < b.cycle; });
    for (const Write& x : w) ym_write_register(x.reg, x.value, x.cycle);
    int n = ym_mix(FRAME);
    out.emplace_back(ym_output_buffer(), ym_output_buffer() + n);
    ym_io.adjust_cycles(FRAME);
  }
  return out;
}

// The frames from `from` on (the frames before it differ on purpose).
std::vector<std::vector<int32_t>> tail(const std::vector<std::vector<int32_t>>& s, size_t from) {
  return std::vector<std::vector<int32_t>>(s.begin() + long(from), s.end());
}

TEST(YmPaths, NoiseHeardLaterKeepsItsSequence) {
  // Noise periods: every step, every 2 steps, and a slow one; one change mid-frame.
  for (int period : {0, 1, 13}) {
    auto tune = [period](bool heardEarly) {
      return [=](int f, Writes& w) {
        if (f == 0) {
          w.push_back({0, 6, period});
          w.push_back({70000, 6, period ^ 1});
          // Early frames: noise on voice A at volume 0 (heard, silent), or noise off.
          w.push_back({0, 7, heardEarly ? 0x37 : 0x3F});
          w.push_back({0, 8, 0});
        }
        if (f == 4) {
          w.push_back({0, 7, 0x37});
          w.push_back({0, 8, 15});
        }
      };
    };
    const auto a = render(8, 7, tune(true));
    const auto b = render(8, 7, tune(false));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(tail(a, 4), tail(b, 4)) << "noise period " << period;
  }
}

// The first frame's samples after reset when step j sounds voice A at full
// level exactly when on(j): four-step averages picked at 44100 Hz.
void expect_first_frame(const std::vector<int32_t>& frame, const std::function<bool(int)>& on, const char* what) {
  const int32_t level = ymLevelTable[0xF00], centre = (level + 1) >> 1;
  std::vector<int32_t> groups;
  for (int g = 0; g < 1252; g++) {
    int32_t sum = 0;
    for (int k = 0; k < 4; k++) sum += (on(4 * g + k) ? level : 0) - centre;
    groups.push_back(sum >> 2);
  }
  const uint32_t step = (62500u << 16) / 44100;
  ASSERT_EQ(frame.size(), 884u) << what;
  for (size_t i = 0; i < frame.size(); i++) ASSERT_EQ(frame[i], groups[(i * step) >> 16]) << what << " sample " << i;
}

// Noise period 0 shifts the 17-bit register (feedback bit 0 XOR bit 2, from 1
// after reset) at every step; voice A sounds while bit 0 is set.
TEST(YmPaths, NoisePeriodZeroFollowsTheShiftRegister) {
  const auto frames = render(1, 7, [](int, Writes& w) { w.insert(w.end(), {{0, 7, 0x37}, {0, 8, 15}, {0, 6, 0}}); });
  std::vector<bool> gate;
  for (uint32_t lfsr = 1, j = 0; j < 5008; j++) {
    lfsr = (lfsr >> 1) | (((lfsr ^ (lfsr >> 2)) & 1) << 16);
    gate.push_back(lfsr & 1);
  }
  expect_first_frame(frames[0], [&](int j) { return gate[size_t(j)]; }, "noise");
}

// From reset a square wave of period p is low for p steps, then toggles every
// p steps: short periods are stepped, longer ones filled run by run.
TEST(YmPaths, TonePeriodsToggleOnTime) {
  for (int p : {2, 3, 5, 7, 8, 13, 300}) {
    const auto frames = render(1, 7, [p](int, Writes& w) { w.insert(w.end(), {{0, 7, 0x3E}, {0, 8, 15}, {0, 0, p}, {0, 1, p >> 8}}); });
    expect_first_frame(frames[0], [p](int j) { return (j / p) % 2 == 1; }, ("period " + std::to_string(p)).c_str());
  }
}

TEST(YmPaths, EnvelopeHeardLaterKeepsItsPhase) {
  // Periods 1, 3 and 700 steps; shapes that repeat, alternate and hold.
  struct Case {
    int period, shape;
  } cases[] = {{1, 0x08}, {3, 0x0A}, {700, 0x0E}, {3, 0x0D}, {700, 0x09}};
  for (const Case c : cases) {
    auto tune = [c](bool heardEarly) {
      return [=](int f, Writes& w) {
        if (f == 0) {
          w.push_back({0, 7, 0x3F});
          w.push_back({0, 11, c.period & 0xFF});
          w.push_back({0, 12, c.period >> 8});
          w.push_back({3000, 13, c.shape});
          // Early frames: voice B in envelope mode but masked out, or nobody in envelope mode.
          w.push_back({0, 9, heardEarly ? 0x10 : 0});
          w.push_back({90000, 11, (c.period + 1) & 0xFF});
        }
        if (f == 3) w.push_back({5000, 8, 0x10});
      };
    };
    const auto a = render(6, 1, tune(true));
    const auto b = render(6, 1, tune(false));
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(tail(a, 3), tail(b, 3)) << "period " << c.period << " shape " << c.shape;
  }
}

TEST(YmPaths, ToneRunsMatchTheFrameCutShort) {
  // Voice A heard all along; voice B's tone runs unheard at volume 0 until frame 2;
  // voice C in envelope mode with noise on voice B. Rewriting a register with its
  // value changes nothing but cuts the frame into hundreds of stretches of 5-20
  // steps, over which the unheard voice is advanced in closed form each time.
  auto tune = [](bool cut) {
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
      if (cut)
        for (uint32_t c = 0; c < FRAME; c += 160 + (c & 0x1E0)) w.push_back({c, 0, 0x9D});
    };
  };
  const auto a = render(6, 7, tune(false));
  const auto b = render(6, 7, tune(true));
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a, b);
}

}  // namespace
