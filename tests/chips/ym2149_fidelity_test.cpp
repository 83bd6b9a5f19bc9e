// YM-2149 sound as the hardware makes it, measured on the output of the routines of
// asm/ym_fidelity.s running on the 68000 with the MFP: the pitch of steady tones
// and their sidebands at the frame rate, the aliases of ultrasonic tones, the
// passband, the 32 levels of the envelope (a triangle bass and one-shot decays),
// a timer-driven volume toggle, and the low-frequency energy of a digi-drum.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "chips/mfp68901.h"
#include "chips/ym2149.h"
#include "cpu68/cpu68.h"
#include "tests/chips/cpu_program.h"
#include "tools/measure.h"

namespace {

constexpr double RATE = 44100;
// A 50 Hz frame of the 8 MHz 68000 (5000 steps), and a 200 Hz one.
constexpr uint32_t FRAME = 160000;
constexpr uint32_t FRAME_200HZ = 40000;
using namespace chips_test;
constexpr uint32_t SAMPLES = 0x20000;  // where the tests put digi-drum samples
// Timer A with the prescaler 4: 614400 Hz.
constexpr double TIMER_A_CLOCK = 2457600.0 / 4;

// The routines of asm/ym_fidelity.s, by their place in its branch table.
enum Routine { TONE, ENVELOPE, TOGGLE, DRUM, PLAY };

// Level of voice A alone at envelope level e (0-31) as the chip must make it:
// odd levels are the fixed volumes, even ones the geometric mean of their
// neighbours, level 2 half of level 3, levels 0 and 1 silent.
double envelope_level(int e) {
  const double hi = ymLevelTable[(e >> 1) << 8];
  if (e & 1 || e == 0) return hi;
  if (e == 2) return hi / 2;
  return std::sqrt(hi * ymLevelTable[((e >> 1) - 1) << 8]);
}

// Amplitude of the sine at freq (Hz) in the samples from `from` on: the
// Hann-windowed correlation, scaled back to the sine's amplitude.
double amplitude(const std::vector<double>& s, double freq, size_t from = 0) {
  const size_t n = s.size() - from;
  const std::vector<double> w = measure::hann(n);
  return std::abs(measure::dft_at(s.data() + from, n, w.data(), double(n) / 2, freq, RATE));
}

double db(double ratio) { return 20 * std::log10(ratio + 1e-12); }
// dB relative to a sine of the 16-bit full scale.
double dbfs(double a) { return db(a / 32768); }

// Magnitudes of the Hann-windowed spectrum of the first 2^bits samples from
// `from`, each scaled to the amplitude of a sine in its bin.
std::vector<double> spectrum(const std::vector<double>& s, size_t from, int bits) {
  const size_t n = size_t(1) << bits;
  std::vector<std::complex<double>> x(n);
  const std::vector<double> w = measure::hann(n);
  for (size_t i = 0; i < n; i++) x[i] = s[from + i] * w[i];
  measure::fft(x);
  std::vector<double> m(n / 2);
  for (size_t i = 0; i < n / 2; i++) m[i] = 4 * std::abs(x[i]) / double(n);
  return m;
}

// Frequency of a periodic signal from `from` on: its rising crossings of the mean,
// placed between samples, fitted to one period by least squares.
double frequency(const std::vector<double>& s, size_t from) {
  double mean = 0;
  for (size_t i = from; i < s.size(); i++) mean += s[i];
  mean /= double(s.size() - from);
  std::vector<double> t;
  for (size_t i = from + 1; i < s.size(); i++)
    if (s[i - 1] < mean && s[i] >= mean) t.push_back(double(i - 1) + (mean - s[i - 1]) / (s[i] - s[i - 1]));
  const double n = double(t.size());
  double sk = 0, st = 0, skk = 0, skt = 0;
  for (size_t k = 0; k < t.size(); k++) {
    sk += double(k);
    st += t[k];
    skk += double(k) * double(k);
    skt += double(k) * t[k];
  }
  const double period = (n * skt - sk * st) / (n * skk - sk * sk);
  return RATE / period;
}

// An ST with its YM-2149 and MFP running the routines, frame by frame as the
// engine runs a replay: the play entry for a frame's cycles, then the YM's mix.
class YmFidelity : public YmMfpMachine {
 protected:
  std::vector<int> frameSizes;

  void SetUp() override {
    start_ym_and_mfp();
    boot_program(cpu, ram, {&ym->io, &mfp->io}, "ym_fidelity");
    cpu68_set_interrupt_source(cpu, &mfp->io);
    cpu68_reset(cpu);
    vectors_return_at_once();
    frameSizes.clear();
  }

  // Runs one routine to its return (budget 0: on its own, as an init entry runs).
  void call(Routine r, uint32_t d0 = 0, uint32_t d1 = 0, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t budget = 0) { call_with(cpu, r, d0, d1, a0, a1, budget); }
  // Frames of the play entry and their YM samples (the chip's unipolar levels).
  std::vector<double> frames(int n, uint32_t cycles = FRAME) {
    std::vector<double> out;
    for (int f = 0; f < n; f++) {
      call(PLAY, 0, 0, 0, 0, cycles);
      const int count = ym_mix(ym, cycles);
      frameSizes.push_back(count);
      out.insert(out.end(), ym_output_buffer(ym), ym_output_buffer(ym) + count);
    }
    return out;
  }
  uint32_t timer_calls() const { return uint32_t(ram[0x1000]) << 24 | ram[0x1001] << 16 | ram[0x1002] << 8 | ram[0x1003]; }
};

// A steady tone keeps its period's pitch (440.14 Hz for period 284, not the 439.85
// of 884 samples a frame) within 0.05%, with no sidebands at the frame rate (below
// -60 dBc at +-50 Hz), whatever the frames' length: 50 Hz frames of 882 samples,
// 200 Hz frames of 220 and 221, the PAL ST's 160256-cycle frames, and 60 Hz frames
// of 133333 cycles (not whole steps), each frame its exact share on average.
TEST_F(YmFidelity, SteadyTonesKeepTheirPitchWithoutFrameSidebands) {
  struct Case {
    int period;
    uint32_t cycles;
  } cases[] = {{284, FRAME},        {100, FRAME},        {28, FRAME},     {12, FRAME},
               {284, FRAME_200HZ},  {28, FRAME_200HZ},   {284, 160256},   {28, 133333}};
  for (const Case& c : cases) {
    SetUp();
    call(TONE, uint32_t(c.period), 15);
    const int count = int(2 * 8000000 / c.cycles);  // two seconds
    const std::vector<double> s = frames(count, c.cycles);
    const std::string what = "period " + std::to_string(c.period) + ", frames of " + std::to_string(c.cycles);
    const double share = c.cycles * RATE / 8000000;
    for (int f = 0; f < count; f++) {
      if (c.cycles == FRAME) {
        ASSERT_EQ(frameSizes[size_t(f)], 882) << what << " frame " << f;
      }
      if (c.cycles == FRAME_200HZ) {
        ASSERT_EQ(frameSizes[size_t(f)], 220 + (f % 2 == 0)) << what << " frame " << f;
      }
      ASSERT_NEAR(frameSizes[size_t(f)], share, 1) << what << " frame " << f;
    }
    EXPECT_NEAR(double(s.size()), count * share, 1) << what;
    const double f0 = 125000.0 / c.period;
    EXPECT_NEAR(frequency(s, 441) / f0, 1.0, 0.0005) << what;
    const double tone = amplitude(s, f0, 441);
    for (double side : {-50.0, 50.0}) EXPECT_LT(db(amplitude(s, f0 + side, 441) / tone), -60) << what << " at " << side;
  }
}

// Tones of periods 1 to 6 (125 to 20.8 kHz) leave nothing of themselves in the
// band from 20 Hz to 22.05 kHz above -50 dBFS (but period 6's own 20.8 kHz); and
// the tones up to 12 kHz come out within 1.5 dB of a square wave's fundamental.
TEST_F(YmFidelity, UltrasonicTonesDoNotAliasAndThePassbandIsFlat) {
  for (int period = 1; period <= 6; period++) {
    SetUp();
    call(TONE, uint32_t(period), 15);
    const std::vector<double> s = frames(40);
    const std::vector<double> m = spectrum(s, 2000, 15);
    const double bin = RATE / 32768;
    double worst = 0, at = 0;
    for (size_t i = size_t(20 / bin) + 1; i < m.size(); i++) {
      const double f = double(i) * bin;
      if (period == 6 && std::abs(f - 125000.0 / 6) < 8 * bin) continue;
      if (m[i] > worst) worst = m[i], at = f;
    }
    EXPECT_LT(dbfs(worst), -50) << "period " << period << ": " << at << " Hz";
  }
  for (int period : {284, 100, 28, 14, 12, 11}) {
    SetUp();
    call(TONE, uint32_t(period), 15);
    const std::vector<double> s = frames(20);
    // A square wave between 0 and L has a fundamental of 2 L / pi.
    const double square = 2 * ymLevelTable[0xF00] / M_PI;
    EXPECT_NEAR(db(amplitude(s, 125000.0 / period, 441) / square), 0, 1.5) << "period " << period;
  }
}

// Harmonic h of a staircase of 64 equal moves per period with the given levels
// (each held a 64th of the period), relative to its fundamental.
double staircase_harmonic(const std::vector<double>& levels, int h) {
  auto harmonic = [&](int k) {
    std::complex<double> sum = 0;
    for (size_t j = 0; j < levels.size(); j++) sum += levels[j] * std::polar(1.0, -2 * M_PI * k * double(j) / 64);
    const double x = M_PI * k / 64;
    return std::abs(sum) * std::sin(x) / x;
  };
  return harmonic(h) / harmonic(1);
}

// The triangle of shape 10 at 39 Hz (period 100: 64 moves of 100 steps) steps
// through 32 levels each way: its harmonics 28-36 are those of the 32-level
// staircase within 3 dB, and at least 20 dB below those of a 16-level one (the
// even ones cancel in both, the triangle's halves being mirror images).
TEST_F(YmFidelity, TriangleBassStepsThroughThirtyTwoLevels) {
  call(ENVELOPE, 100, 10);
  const std::vector<double> s = frames(100);
  std::vector<double> levels32, levels16;
  for (int j = 0; j < 64; j++) {
    const int e = j < 32 ? 31 - j : j - 32;
    levels32.push_back(envelope_level(e));
    levels16.push_back(ymLevelTable[(e >> 1) << 8]);
  }
  const double f0 = 250000.0 / 6400;
  const double fundamental = amplitude(s, f0, 4410);
  for (int h = 29; h <= 35; h += 2) {
    const double measured = db(amplitude(s, h * f0, 4410) / fundamental);
    EXPECT_NEAR(measured, db(staircase_harmonic(levels32, h)), 3) << "harmonic " << h;
    EXPECT_LT(measured, db(staircase_harmonic(levels16, h)) - 20) << "harmonic " << h;
  }
}

// The one-shot decays (shapes 0 and 9) fall from the top to 0 in 32 moves, one
// level each: 32 plateaus, every one distinct but the two silent ones, the odd
// levels the fixed volumes and the even ones their geometric means; then silence.
TEST_F(YmFidelity, OneShotDecaysFallThroughThirtyTwoLevels) {
  constexpr int P = 2000;  // steps per move: 8 ms
  for (int shape : {0x00, 0x09}) {
    SetUp();
    call(ENVELOPE, P, uint32_t(shape));
    const std::vector<double> s = frames(20);
    // The write lands a few steps into the first frame, the filter's delay is 28 steps.
    auto level_at = [&](double step) { return s[size_t((step + 40) * RATE / 250000)]; };
    std::vector<double> plateau;
    for (int j = 0; j <= 33; j++) plateau.push_back(level_at((j + 0.5) * P));
    for (int j = 0; j < 32; j++) {
      const int e = 31 - j;
      const double want = envelope_level(e);
      EXPECT_NEAR(plateau[size_t(j)], want, (e & 1) ? 2 : 1 + want * 0.002) << "shape " << shape << " level " << e;
      if (e >= 2) {
        EXPECT_GT(plateau[size_t(j)], 1.1 * plateau[size_t(j + 1)]) << "shape " << shape << " level " << e;
      }
    }
    EXPECT_NEAR(plateau[32], 0, 2) << "shape " << shape;
    EXPECT_NEAR(plateau[33], 0, 2) << "shape " << shape;
  }
}

// A volume toggled by timer A (data 154: 3989.6 interrupts a second, a 1994.8 Hz
// square) keeps the timer's pitch within 0.05%, without frame-rate sidebands.
TEST_F(YmFidelity, TimerToggledVolumeKeepsTheTimerRate) {
  call(TOGGLE, 154);
  const std::vector<double> s = frames(100);
  EXPECT_NEAR(double(timer_calls()), 2 * TIMER_A_CLOCK / 154, 2);
  const double f0 = TIMER_A_CLOCK / 154 / 2;
  EXPECT_NEAR(frequency(s, 441) / f0, 1.0, 0.0005);
  const double tone = amplitude(s, f0, 441);
  for (double side : {-50.0, 50.0}) EXPECT_LT(db(amplitude(s, f0 + side, 441) / tone), -60) << side;
}

// Share of the energy from lo to hi Hz in the band from 20 Hz to 20 kHz.
double band_share(const std::vector<double>& s, size_t from, double lo, double hi) {
  const std::vector<double> m = spectrum(s, from, 17);
  const double bin = RATE / (1 << 17);
  double part = 0, all = 0;
  for (size_t i = 0; i < m.size(); i++) {
    const double f = double(i) * bin;
    if (f < 20 || f > 20000) continue;
    all += m[i] * m[i];
    if (f >= lo && f <= hi) part += m[i] * m[i];
  }
  return part / all;
}

// A digi-drum (a decaying 1200 Hz burst of 4-bit samples at 7979 Hz, every half
// second) puts no more of its energy between 20 and 300 Hz than the same samples
// held at their interrupts' instants do: the levels are the chip's, with no frame
// by frame re-centring to thump at 50 Hz.
TEST_F(YmFidelity, DigiDrumHasNoFrameThumps) {
  constexpr int COUNT = 3000;
  constexpr uint32_t DATA = 77;
  std::vector<int> drum;
  for (int i = 0; i < COUNT; i++) {
    const double t = i / (TIMER_A_CLOCK / DATA);
    const double v = 7.5 + 7.5 * std::exp(-t / 0.06) * std::sin(2 * M_PI * 1200 * t);
    drum.push_back(int(std::lround(v)));
    ram[SAMPLES + size_t(i)] = uint8_t(drum.back());
  }
  std::vector<double> s;
  constexpr int HITS = 8;
  for (int hit = 0; hit < HITS; hit++) {
    call(DRUM, DATA, 0, SAMPLES, SAMPLES + COUNT);
    const std::vector<double> part = frames(25);
    s.insert(s.end(), part.begin(), part.end());
  }
  // The same samples held from each interrupt to the next, silence after the last.
  const double period = DATA * 8000000.0 / TIMER_A_CLOCK;  // CPU cycles
  std::vector<double> clean(s.size());
  for (size_t i = 0; i < clean.size(); i++) {
    const double cycle = std::fmod(double(i) * 8000000.0 / RATE, 25.0 * FRAME);
    const long k = long(cycle / period) - 1;
    clean[i] = k >= 0 && k < COUNT ? ymLevelTable[drum[size_t(k)] << 8] : ymLevelTable[drum[COUNT - 1] << 8];
  }
  EXPECT_EQ(timer_calls(), uint32_t(HITS * COUNT));
  const double share = band_share(s, 4410, 20, 300), cleanShare = band_share(clean, 4410, 20, 300);
  EXPECT_LT(share, cleanShare * 1.2 + 0.005) << share << " against " << cleanShare;
}

}  // namespace
