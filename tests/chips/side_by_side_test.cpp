// Two records of one chip share nothing: driven interleaved, each with register
// writes (and an output rate) of its own, each renders byte for byte what it
// renders driven alone. The writes go through each record's IoPlugin, as the CPU
// makes them, so that the plug-in finds its own record through its owner.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "chips/mfp68901.h"
#include "chips/paula.h"
#include "chips/ste.h"
#include "chips/ym2149.h"
#include "cpu68/cpu68.h"

namespace {

// One 50 Hz frame of the 8 MHz 68000.
constexpr uint32_t FRAME = 160000;
constexpr int FRAMES = 12;

using Bytes = std::vector<uint8_t>;

template <typename T>
void append(Bytes& out, const T* values, size_t n) {
  const size_t at = out.size();
  out.resize(at + n * sizeof(T));
  if (n) std::memcpy(out.data() + at, values, n * sizeof(T));
}
template <typename T>
void append(Bytes& out, T value) {
  append(out, &value, 1);
}

// Deterministic generator, seeded by the record's variant and the frame.
struct Random {
  uint32_t state;
  uint32_t next() { return state = state * 1103515245u + 12345u, state >> 8; }
};

// One chip record and the way a variant drives it: a frame's register writes, then
// its output (samples, interrupts, positions) appended to the bytes.
struct Rig {
  virtual ~Rig() = default;
  virtual void writes(int frame) = 0;
  virtual void render(int frame, Bytes& out) = 0;
};

// A 68000 RAM block of a rig's own (each engine has one), its sample area filled
// with a pattern of the variant.
std::vector<uint8_t> ram_of(int variant) {
  std::vector<uint8_t> ram(CPU68_MEMORY_ALLOC);
  for (uint32_t i = 0; i < 0x20000; i++) ram[0x10000 + i] = static_cast<uint8_t>(i * (37 + 20 * variant) ^ i >> (3 + variant));
  return ram;
}

// Random writes to all registers at rising cycles of the frame; variant 1 plays at
// another rate (its decimation tables made at run time) with voice B muted.
struct YmRig : Rig {
  std::unique_ptr<Ym2149> chip = std::make_unique<Ym2149>();  // large, and pointing into itself
  Ym2149* const ym = chip.get();
  const int variant;

  explicit YmRig(int v) : variant(v) {
    ym_init(ym);
    ym_sampling_rate(ym, variant ? 31300 : 44100);
    ym_set_voices(ym, variant ? 5 : 7);
  }
  void poke(int reg, int value, uint32_t cycle) {
    ym->io.write_byte(&ym->io, 0xFFFF8800, static_cast<uint32_t>(reg), cycle);
    ym->io.write_byte(&ym->io, 0xFFFF8802, static_cast<uint32_t>(value), cycle);
  }
  void writes(int frame) override {
    Random r{uint32_t(variant * 7919 + frame)};
    uint32_t cycle = 0;
    for (int k = 0; k < 40; k++) {
      cycle += r.next() % (FRAME / 40);
      const int reg = static_cast<int>(r.next() % 14);
      const int value = static_cast<int>(r.next() & (reg == 7 ? 0x3F : reg >= 8 && reg <= 10 ? 0x1F : 0xFF));
      poke(reg, value, cycle);
    }
  }
  void render(int, Bytes& out) override {
    const int n = ym_mix(ym, FRAME);
    append(out, ym_output_buffer(ym), static_cast<size_t>(n));
    ym->io.adjust_cycles(&ym->io, FRAME);
  }
};

// Events every `period` cycles since reset from `first` on: the input line's source.
struct SteadyLine {
  uint64_t first, period;
};
uint64_t steady_events_before(void* source, uint64_t cycle) {
  const SteadyLine& s = *static_cast<const SteadyLine*>(source);
  return cycle <= s.first ? 0 : (cycle - s.first - 1) / s.period + 1;
}
uint64_t steady_event_time(void* source, uint64_t n) {
  const SteadyLine& s = *static_cast<const SteadyLine*>(source);
  return s.first + (n - 1) * s.period;
}
constexpr MfpInputLine STEADY = {steady_events_before, steady_event_time};

// Variant 0: timers A and C in delay mode, no input line; variant 1: timer A
// counting the events of a line of its own, B and D in delay mode, another VR. The
// data registers change now and then; every interrupt served is recorded with its
// cycle and vector.
struct MfpRig : Rig {
  Mfp68901 chip;  // points into itself: not copied
  Mfp68901* const mfp = &chip;
  SteadyLine line{700, 1300};
  const int variant;

  explicit MfpRig(int v) : variant(v) {
    mfp_init(mfp);
    if (variant) mfp_connect_timer_a(mfp, &STEADY, &line);
  }
  void poke(int r, int value, uint32_t cycle = 0) {
    mfp->io.write_byte(&mfp->io, 0xFFFFFA01 + 2 * uint32_t(r), static_cast<uint32_t>(value), cycle);
  }
  void writes(int frame) override {
    Random r{uint32_t(variant * 104729 + frame)};
    if (frame == 0) {
      poke(MFP_IERA, 0xFF);
      poke(MFP_IMRA, 0xFF);
      poke(MFP_IERB, 0xFF);
      poke(MFP_IMRB, 0xFF);
      if (variant == 0) {
        poke(MFP_TADR, 64);
        poke(MFP_TACR, 1);
        poke(MFP_TCDR, 192);
        poke(MFP_TCDCR, 5 << 4);
      } else {
        poke(MFP_VR, 0x50);
        poke(MFP_TADR, 3);
        poke(MFP_TACR, 8);
        poke(MFP_TBDR, 171);
        poke(MFP_TBCR, 1);
        poke(MFP_TDDR, 190);
        poke(MFP_TCDCR, 1);
      }
    }
    if (frame % 3 == 2) poke(variant ? MFP_TBDR : MFP_TADR, static_cast<int>(r.next() % 200 + 20), r.next() % 100);
  }
  void render(int, Bytes& out) override {
    uint32_t t = 0;
    for (int asked = 0; asked < 100000; asked++) {
      const int32_t n = mfp->io.next_interrupt(&mfp->io, t);
      append(out, n);
      if (n == NO_INTERRUPT) break;
      if (n >= 0) t += static_cast<uint32_t>(n);
      if (t >= FRAME) break;
      if (const InterruptRequest* q = mfp->io.interrupt_at(&mfp->io, t)) {
        append(out, t);
        append(out, q->vector_address);
      }
    }
    for (int r = 0; r < 24; r++) append(out, static_cast<uint8_t>(mfp->io.read_byte(&mfp->io, 0xFFFFFA01 + 2 * uint32_t(r), t)));
    mfp->io.adjust_cycles(&mfp->io, FRAME);
  }
};

// Variant 0: a looping mono sound at 25 kHz through the bass at +12 dB, its end
// moved mid-frame, then stopped; variant 1: a looping stereo sound at 50 kHz with
// the treble and volume B set, its mode changed later, at 48000 Hz. Each its own RAM.
struct SteRig : Rig {
  Ste chip;
  Ste* const ste = &chip;
  std::vector<uint8_t> ram;
  const int variant;

  explicit SteRig(int v) : ram(ram_of(v)), variant(v) {
    ste_init(ste);
    ste_sampling_rate(ste, variant ? 48000 : 44100);
  }
  void byte(uint32_t offset, uint32_t value, uint32_t cycle) { ste->io.write_byte(&ste->io, 0xFFFF8900 + offset, value, cycle); }
  void address(uint32_t first, uint32_t a, uint32_t cycle) {
    for (uint32_t i = 0; i < 3; i++) byte(first + 2 * i, a >> (16 - 8 * i) & 0xFF, cycle);
  }
  void microwire(uint32_t data) {
    ste->io.write_word(&ste->io, 0xFFFF8924, 0x07FF, 0);
    ste->io.write_word(&ste->io, 0xFFFF8922, data, 0);
  }
  void writes(int frame) override {
    if (frame == 0) {
      for (uint32_t command : variant ? std::vector<uint32_t>{0x0488, 0x0512, 0x0401} : std::vector<uint32_t>{0x044C, 0x04E6})
        microwire(command);
      address(0x03, variant ? 0x14000 : 0x10000, 0);
      address(0x0F, variant ? 0x16000 : 0x10400, 0);
      byte(0x21, variant ? 0x03 : 0x82, 0);
      byte(0x01, 3, 0);
    }
    if (frame == 4) address(0x0F, variant ? 0x15000 : 0x10700, variant ? 90000 : 5000);
    if (frame == 7 && variant == 0) byte(0x01, 0, 30000);
    if (frame == 8 && variant == 1) byte(0x21, 0x81, 1000);
  }
  void render(int frame, Bytes& out) override {
    const int count = variant ? 960 : 882;
    std::vector<int32_t> s(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) s[size_t(i)] = (i * 7919 + frame * 31 + variant * 1000) % 20000 - 10000;
    ste_mix(ste, s.data(), ram.data(), count);
    append(out, s.data(), s.size());
    append(out, ste_dma_ends_before(ste, uint64_t(frame + 1) * FRAME));
    append(out, *ste_mixer_settings(ste));
    ste->io.adjust_cycles(&ste->io, FRAME);
  }
};

// Four channels each with blocks, periods and volumes of the variant, blocks queued
// behind them and a channel stopped later; variant 1 at 22050 Hz with channel 1
// muted. Each its own RAM.
struct PaulaRig : Rig {
  Paula chip;
  Paula* const paula = &chip;
  std::vector<uint8_t> ram;
  const int variant;

  explicit PaulaRig(int v) : ram(ram_of(v)), variant(v) {
    paula_init(paula);
    paula_sampling_rate(paula, variant ? 22050 : 44100);
    paula_set_voices(paula, variant ? 0xD : 0xF);
  }
  void word(uint32_t offset, uint32_t value) { paula->io.write_word(&paula->io, 0xFFDFF000 + offset, value, 0); }
  void channel(int c, uint32_t location, uint32_t length, uint32_t period, uint32_t volume) {
    paula->io.write_long(&paula->io, 0xFFDFF0A0 + 16 * uint32_t(c), location, 0);
    word(0xA4 + 16 * uint32_t(c), length);
    word(0xA6 + 16 * uint32_t(c), period);
    word(0xA8 + 16 * uint32_t(c), volume);
  }
  void writes(int frame) override {
    const uint32_t v = static_cast<uint32_t>(variant);
    if (frame == 0) {
      for (int c = 0; c < 4; c++)
        channel(c, 0x10000 + 0x2000 * uint32_t(c) + 0x400 * v, 0x200 + 0x80 * uint32_t(c) + 0x40 * v,
                124 + 50 * uint32_t(c) + 173 * v, 64 - 9 * uint32_t(c) - 20 * v);
      word(0x96, variant ? 0x820B : 0x820F);
      channel(2, 0x18000 + 0x100 * v, 0x100, 300 - 60 * v, 40);  // queued behind the first block
    }
    if (frame == 5) word(0xA8 + 16 * v, 10 + 30 * v);
    if (frame == 8) word(0x96, variant ? 0x0008 : 0x0001);
  }
  void render(int, Bytes& out) override {
    const int count = variant ? 441 : 882;
    std::vector<uint32_t> f(static_cast<size_t>(count));
    paula_mix(paula, f.data(), ram.data(), count);
    append(out, f.data(), f.size());
    for (int c = 0; c < 4; c++) append(out, *paula_voice(paula, c));
  }
};

// Where two byte strings first differ, for the failure message.
size_t first_difference(const Bytes& a, const Bytes& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  return i;
}

TEST(SideBySide, TwoRecordsOfAChipRenderWhatEachRendersAlone) {
  struct Case {
    const char* chip;
    std::function<std::unique_ptr<Rig>(int variant)> make;
  } cases[] = {
      {"YM-2149", [](int v) { return std::unique_ptr<Rig>(new YmRig(v)); }},
      {"MFP 68901", [](int v) { return std::unique_ptr<Rig>(new MfpRig(v)); }},
      {"STE sound", [](int v) { return std::unique_ptr<Rig>(new SteRig(v)); }},
      {"Paula", [](int v) { return std::unique_ptr<Rig>(new PaulaRig(v)); }},
  };
  for (const Case& c : cases) {
    auto alone = [&](int variant) {
      std::unique_ptr<Rig> rig = c.make(variant);
      Bytes out;
      for (int f = 0; f < FRAMES; f++) {
        rig->writes(f);
        rig->render(f, out);
      }
      return out;
    };
    const Bytes soloA = alone(0), soloB = alone(1);
    ASSERT_FALSE(soloA == soloB) << c.chip << ": the two variants must differ";
    // Both records at once, every frame's writes of both before either renders, the
    // order turning from frame to frame.
    std::unique_ptr<Rig> a = c.make(0), b = c.make(1);
    Bytes outA, outB;
    for (int f = 0; f < FRAMES; f++) {
      Rig* first = f & 1 ? b.get() : a.get();
      Rig* second = f & 1 ? a.get() : b.get();
      first->writes(f);
      second->writes(f);
      first->render(f, first == a.get() ? outA : outB);
      second->render(f, second == a.get() ? outA : outB);
    }
    EXPECT_TRUE(outA == soloA) << c.chip << ": the first record differs from byte " << first_difference(outA, soloA)
                               << " of " << soloA.size();
    EXPECT_TRUE(outB == soloB) << c.chip << ": the second record differs from byte " << first_difference(outB, soloB)
                               << " of " << soloB.size();
  }
}

}  // namespace
