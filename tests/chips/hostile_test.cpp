// Replay code is untrusted: any register write, at any cycle, followed by any mix
// must stay inside the chips' buffers and the 68000 RAM (run under the sanitizers).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chips/mfp68901.h"
#include "chips/paula.h"
#include "chips/ste.h"
#include "chips/ym2149.h"

namespace {

// Deterministic xorshift generator.
struct Random {
  uint32_t state = 0x12345678;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
};

// Makes random accesses of every kind to one chip, weighted toward its page and
// toward small cycle values, and calls mix in between.
template <typename Mix>
void storm(IoPlugin& chip, Mix mix, int rounds) {
  Random r;
  chip.reset();
  for (int i = 0; i < rounds; i++) {
    uint32_t address = (chip.addr_lo & 0xFFFFFF00) | (r.next() & 0xFF);
    uint32_t value = r.next();
    uint32_t cycle = (r.next() & 7) == 0 ? r.next() : r.next() % 400000;
    switch (r.next() % 8) {
      case 0: chip.read_byte(address, cycle); break;
      case 1: chip.read_word(address, cycle); break;
      case 2: chip.read_long(address, cycle); break;
      case 3: chip.write_byte(address, value, cycle); break;
      case 4: chip.write_word(address, value, cycle); break;
      case 5: chip.write_long(address, value, cycle); break;
      case 6: chip.adjust_cycles(r.next() % 400000); break;
      default:
        chip.interrupt_at(cycle);
        chip.next_interrupt(cycle);
        if ((r.next() & 15) == 0) mix(r);
        break;
    }
  }
}

TEST(HostileCode, YmStaysInItsBuffers) {
  ym_init();
  storm(ym_io, [](Random& r) {
    int n = ym_mix(r.next() % 700000);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, YM_MAX_STEPS);
    if ((r.next() & 3) == 0) ym_sampling_rate(static_cast<int>(r.next()));
  }, 200000);
}

TEST(HostileCode, MfpAnswersStayConsistent) {
  mfp_init();
  storm(mfp_io, [](Random& r) {
    // Serve whatever is due, as the CPU would between two frames.
    uint32_t budget = r.next() % 400000;
    uint32_t t = 0;
    for (int k = 0; k < 10000; k++) {
      int32_t n = mfp_io.next_interrupt(t);
      if (n == NO_INTERRUPT) break;
      if (n >= 0) t += n;
      if (t >= budget) break;
      InterruptRequest* q = mfp_io.interrupt_at(t);
      if (q) {
        ASSERT_GE(q->level, 1u);
      }
    }
    mfp_io.adjust_cycles(budget);
  }, 200000);
}

TEST(HostileCode, SteAndPaulaReadOnlyTheRam) {
  // Exactly the engine's block, so that the sanitizer sees any read past it.
  std::vector<uint8_t> ram(CPU68_MEMORY_ALLOC, 0x5A);
  std::vector<int32_t> samples(YM_MAX_STEPS);
  ste_init();
  storm(ste_io, [&](Random& r) {
    int count = static_cast<int>(r.next() % YM_MAX_STEPS);
    ste_mix(samples.data(), ram.data(), count);
    if ((r.next() & 7) == 0) ste_sampling_rate(static_cast<int>(r.next() % 100000) - 1000);
  }, 100000);
  std::vector<uint32_t> frames(YM_MAX_STEPS);
  paula_init();
  storm(paula_io, [&](Random& r) {
    int count = static_cast<int>(r.next() % 2000);
    paula_mix(frames.data(), ram.data(), count);
    if ((r.next() & 7) == 0) paula_sampling_rate(static_cast<int>(r.next() % 100000) - 1000);
  }, 100000);
  paula_sampling_rate(44100);
  ste_sampling_rate(44100);
}

}  // namespace
