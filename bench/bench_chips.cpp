// Speed of the chips' per-frame mixing: one 50 Hz frame of the YM-2149 with a
// busy replay's worth of queued writes, a digi-drum interrupt's volume rewrites,
// plain tones at 50 and 10 Hz, and one frame of the four Paula channels; and the
// MFP's timer interrupts of a frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "chips/mfp68901.h"
#include "chips/paula.h"
#include "chips/ste.h"
#include "chips/ym2149.h"

namespace {

// One 50 Hz frame of the 8 MHz 68000, as the engine runs it: 5000 steps.
constexpr uint32_t FRAME = 160000;
constexpr int STEPS_PER_FRAME = FRAME / 32;

void BM_YmMixFrame(benchmark::State& state) {
  const int writes = static_cast<int>(state.range(0));
  auto chip = std::make_unique<Ym2149>();  // large, and pointing into itself
  Ym2149* const ym = chip.get();
  ym_init(ym);
  ym_sampling_rate(ym, 44100);
  for (auto _ : state) {
    // Tones, noise and envelope set at the frame start, then volume writes spread
    // over the frame the way a sample-playing interrupt makes them.
    ym_write_register(ym, 7, 0x30, 0);
    ym_write_register(ym, 0, 0x1C, 0);
    ym_write_register(ym, 2, 0x8E, 0);
    ym_write_register(ym, 4, 0x47, 0);
    ym_write_register(ym, 6, 0x07, 0);
    ym_write_register(ym, 9, 0x10, 0);
    ym_write_register(ym, 11, 0x40, 0);
    ym_write_register(ym, 13, 0x0E, 0);
    for (int i = 0; i < writes; i++) ym_write_register(ym, 8 + (i % 3 == 2 ? 2 : 0), i & 15, i * (FRAME / writes));
    benchmark::DoNotOptimize(ym_mix(ym, FRAME));
    ym->io.adjust_cycles(&ym->io, FRAME);
  }
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * STEPS_PER_FRAME, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_YmMixFrame)->Arg(0)->Arg(300)->Arg(2000);

// A digi-drum replay: a 9600 Hz timer interrupt rewrites the three volumes
// through the ports (select, then data) 192 times a frame, voice C at period 1
// and the envelope at period 1 left running. Argument 0: the drum is silent and
// every rewrite keeps its value; 1: voice C plays a sample, now and then touching
// envelope mode (bit 4).
void BM_YmMixDigiDrum(benchmark::State& state) {
  const bool playing = state.range(0) != 0;
  auto chip = std::make_unique<Ym2149>();  // large, and pointing into itself
  Ym2149* const ym = chip.get();
  ym_init(ym);
  ym_sampling_rate(ym, 44100);
  auto poke = [ym](int reg, int value, uint32_t cycle) {
    ym->io.write_byte(&ym->io, 0xFFFF8800, static_cast<uint32_t>(reg), cycle);
    ym->io.write_byte(&ym->io, 0xFFFF8802, static_cast<uint32_t>(value), cycle);
  };
  // Tones on, voices A and B at long periods, C at period 1; shape 10, period 0.
  const uint8_t setup[][2] = {{7, 0x38}, {0, 0x38}, {2, 0xD0}, {4, 0x01}, {8, 13}, {9, 13}, {10, 12}, {13, 10}};
  for (const auto& w : setup) poke(w[0], w[1], 0);
  uint32_t sample = 1;
  for (auto _ : state) {
    for (uint32_t c = 0; c + 833 <= FRAME; c += 833) {
      sample = sample * 1103515245u + 12345u;
      poke(8, 13, c);
      poke(9, 13, c);
      poke(10, playing ? static_cast<int>((sample >> 16) % 17) : 12, c);
    }
    benchmark::DoNotOptimize(ym_mix(ym, FRAME));
    ym->io.adjust_cycles(&ym->io, FRAME);
  }
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * STEPS_PER_FRAME, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_YmMixDigiDrum)->Arg(0)->Arg(1);

// The common frame: three fixed-volume tones, no noise heard, no envelope; the
// argument is the number of frames per second (50 Hz, or a 10 Hz frame made in pieces).
void BM_YmMixTones(benchmark::State& state) {
  const uint32_t frame = static_cast<uint32_t>(8000000 / state.range(0)) & ~31u;
  auto chip = std::make_unique<Ym2149>();  // large, and pointing into itself
  Ym2149* const ym = chip.get();
  ym_init(ym);
  ym_sampling_rate(ym, 44100);
  for (auto _ : state) {
    ym_write_register(ym, 7, 0x38, 0);
    ym_write_register(ym, 0, 0x1C, 0);
    ym_write_register(ym, 2, 0x8E, 0);
    ym_write_register(ym, 4, 0x47, 0);
    ym_write_register(ym, 8, 15, 0);
    ym_write_register(ym, 9, 12, 0);
    ym_write_register(ym, 10, 9, 0);
    benchmark::DoNotOptimize(ym_mix(ym, frame));
    ym->io.adjust_cycles(&ym->io, frame);
  }
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * (frame / 32), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_YmMixTones)->Arg(50)->Arg(10);

void BM_PaulaMixFrame(benchmark::State& state) {
  const int frames = 883;  // one 50 Hz frame at 44100 Hz
  std::vector<uint8_t> ram(CPU68_MEMORY_ALLOC);
  for (size_t i = 0; i < CPU68_MEMORY_SIZE; i++) ram[i] = static_cast<uint8_t>(i * 37);
  std::vector<uint32_t> out(frames);
  Paula chip;
  Paula* const paula = &chip;
  paula_init(paula);
  paula_sampling_rate(paula, 44100);
  const uint32_t periods[4] = {428, 214, 320, 160};
  for (int c = 0; c < 4; c++) {
    paula->io.write_long(&paula->io, 0xFFDFF0A0 + 16 * c, 0x10000 * (c + 1), 0);
    paula->io.write_word(&paula->io, 0xFFDFF0A4 + 16 * c, 0x2000, 0);
    paula->io.write_word(&paula->io, 0xFFDFF0A6 + 16 * c, periods[c], 0);
    paula->io.write_word(&paula->io, 0xFFDFF0A8 + 16 * c, 48, 0);
  }
  paula->io.write_word(&paula->io, 0xFFDFF096, 0x820F, 0);
  for (auto _ : state) {
    paula_mix(paula, out.data(), ram.data(), frames);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PaulaMixFrame);

// One frame of looping stereo DMA sound at 50066 Hz over the YM's samples.
void BM_SteMixFrame(benchmark::State& state) {
  const int frames = 884;
  std::vector<uint8_t> ram(CPU68_MEMORY_ALLOC);
  for (size_t i = 0; i < CPU68_MEMORY_SIZE; i++) ram[i] = static_cast<uint8_t>(i * 37);
  std::vector<int32_t> samples(frames);
  Ste chip;
  Ste* const ste = &chip;
  ste_init(ste);
  ste_sampling_rate(ste, 44100);
  const uint8_t setup[][2] = {{0x03, 0x01}, {0x05, 0x00}, {0x07, 0x00}, {0x0F, 0x02},
                              {0x11, 0x00}, {0x13, 0x00}, {0x21, 0x03}, {0x01, 0x03}};
  for (const auto& w : setup) ste->io.write_byte(&ste->io, 0xFFFF8900 + w[0], w[1], 0);
  for (auto _ : state) {
    for (int i = 0; i < frames; i++) samples[i] = i * 13 - 5000;
    ste_mix(ste, samples.data(), ram.data(), frames);
    benchmark::DoNotOptimize(samples.data());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SteMixFrame);

// One frame of MFP timeouts asked for and taken the way the CPU's run loop does, with an
// in-service clear per heard interrupt. Argument 1: timer A at 9600 Hz (a digi-drum
// replay); 2: that and timer D masked at 614 kHz (a timer that some replays leave
// running at its fastest, unheard);
// 3: timers A, B and D at 3-4 kHz (SID voices).
void BM_MfpFrameInterrupts(benchmark::State& state) {
  const int timers = static_cast<int>(state.range(0));
  Mfp68901 chip;  // points into itself: not copied
  Mfp68901* const mfp = &chip;
  mfp_init(mfp);
  auto poke = [mfp](int r, int value) { mfp->io.write_byte(&mfp->io, 0xFFFFFA01 + 2 * r, value, 0); };
  poke(MFP_IERA, 0x21);
  poke(MFP_IMRA, 0x21);
  poke(MFP_IERB, 0x10);
  if (timers == 3) {
    poke(MFP_IMRB, 0x10);
    poke(MFP_TADR, 154);  // 2457600 / 4 / 154: 3990 Hz
    poke(MFP_TBDR, 171);  // 3593 Hz
    poke(MFP_TDDR, 190);  // 3234 Hz
    poke(MFP_TACR, 1);
    poke(MFP_TBCR, 1);
    poke(MFP_TCDCR, 1);
  } else {
    poke(MFP_TADR, 64);  // 2457600 / 4 / 64: 9600 Hz
    poke(MFP_TACR, 1);
    if (timers == 2) {
      poke(MFP_TDDR, 1);  // 2457600 / 4 / 1
      poke(MFP_TCDCR, 1);
    }
  }
  uint64_t asked = 0;
  for (auto _ : state) {
    uint32_t t = 0;
    for (;;) {
      int32_t n = mfp->io.next_interrupt(&mfp->io, t);
      if (n == NO_INTERRUPT) break;
      t += static_cast<uint32_t>(n);
      if (t >= FRAME) break;
      ++asked;
      if (mfp->io.interrupt_at(&mfp->io, t) != nullptr) mfp->io.write_byte(&mfp->io, 0xFFFFFA0F, 0xDF, t);
    }
    mfp->io.adjust_cycles(&mfp->io, FRAME);
  }
  state.counters["timeouts/s"] = benchmark::Counter(static_cast<double>(asked), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MfpFrameInterrupts)->Arg(1)->Arg(2)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
