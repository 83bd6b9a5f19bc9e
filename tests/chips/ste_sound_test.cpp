// STE sound as a replay drives it, through the assembled routines of
// asm/ste_sound.s on the 68000: every LMC1992 control measured on the mixed
// output (levels in dB, the tone shelves at 50 Hz and 15 kHz), and DMA frames
// chained on the frame-end edge of the MFP's GPIP 7.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "chips/mfp68901.h"
#include "chips/ste.h"
#include "chips/ym2149.h"
#include "cpu68/cpu68.h"
#include "tests/chips/cpu_program.h"
#include "tests/chips/ste_line.h"
#include "tools/measure.h"

namespace {

// One 50 Hz frame of the 8 MHz 68000.
constexpr uint32_t FRAME = 160256;
using namespace chips_test;

constexpr uint32_t RESULT = 0x1000;
constexpr double RATE = 44100;
// The DMA sound's rate as the mix plays it: 50066 Hz in steps of 1/256 byte per output sample.
const double DMA_RATE = RATE * ((50066 << 8) / 44100) / 256;
// Sound mode: mono at 50066 Hz.
constexpr uint32_t MONO_50K = 0x83;

// The routines of asm/ste_sound.s, by their place in its branch table.
enum Routine { LMC_COMMAND, DMA_PLAY, YM_TONE, GPIP_CHAIN, GPIP_POLL, GPIP_LOOP, PLAY };

// LMC1992 functions (command bits 6-8).
enum LmcFunction { MIX = 0, BASS = 1, TREBLE = 2, MASTER = 3, RIGHT = 4, LEFT = 5 };

int16_t left(int32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
int16_t right(int32_t w) { return static_cast<int16_t>(static_cast<uint32_t>(w) >> 16); }

// Level in dB (of one 16-bit step) of the sine at freq in one channel: the
// Hann-windowed correlation, scaled back to the sine's amplitude.
double tone_db(const std::vector<int32_t>& words, int channel, double freq) {
  const size_t n = words.size();
  std::vector<double> x(n);
  for (size_t i = 0; i < n; i++) x[i] = channel == 0 ? left(words[i]) : right(words[i]);
  const std::vector<double> w = measure::hann(n);
  return 20 * std::log10(std::abs(measure::dft_at(x.data(), n, w.data(), double(n) / 2, freq, RATE)) + 1e-9);
}

// An STE with its YM-2149, MFP and DMA sound on the 68000, the DMA sound's frame
// end wired to the MFP as the engine wires it, mixed frame by frame as the engine does.
class SteSound : public YmMfpMachine {
 protected:
  int32_t dcLevel = 0;
  Ste steChip;
  Ste* const ste = &steChip;

  void SetUp() override {
    dcLevel = 0;
    start_ym_and_mfp();
    mfp_connect_timer_a(mfp, &STE_FRAME_DONE, ste);
    ste_set_dma_heard(ste, true);
    ste_init(ste);
    ste_sampling_rate(ste, 44100);
    boot_program(cpu, ram, {&ym->io, &mfp->io, &ste->io}, "ste_sound");
    cpu68_set_interrupt_source(cpu, &mfp->io);
    cpu68_reset(cpu);
    vectors_return_at_once();
  }

  // Runs one routine to its return, in a run of budget cycles (0: a routine on its own,
  // as an init entry runs); fails on any message of the CPU.
  void call(Routine r, uint32_t d0 = 0, uint32_t d1 = 0, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t budget = 0) { call_with(cpu, r, d0, d1, a0, a1, budget); }
  void lmc(LmcFunction f, int value) { call(LMC_COMMAND, f << 6 | value); }
  // Frames of the play entry, mixed to stereo words; the YM's unipolar output
  // through the engine's 5 Hz DC high-pass first.
  std::vector<int32_t> frames(int n) {
    std::vector<int32_t> out;
    for (int f = 0; f < n; f++) {
      call(PLAY, 0, 0, 0, 0, FRAME);
      const int count = ym_mix(ym, FRAME);
      int32_t* samples = ym_output_buffer(ym);
      for (int i = 0; i < count; i++) {
        const int32_t y = samples[i] - ((dcLevel + 8192) >> 14);
        dcLevel += y * 12;
        samples[i] = y;
      }
      ste_mix(ste, ym_output_buffer(ym), ram.data(), count);
      out.insert(out.end(), ym_output_buffer(ym), ym_output_buffer(ym) + count);
    }
    return out;
  }
  // Writes periods whole periods of a sine of the given amplitude over length bytes at address.
  void sine(uint32_t address, int length, int periods, int amplitude) {
    for (int i = 0; i < length; i++)
      ram[address + i] = static_cast<uint8_t>(std::lround(amplitude * std::sin(2 * M_PI * periods * i / length)));
  }
  // Plays a looping sine from address, mono at 50066 Hz; its frequency in the output.
  double dma_sine(uint32_t address, int length, int periods, int amplitude = 100) {
    sine(address, length, periods, amplitude);
    call(DMA_PLAY, MONO_50K, 3, address, address + length);
    return DMA_RATE * periods / length;
  }
  uint32_t result() const { return ram[RESULT] << 24 | ram[RESULT + 1] << 16 | ram[RESULT + 2] << 8 | ram[RESULT + 3]; }
};

TEST_F(SteSound, MasterAndChannelVolumesScaleTheDmaSoundAndTheYm) {
  // A DMA sine near 1 kHz and a YM square at 1984 Hz, through every volume control.
  struct Case {
    int master, leftVolume, rightVolume;
    double leftDb, rightDb;
  } cases[] = {
      {40, 20, 20, 0, 0},   {35, 20, 20, -10, -10}, {20, 20, 20, -40, -40}, {10, 20, 20, -60, -60},
      {63, 20, 20, 0, 0},   // above 40 the master stays at 0 dB
      {40, 10, 20, -20, 0}, {40, 20, 15, 0, -10},   {30, 15, 5, -30, -50},
      {40, 31, 0, 0, -40},  // a channel above 20 stays at 0 dB
  };
  for (const Case& c : cases) {
    SetUp();
    const double dma = dma_sine(0x20000, 50, 1);
    call(YM_TONE, 63, 15);
    const std::vector<int32_t> flat = frames(50);
    lmc(MASTER, c.master);
    lmc(LEFT, c.leftVolume);
    lmc(RIGHT, c.rightVolume);
    frames(2);  // the change lands at a frame boundary
    const std::vector<int32_t> s = frames(50);
    const double tolerance = c.leftDb < -50 || c.rightDb < -50 ? 1.0 : 0.3;
    for (double f : {dma, 125000.0 / 63}) {
      EXPECT_NEAR(tone_db(s, 0, f) - tone_db(flat, 0, f), c.leftDb, tolerance) << c.master << " " << f << " Hz";
      EXPECT_NEAR(tone_db(s, 1, f) - tone_db(flat, 1, f), c.rightDb, tolerance) << c.master << " " << f << " Hz";
    }
  }
}

TEST_F(SteSound, MixSettingsFollowTheDocumentedValues) {
  // 00: DMA with the YM 12 dB down; 01: DMA with the YM; 10: DMA alone; 11 keeps the last.
  const double dma = dma_sine(0x20000, 50, 1);
  const double ymTone = 125000.0 / 63;
  call(YM_TONE, 63, 15);
  const std::vector<int32_t> reference = frames(50);  // mix 01 after reset
  EXPECT_NEAR(tone_db(reference, 0, dma), 20 * std::log10(100 * 64), 0.2);  // a DMA sample counts 64 steps
  struct Case {
    int mix;
    double dmaDb, ymDb;
  } cases[] = {{0, 0, -12}, {1, 0, 0}, {2, 0, -200}, {3, 0, -200}, {0, 0, -12}};
  for (const Case& c : cases) {
    lmc(MIX, c.mix);
    frames(2);
    const std::vector<int32_t> s = frames(50);
    EXPECT_NEAR(tone_db(s, 0, dma) - tone_db(reference, 0, dma), c.dmaDb, 0.2) << c.mix;
    if (c.ymDb < -100)
      EXPECT_LT(tone_db(s, 0, ymTone), tone_db(reference, 0, ymTone) - 60) << c.mix;
    else
      EXPECT_NEAR(tone_db(s, 0, ymTone) - tone_db(reference, 0, ymTone), c.ymDb, 0.2) << c.mix;
  }
}

// Gain in dB at f of a first-order shelf with corner fc and gain g at the shelved end:
// the low shelf (s + g wc) / (s + wc), the high shelf (g s + wc) / (s + wc); a cut is
// the inverse of the boost.
double shelf_db(bool high, double g, double fc, double f) {
  const double boost = g >= 1 ? g : 1 / g;
  const double x = high ? fc / f : f / fc;  // the low shelf at f is the high shelf at fc^2 / f
  const double db = 10 * std::log10((boost * boost + x * x) / (1 + x * x));
  return g >= 1 ? db : -db;
}

TEST_F(SteSound, BassAndTrebleShelvesAtFiftyHertzAndFifteenKilohertz) {
  // DMA sines at 50 Hz (one period in 1001 bytes) and 15 kHz (three in 10).
  const double low = DMA_RATE / 1001, high = DMA_RATE * 3 / 10;
  struct Band {
    LmcFunction function;
    bool high;
    double fc;
    double tolerance;  // the digital shelf against the analog one (the treble is warped near Nyquist)
  } bands[] = {{BASS, false, 100, 0.3}, {TREBLE, true, 10000, 1.0}};
  for (const Band& b : bands) {
    for (int v : {0, 2, 5, 6, 7, 10, 12}) {
      const double g = std::pow(10, (2 * v - 12) / 20.0);
      double measured[2], flat[2];
      for (int k = 0; k < 2; k++) {
        const double f = k == 0 ? low : high;
        SetUp();
        if (k == 0)
          dma_sine(0x20000, 1001, 1);
        else
          dma_sine(0x20000, 10, 3);
        frames(2);
        flat[k] = tone_db(frames(50), 0, f);
        lmc(b.function, v);
        frames(10);  // the shelves settle (the bass's lowpass within 10 ms)
        measured[k] = tone_db(frames(50), 0, f) - flat[k];
        const bool shelved = (k == 1) == b.high;
        const double expected = shelved ? shelf_db(b.high, g, b.fc, f) : 0;
        EXPECT_NEAR(measured[k], expected, shelved ? b.tolerance : 0.2)
            << (b.high ? "treble " : "bass ") << v << " at " << f << " Hz";
      }
      // Flat at 6; full boost and cut give 10 to 12 dB at the shelved end.
      const double end = b.high ? measured[1] : measured[0];
      if (v == 12) {
        EXPECT_GT(end, 10);
      }
      if (v == 0) {
        EXPECT_LT(end, -10);
      }
    }
  }
}

TEST_F(SteSound, ToneAndVolumeReachTheYmAlone) {
  // The YM at 15625 Hz (period 8) with no DMA sound: the treble lifts it, the master lowers it.
  call(YM_TONE, 8, 15);
  const double f = 125000.0 / 8;
  const std::vector<int32_t> flat = frames(50);
  lmc(TREBLE, 12);
  lmc(MASTER, 30);
  frames(2);
  const std::vector<int32_t> s = frames(50);
  EXPECT_NEAR(tone_db(s, 0, f) - tone_db(flat, 0, f), shelf_db(true, 4, 10000, f) - 20, 1.0);
  EXPECT_NEAR(tone_db(s, 1, f) - tone_db(flat, 1, f), shelf_db(true, 4, 10000, f) - 20, 1.0);
}

TEST_F(SteSound, LoudMixesSaturateWhenTheLmcLiftsThem) {
  // A full-scale DMA square at 10 Hz with a YM square at 30.5 Hz at full volume, the
  // bass at +12 dB: the words clip at the 16-bit limits instead of wrapping round.
  for (int i = 0; i < 5000; i++) ram[0x20000 + i] = i < 2500 ? 127 : 0x80;
  call(DMA_PLAY, MONO_50K, 3, 0x20000, 0x20000 + 5000);
  call(YM_TONE, 4095, 15);
  lmc(BASS, 12);
  frames(5);
  int top = 0, bottom = 0;
  for (int32_t w : frames(50)) {
    top += left(w) == 32767;
    bottom += left(w) == -32768;
  }
  EXPECT_GT(top, 1000);
  EXPECT_GT(bottom, 1000);
}

TEST_F(SteSound, ChainedOneShotFramesPlayOnTheGpip7FrameEnd) {
  // Three one-shot frames of one continuous sine (period 50 bytes) of 20000, 12000 and
  // 28000 bytes, mono at 50066 Hz, chained by the GPIP 7 handler on the rising edge
  // of the line (the sound going idle at a frame end).
  sine(0x20000, 60000, 1200, 100);
  const uint32_t table[] = {0x20000, 0x20000 + 20000, 0x20000 + 20000, 0x20000 + 32000,
                            0x20000 + 32000, 0x20000 + 60000, 0};
  for (size_t i = 0; i < std::size(table); i++)
    for (int b = 0; b < 4; b++) ram[0x1100 + 4 * i + b] = static_cast<uint8_t>(table[i] >> (24 - 8 * b));
  call(GPIP_CHAIN, MONO_50K, 0x80, 0x1100);
  const std::vector<int32_t> s = frames(200);
  // Four seconds at 160 cycles a byte: 200320 bytes of frames of 20000 bytes on average.
  EXPECT_EQ(result(), 200 * FRAME / 160 / 20000);
  // The sine goes on to the end, at the level of its samples, in every 20 ms.
  for (size_t at = 0; at + 882 <= s.size(); at += 882) {
    double e = 0;
    for (size_t i = at; i < at + 882; i++) e += double(left(s[i])) * left(s[i]);
    ASSERT_NEAR(std::sqrt(e / 882), 6400 / std::sqrt(2), 100) << "at " << at;
  }
  const std::vector<int32_t> last(s.end() - 44100, s.end());
  EXPECT_NEAR(tone_db(last, 0, DMA_RATE / 50), 20 * std::log10(100 * 64), 0.5);
}

TEST_F(SteSound, Gpip7EdgesOfALoopingSound) {
  // A loop of 1000 bytes ends every 160000 cycles; the line pulses there, so either
  // edge interrupts once a loop.
  for (uint32_t edge : {0x80u, 0x00u}) {
    SetUp();
    sine(0x20000, 1000, 20, 100);
    call(GPIP_LOOP, MONO_50K, edge, 0x20000, 0x20000 + 1000);
    frames(100);
    EXPECT_NEAR(static_cast<double>(result()), 100.0 * FRAME / 160000, 1) << edge;
  }
}

TEST_F(SteSound, Gpip7ReadsLowWhileTheSoundPlays) {
  // Polling GPIP 7 until the one-shot frame ends: twice the frame, twice the polls.
  call(GPIP_POLL, MONO_50K, 0, 0x20000, 0x20000 + 2000);
  const uint32_t shortPolls = result();
  frames(3);
  EXPECT_EQ(mfp->io.read_byte(&mfp->io, 0xFFFFFA01, 0) & 0x80, 0x80u);  // idle
  call(GPIP_POLL, MONO_50K, 0, 0x20000, 0x20000 + 4000);
  EXPECT_GT(shortPolls, 1000u);  // 320000 cycles of polling
  EXPECT_NEAR(static_cast<double>(result()) / shortPolls, 2.0, 0.01);
}

TEST_F(SteSound, MutedDmaSoundLeavesTheYmAsItIsAlone) {
  // A DMA sine near 1 kHz over a YM square at 1984 Hz, through the LMC1992 flat, at
  // -20 dB and with the bass at +12 dB: muted, the sine's frequency is gone, the
  // YM keeps its level, and every word is that of the YM playing alone.
  const double ymTone = 125000.0 / 63;
  struct Case {
    const char* what;
    LmcFunction function;
    int value;
  } cases[] = {{"flat", MASTER, 40}, {"master -20 dB", MASTER, 30}, {"bass +12 dB", BASS, 12}};
  for (const Case& c : cases) {
    auto play = [&](bool dma, bool heard) {
      SetUp();
      lmc(c.function, c.value);
      ste_set_dma_heard(ste, heard);
      if (dma) dma_sine(0x20000, 50, 1);
      call(YM_TONE, 63, 15);
      frames(10);
      return frames(50);
    };
    const double dma = DMA_RATE / 50;
    const std::vector<int32_t> heard = play(true, true), muted = play(true, false), alone = play(false, true);
    EXPECT_TRUE(muted == alone) << c.what;
    EXPECT_LT(tone_db(muted, 0, dma), tone_db(heard, 0, dma) - 60) << c.what;
    EXPECT_GT(tone_db(heard, 0, dma), 50) << c.what;
    for (int channel : {0, 1}) EXPECT_NEAR(tone_db(muted, channel, ymTone), tone_db(heard, channel, ymTone), 0.05) << c.what;
  }
}

TEST_F(SteSound, MutedDmaSoundKeepsItsFrameEndsAndComesBackInStep) {
  // The chain of one-shot frames on the GPIP 7 frame end, muted for two seconds and
  // then heard: the same frame ends at the same times, so the same frames follow,
  // and from the unmuting on every word is that of the chain heard throughout.
  const uint32_t table[] = {0x20000, 0x20000 + 20000, 0x20000 + 20000, 0x20000 + 32000,
                            0x20000 + 32000, 0x20000 + 60000, 0};
  auto chain = [&](bool heard) {
    SetUp();
    sine(0x20000, 60000, 1200, 100);
    for (size_t i = 0; i < std::size(table); i++)
      for (int b = 0; b < 4; b++) ram[0x1100 + 4 * i + b] = static_cast<uint8_t>(table[i] >> (24 - 8 * b));
    ste_set_dma_heard(ste, heard);
    EXPECT_EQ(ste_dma_heard(ste), heard);
    call(GPIP_CHAIN, MONO_50K, 0x80, 0x1100);
    std::vector<int32_t> first = frames(100);
    const uint32_t ends = result();
    ste_set_dma_heard(ste, true);
    std::vector<int32_t> second = frames(100);
    return std::make_tuple(first, ends, second, result());
  };
  const auto [heardFirst, heardEnds, heardSecond, heardAll] = chain(true);
  const auto [mutedFirst, mutedEnds, mutedSecond, mutedAll] = chain(false);
  EXPECT_EQ(mutedEnds, heardEnds);
  EXPECT_EQ(mutedAll, heardAll);
  EXPECT_EQ(mutedEnds, 100 * FRAME / 160 / 20000);
  EXPECT_TRUE(std::all_of(mutedFirst.begin(), mutedFirst.end(), [](int32_t w) { return w == 0; }))
      << "the silent YM alone while the sound is muted";
  EXPECT_TRUE(mutedSecond == heardSecond);
  const std::vector<int32_t> last(mutedSecond.end() - 44100, mutedSecond.end());
  EXPECT_NEAR(tone_db(last, 0, DMA_RATE / 50), 20 * std::log10(100 * 64), 0.5);
  EXPECT_FALSE(heardFirst == mutedFirst);
}

}  // namespace
