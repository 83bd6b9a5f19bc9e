// Replay code is untrusted: any register write, at any cycle, followed by any mix
// must stay inside the chips' buffers and the 68000 RAM (run under the sanitizers).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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
  chip.reset(&chip);
  for (int i = 0; i < rounds; i++) {
    uint32_t address = (chip.addr_lo & 0xFFFFFF00) | (r.next() & 0xFF);
    uint32_t value = r.next();
    uint32_t cycle = (r.next() & 7) == 0 ? r.next() : r.next() % 400000;
    switch (r.next() % 8) {
      case 0: chip.read_byte(&chip, address, cycle); break;
      case 1: chip.read_word(&chip, address, cycle); break;
      case 2: chip.read_long(&chip, address, cycle); break;
      case 3: chip.write_byte(&chip, address, value, cycle); break;
      case 4: chip.write_word(&chip, address, value, cycle); break;
      case 5: chip.write_long(&chip, address, value, cycle); break;
      case 6: chip.adjust_cycles(&chip, r.next() % 400000); break;
      default:
        chip.interrupt_at(&chip, cycle);
        chip.next_interrupt(&chip, cycle);
        if ((r.next() & 15) == 0) mix(r);
        break;
    }
  }
}

TEST(HostileCode, YmStaysInItsBuffers) {
  auto chip = std::make_unique<Ym2149>();
  Ym2149* const ym = chip.get();
  ym_init(ym);
  storm(ym->io, [ym](Random& r) {
    int n = ym_mix(ym, r.next() % 700000);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, YM_MAX_STEPS);
    if ((r.next() & 3) == 0) ym_sampling_rate(ym, static_cast<int>(r.next()));
  }, 200000);
}

TEST(HostileCode, MfpAnswersStayConsistent) {
  Mfp68901 chip;
  Mfp68901* const mfp = &chip;
  mfp_init(mfp);
  storm(mfp->io, [mfp](Random& r) {
    // Serve whatever is due, as the CPU would between two frames.
    uint32_t budget = r.next() % 400000;
    uint32_t t = 0;
    for (int k = 0; k < 10000; k++) {
      int32_t n = mfp->io.next_interrupt(&mfp->io, t);
      if (n == NO_INTERRUPT) break;
      if (n >= 0) t += n;
      if (t >= budget) break;
      InterruptRequest* q = mfp->io.interrupt_at(&mfp->io, t);
      if (q) {
        ASSERT_GE(q->level, 1u);
      }
    }
    mfp->io.adjust_cycles(&mfp->io, budget);
  }, 200000);
}

TEST(HostileCode, SteAndPaulaReadOnlyTheRam) {
  // Exactly the engine's block, so that the sanitizer sees any read past it.
  std::vector<uint8_t> ram(CPU68_MEMORY_ALLOC, 0x5A);
  std::vector<int32_t> samples(YM_MAX_STEPS);
  Ste ste;
  ste_init(&ste);
  storm(ste.io, [&](Random& r) {
    int count = static_cast<int>(r.next() % YM_MAX_STEPS);
    ste_mix(&ste, samples.data(), ram.data(), count);
    if ((r.next() & 7) == 0) ste_sampling_rate(&ste, static_cast<int>(r.next() % 100000) - 1000);
  }, 100000);
  std::vector<uint32_t> frames(YM_MAX_STEPS);
  Paula paula;
  paula_init(&paula);
  storm(paula.io, [&](Random& r) {
    int count = static_cast<int>(r.next() % 2000);
    paula_mix(&paula, frames.data(), ram.data(), count);
    if ((r.next() & 7) == 0) paula_sampling_rate(&paula, static_cast<int>(r.next() % 100000) - 1000);
  }, 100000);
}

}  // namespace
