// MFP 68901: register file and timer interrupts, driven through the bus plug-in.
#include "chips/mfp68901.h"

#include <gtest/gtest.h>

#include "chips/ste.h"
#include "tests/chips/ste_line.h"

#include <algorithm>
#include <vector>

namespace {

// Byte address of register r.
constexpr uint32_t reg(int r) { return 0xFFFFFA01 + 2 * r; }

class Mfp : public ::testing::Test {
 protected:
  // The record points into itself: the fixture owns it, nothing copies it.
  Mfp68901 chip;
  Mfp68901* const mfp = &chip;

  void SetUp() override { mfp_init(mfp); }
  void poke(int r, int value, uint32_t cycle = 0) { mfp->io.write_byte(&mfp->io, reg(r), value, cycle); }
  int peek(int r, uint32_t cycle = 0) { return mfp->io.read_byte(&mfp->io, reg(r), cycle); }
  // Enables and unmasks every timer.
  void enable_all() {
    for (int r : {MFP_IERA, MFP_IERB, MFP_IMRA, MFP_IMRB}) poke(r, 0xFF);
  }
  // Serves interrupts the way the CPU does between 0 and budget; returns their cycles.
  std::vector<uint32_t> serve(uint32_t budget, std::vector<uint32_t>* vectors = nullptr) {
    std::vector<uint32_t> at;
    uint32_t t = 0;
    for (int asked = 0;; asked++) {
      if (asked == 1000000) {
        ADD_FAILURE() << "the timeouts do not move on at cycle " << t;
        break;
      }
      int32_t n = mfp->io.next_interrupt(&mfp->io, t);
      if (n == NO_INTERRUPT) break;
      if (n >= 0) t += n;
      if (t >= budget) break;
      if (InterruptRequest* r = mfp->io.interrupt_at(&mfp->io, t)) {
        at.push_back(t);
        if (vectors) vectors->push_back(r->vector_address);
      }
    }
    return at;
  }
};

TEST_F(Mfp, PowerOnState) {
  EXPECT_EQ(peek(MFP_GPIP), 0x80);
  EXPECT_EQ(peek(MFP_VR), 0x40);
  EXPECT_EQ(peek(MFP_TADR), 0);  // 256
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 0), NO_INTERRUPT);
  EXPECT_EQ(mfp->io.interrupt_at(&mfp->io, 1000000), nullptr);
  EXPECT_STREQ(mfp->io.name, "MFP-68901");
}

TEST_F(Mfp, RegisterFileAddressing) {
  EXPECT_EQ(mfp->io.read_byte(&mfp->io, 0xFFFFFA00, 0), 0u);  // even addresses read 0
  mfp->io.write_byte(&mfp->io, 0xFFFFFA02, 0x12, 0);          // and ignore writes
  EXPECT_EQ(peek(MFP_AER), 0);
  EXPECT_EQ(mfp->io.read_byte(&mfp->io, 0xFFFFFA41, 0), 0x80u);  // the 64-byte pattern repeats
  EXPECT_EQ(mfp->io.read_byte(&mfp->io, 0x00FFFAC1, 0), 0x80u);
  mfp->io.write_word(&mfp->io, 0xFFFFFA18, 0x0001, 0);  // word write at the even address sets TACR
  EXPECT_EQ(peek(MFP_TACR), 1);
  EXPECT_EQ(mfp_timer(mfp, 0)->mode, 1);
  mfp->io.write_word(&mfp->io, 0xFFFFFA19, 0x0000, 0);  // odd word address: ignored
  EXPECT_EQ(peek(MFP_TACR), 1);
  mfp->io.write_long(&mfp->io, 0xFFFFFA06, 0x00A50033, 0);  // IERA and IERB in one access
  EXPECT_EQ(mfp->io.read_long(&mfp->io, 0xFFFFFA06, 0), 0x00A50033u);
  EXPECT_EQ(mfp->io.read_word(&mfp->io, 0xFFFFFA06, 0), 0xA5u);
  EXPECT_EQ(mfp->io.read_word(&mfp->io, 0xFFFFFA07, 0), 0u);
  poke(24, 0x5A);  // no register there: stored
  EXPECT_EQ(peek(24), 0x5A);
}

TEST_F(Mfp, TimerAFiftyHertz) {
  enable_all();
  poke(MFP_TADR, 246);
  poke(MFP_TACR, 7);  // prescaler 200
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 0), 160157);  // ceil(246 x 125000 / 192)
  EXPECT_EQ(mfp->io.interrupt_at(&mfp->io, 160156), nullptr);
  InterruptRequest* r = mfp->io.interrupt_at(&mfp->io, 160157);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->vector_address, 0x134u);  // VR 0x40: vector 0x4D
  EXPECT_EQ(r->level, 6u);
  // Later timeouts keep the exact tick period, not a rounded cycle count.
  for (uint64_t k = 2; k < 12; k++) {
    uint32_t due = static_cast<uint32_t>((k * 246 * 125000 + 191) / 192);
    ASSERT_EQ(mfp->io.next_interrupt(&mfp->io, 0), static_cast<int32_t>(due)) << k;
    ASSERT_NE(mfp->io.interrupt_at(&mfp->io, due), nullptr);
  }
}

TEST_F(Mfp, TimerCTwoHundredHertz) {
  enable_all();
  poke(MFP_TCDR, 192);
  poke(MFP_TCDCR, 5 << 4);  // timer C prescaler 64, D stopped
  std::vector<uint32_t> at = serve(200000);
  EXPECT_EQ(at, (std::vector<uint32_t>{40000, 80000, 120000, 160000}));
}

TEST_F(Mfp, DataZeroLoadsTwoHundredFiftySix) {
  poke(MFP_TBDR, 0);
  EXPECT_EQ(mfp_timer(mfp, 1)->reload, 256);
  EXPECT_EQ(peek(MFP_TBDR), 0);
  poke(MFP_TBDR, 3);
  EXPECT_EQ(peek(MFP_TBDR), 3);
}

TEST_F(Mfp, MaskedTimeoutIsSpent) {
  poke(MFP_IERA, 0x20);  // enabled but not unmasked
  poke(MFP_TADR, 246);
  poke(MFP_TACR, 7);
  int32_t period = mfp_timer(mfp, 0)->period;
  for (int k = 1; k <= 3; k++) {
    EXPECT_EQ(mfp->io.interrupt_at(&mfp->io, 160157 * k + 1), nullptr);
    EXPECT_EQ(mfp_timer(mfp, 0)->next_time, period * (k + 1));
  }
  poke(MFP_IMRA, 0x20);
  EXPECT_NE(mfp->io.interrupt_at(&mfp->io, 160157 * 4 + 1), nullptr);
}

TEST_F(Mfp, LaterTimerWinsEqualTimes) {
  enable_all();
  poke(MFP_TADR, 100);
  poke(MFP_TBDR, 100);
  poke(MFP_TACR, 3);
  poke(MFP_TBCR, 3);
  std::vector<uint32_t> vectors;
  std::vector<uint32_t> at = serve(10000, &vectors);
  ASSERT_GE(at.size(), 2u);
  EXPECT_EQ(at[0], at[1]);
  EXPECT_EQ(vectors[0], 0x100u + 0x20);  // B first
  EXPECT_EQ(vectors[1], 0x100u + 0x34);
}

TEST_F(Mfp, CounterReadsFollowTime) {
  poke(MFP_TADR, 100);
  poke(MFP_TACR, 1);  // 2500 ticks per count
  EXPECT_EQ(peek(MFP_TADR, 1000), peek(MFP_TADR, 1000));
  // Cycle c has seen floor(c x 192 / 2500) counts, counted down from 100 and wrapping.
  for (uint32_t c : {1300u, 1400u, 5000u, 12345u}) {
    int expected = 100 - static_cast<int>((c * 192 / 2500) % 100);
    ASSERT_EQ(peek(MFP_TADR, c), expected == 0 ? 100 : expected) << c;
  }
}

TEST_F(Mfp, AdjustCyclesKeepsPhase) {
  auto start = [this] {
    mfp->io.reset(&mfp->io);
    enable_all();
    poke(MFP_TADR, 77);
    poke(MFP_TACR, 2, 333);
    EXPECT_EQ(peek(MFP_TADR, 500), 72);  // (500 - 333) x 192 / 6250 = 5 counts
    EXPECT_EQ(serve(23456).size(), 9u);  // one timeout every 2506.5 cycles
  };
  start();
  int before = peek(MFP_TADR, 23456);
  int32_t dueBefore = mfp->io.next_interrupt(&mfp->io, 23456);
  start();
  mfp->io.adjust_cycles(&mfp->io, 23456);
  EXPECT_EQ(peek(MFP_TADR, 0), before);
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 0), dueBefore);
  mfp->io.adjust_cycles(&mfp->io, 0);
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 0), dueBefore);
}

TEST_F(Mfp, StopKeepsCountAndNewPrescalerRestartsTimeout) {
  enable_all();
  poke(MFP_TADR, 50);
  poke(MFP_TACR, 4, 0);  // 31250 ticks per count
  int mid = peek(MFP_TADR, 1000);
  poke(MFP_TACR, 0, 1000);
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 0), NO_INTERRUPT);
  EXPECT_EQ(peek(MFP_TADR, 90000), mid);  // stopped: no counting
  poke(MFP_TACR, 4, 2000);
  EXPECT_EQ(peek(MFP_TADR, 2000), mid);
  poke(MFP_TACR, 7, 2000);  // new prescaler: timeout after count x new prescale
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 2000), static_cast<int32_t>((mid * 125000 + 191) / 192));
}

TEST_F(Mfp, InterleavedTimersKeepTheirOwnPeriods) {
  // A, B and D at periods that keep changing which one is due next, A and B often due on
  // the same tick, D masked; one long frame, so every timeout is served at
  // ceiling(tick / 192) of its exact tick time.
  poke(MFP_IERA, 0x21);
  poke(MFP_IMRA, 0x21);
  poke(MFP_IERB, 0x10);
  struct Plan {
    int data_register, control, control_value, data;
    uint32_t start;
    int32_t period, vector;
  };
  const Plan plans[] = {
      {MFP_TADR, MFP_TACR, 1, 10, 0, 10 * 2500, 0x134},   // prescaler 4
      {MFP_TBDR, MFP_TBCR, 1, 20, 0, 20 * 2500, 0x120},   // prescaler 4, half as often
      {MFP_TDDR, MFP_TCDCR, 3, 9, 2000, 9 * 10000, -1},   // prescaler 16, masked
  };
  struct Timeout {
    int64_t tick;
    int timer;
  };
  std::vector<Timeout> expected;
  for (int i = 0; i < 3; i++) {
    const Plan& p = plans[i];
    poke(p.data_register, p.data);
    poke(p.control, p.control_value, p.start);
    for (int64_t tick = int64_t{p.start} * 192 + p.period; tick < int64_t{3000000} * 192; tick += p.period)
      expected.push_back({tick, i});
  }
  // Equal ticks: the later timer first.
  std::sort(expected.begin(), expected.end(),
            [](const Timeout& a, const Timeout& b) { return a.tick != b.tick ? a.tick < b.tick : a.timer > b.timer; });
  uint32_t t = 0;
  for (const Timeout& e : expected) {
    int32_t n = mfp->io.next_interrupt(&mfp->io, t);
    ASSERT_GE(n, 0);
    t += static_cast<uint32_t>(n);
    ASSERT_EQ(t, static_cast<uint32_t>((e.tick + 191) / 192)) << "timer " << e.timer << " tick " << e.tick;
    InterruptRequest* r = mfp->io.interrupt_at(&mfp->io, t);
    if (plans[e.timer].vector < 0) {
      ASSERT_EQ(r, nullptr) << t;
    } else {
      ASSERT_NE(r, nullptr) << t;
      ASSERT_EQ(r->vector_address, static_cast<uint32_t>(plans[e.timer].vector)) << t;
    }
  }
}

TEST_F(Mfp, RandomProgrammingAgreesWithTheTimerRecords) {
  // Timers started, stopped, re-prescaled and reloaded at random, with the enable, mask
  // and vector registers changing, over frames of random length: what next_interrupt and
  // interrupt_at answer must follow the timer records at every step.
  uint32_t seed = 2024;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  auto soonest = [this] {
    int64_t best = -1;
    for (int i = 0; i < 4; i++) {
      const MfpTimer* t = mfp_timer(mfp, i);
      if (t->mode != 0 && t->mode != MFP_EVENT_COUNT && (best < 0 || t->next_time < best)) best = t->next_time;
    }
    return best;
  };
  const int registers[] = {MFP_TACR, MFP_TBCR, MFP_TCDCR, MFP_TADR, MFP_TBDR, MFP_TCDR, MFP_TDDR,
                           MFP_IERA, MFP_IERB, MFP_IMRA, MFP_IMRB, MFP_VR,   MFP_ISRA};
  int served = 0;
  for (int frame = 0; frame < 400; frame++) {
    const uint32_t budget = 20000 + next() % 60000;
    // Writes at the frame start, as a replay's main routine makes them.
    for (int w = next() % 4; w > 0; w--) {
      int r = registers[next() % 13];
      int value = r == MFP_TCDCR ? next() & 0x77 : r <= MFP_TBCR ? next() % 9 : next() & 0xFF;
      poke(r, value, next() % 100);
    }
    // One frame in eight serves nothing (the CPU's interrupt mask is up): its timeouts are
    // overdue when the next frame begins.
    if (next() % 8 == 0) {
      mfp->io.adjust_cycles(&mfp->io, budget);
      continue;
    }
    uint32_t t = 0;
    for (int asked = 0;; asked++) {
      ASSERT_LT(asked, 100000) << "frame " << frame << ": the timeouts do not move on";
      int64_t tick = soonest();
      int32_t n = mfp->io.next_interrupt(&mfp->io, t);
      if (tick < 0) {
        ASSERT_EQ(n, NO_INTERRUPT) << "frame " << frame;
        break;
      }
      ASSERT_EQ(static_cast<int64_t>(t) + n, (tick + 191) / 192) << "frame " << frame;
      t += static_cast<uint32_t>(n);
      if (t >= budget) break;
      int32_t before[4];
      for (int i = 0; i < 4; i++) before[i] = mfp_timer(mfp, i)->next_time;
      InterruptRequest* r = mfp->io.interrupt_at(&mfp->io, t);
      // Exactly one timer, one that was due first, has moved on by its period.
      int fired = -1;
      for (int i = 0; i < 4; i++) {
        if (mfp_timer(mfp, i)->next_time == before[i]) continue;
        ASSERT_EQ(fired, -1);
        fired = i;
      }
      ASSERT_NE(fired, -1) << "frame " << frame;
      const MfpTimer* f = mfp_timer(mfp, fired);
      EXPECT_EQ(before[fired], tick);
      EXPECT_EQ(f->next_time, before[fired] + f->period);
      int enable = peek(MFP_IERA + f->bank) & peek(MFP_IMRA + f->bank) & f->enable_mask;
      if (enable == 0) {
        EXPECT_EQ(r, nullptr);
      } else {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->vector_address, static_cast<uint32_t>(f->vector_offset + (peek(MFP_VR) >> 4) * 64));
        served++;
      }
      // Now and then a handler reprograms something at its own cycle.
      if (next() % 16 == 0) poke(registers[next() % 13], next() % 8, t);
    }
    mfp->io.adjust_cycles(&mfp->io, budget);
  }
  EXPECT_GT(served, 1000);
}

// An input line with one event every 1000 cycles from cycle 500 on.
uint64_t steady_events_before(void*, uint64_t cycle) { return cycle <= 500 ? 0 : (cycle - 501) / 1000 + 1; }
uint64_t steady_event_time(void*, uint64_t n) { return 500 + (n - 1) * 1000; }
constexpr MfpInputLine steady_line = {steady_events_before, steady_event_time};

class MfpEventCount : public Mfp {
 protected:
  void SetUp() override {
    Mfp::SetUp();
    mfp_connect_timer_a(mfp, &steady_line, nullptr);
    enable_all();
    // The line reaches GPIP 7 too, whose interrupt has tests of its own.
    poke(MFP_IERA, 0x7F);
    poke(MFP_IMRA, 0x7F);
  }
  void TearDown() override { mfp_connect_timer_a(mfp, nullptr, nullptr); }
};

TEST_F(MfpEventCount, InterruptsAtEveryNthEventAcrossFrames) {
  poke(MFP_TADR, 3);
  poke(MFP_TACR, 8, 100);
  EXPECT_EQ(mfp_timer(mfp, 0)->mode, MFP_EVENT_COUNT);
  EXPECT_EQ(peek(MFP_TADR, 1600), 1);  // events at 500 and 1500 counted
  std::vector<uint32_t> vectors;
  EXPECT_EQ(serve(10000, &vectors), (std::vector<uint32_t>{2500, 5500, 8500}));
  EXPECT_EQ(vectors[0], 0x100u + 0x34);
  // The count goes on over the frame boundary: 9500 and 10500 are counted, 11500 interrupts.
  mfp->io.adjust_cycles(&mfp->io, 10000);
  EXPECT_EQ(peek(MFP_TADR, 600), 1);
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 0), 1500);
  // A data write while counting is the next reload; the count is kept.
  poke(MFP_TADR, 2, 700);
  EXPECT_EQ(peek(MFP_TADR, 700), 1);
  EXPECT_EQ(serve(6000), (std::vector<uint32_t>{1500, 3500, 5500}));
}

TEST_F(MfpEventCount, LeavingEventCountKeepsTheCount) {
  poke(MFP_TADR, 10);
  poke(MFP_TACR, 8, 0);
  poke(MFP_TACR, 0, 3000);  // three events counted
  EXPECT_EQ(peek(MFP_TADR, 9000), 7);
  poke(MFP_TACR, 1, 9000);  // delay mode from 7: 7 x 2500 ticks
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 9000), (7 * 2500 + 191) / 192);
  // Without an input line nothing is counted.
  mfp_connect_timer_a(mfp, nullptr, nullptr);
  poke(MFP_TACR, 8, 9000);
  EXPECT_EQ(serve(100000).size(), 0u);
  EXPECT_EQ(peek(MFP_TADR, 100000), 7);
}

TEST_F(MfpEventCount, RandomDmaProgrammingKeepsTheTimerSane) {
  // Timer A on the STE's frame-done line while code reprograms the DMA at random, with
  // GPIP 7's interrupt heard on the same line (its edge changing now and then).
  Ste steChip;
  Ste* const ste = &steChip;
  mfp_connect_timer_a(mfp, &chips_test::STE_FRAME_DONE, ste);
  poke(MFP_IERA, 0xFF);
  poke(MFP_IMRA, 0xFF);
  ste_init(ste);
  std::vector<uint8_t> ram(CPU68_MEMORY_ALLOC);
  std::vector<int32_t> samples(1000);
  const int registers[] = {0x01, 0x03, 0x05, 0x07, 0x0F, 0x11, 0x13, 0x21};
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
  poke(MFP_TACR, 8);
  uint64_t total = 0;
  for (int frame = 0; frame < 300; frame++) {
    for (int w = next() % 6; w > 0; w--)
      ste->io.write_byte(&ste->io, 0xFFFF8900 + registers[next() % 8], next(), next() % 160000);
    if (next() % 8 == 0) poke(MFP_TADR, next() % 4, next() % 160000);
    if (next() % 8 == 0) poke(MFP_AER, next() & 0x80, next() % 160000);
    uint32_t t = 0, served = 0;
    for (uint32_t asked = 0; asked < 100000; asked++) {
      int32_t n = mfp->io.next_interrupt(&mfp->io, t);
      if (n == NO_INTERRUPT) break;
      if (n >= 0) t += n;
      if (t >= 160000) break;
      served += mfp->io.interrupt_at(&mfp->io, t) != nullptr;
      ASSERT_LT(asked, 99999u) << "frame " << frame;
    }
    EXPECT_LE(served, 2 * (160000u / 80 + 1));  // at most one end per 80 cycles, two interrupts each
    total += served;
    ste_mix(ste, samples.data(), ram.data(), 882);
    mfp->io.adjust_cycles(&mfp->io, 160000);
    ste->io.adjust_cycles(&ste->io, 160000);
  }
  EXPECT_GT(total, 300u);  // the storm did make the DMA end frames
  ste_reset(ste);
}

// A line with events at the listed cycles; after the last it is idle, or with a period
// it goes on looping, one event every period cycles. Tests rewrite it as the DMA
// sound's registers would change it. The line's source is the ListedLine.
struct ListedLine {
  std::vector<uint64_t> at;
  uint64_t period;
};
uint64_t listed_event_time(void* source, uint64_t n) {
  const ListedLine& listed = *static_cast<const ListedLine*>(source);
  if (n == 0 || listed.at.empty()) return n == 0 ? 0 : UINT64_MAX;
  if (n <= listed.at.size()) return listed.at[n - 1];
  return listed.period ? listed.at.back() + (n - listed.at.size()) * listed.period : UINT64_MAX;
}
uint64_t listed_events_before(void* source, uint64_t cycle) {
  uint64_t n = 0;
  while (listed_event_time(source, n + 1) < cycle) n++;
  return n;
}
constexpr MfpInputLine listed_line = {listed_events_before, listed_event_time};

class MfpGpip7 : public Mfp {
 protected:
  ListedLine listed;

  void SetUp() override {
    Mfp::SetUp();
    listed = {};
    mfp_connect_timer_a(mfp, &listed_line, &listed);
  }
  void TearDown() override { mfp_connect_timer_a(mfp, nullptr, nullptr); }
  // GPIP 7's interrupt heard on the edge that AER bit 7 selects.
  void hear(int aer) {
    poke(MFP_AER, aer);
    poke(MFP_IERA, 0x80);
    poke(MFP_IMRA, 0x80);
  }
};

TEST_F(MfpGpip7, EdgesThatAerBit7Selects) {
  // The line reads inverted (idle high): AER bit 7 set interrupts when a frame ends and
  // the sound goes idle, clear when it goes on (a loop) or starts.
  struct Case {
    std::vector<uint64_t> at;
    uint64_t period;
    int aer;
    std::vector<uint32_t> expected;
  } cases[] = {
      {{5000}, 0, 0x80, {5000}},                          // one frame played once
      {{5000}, 0, 0x00, {}},                              // it only stops
      {{5000}, 10000, 0x80, {5000, 15000, 25000, 35000}},  // a looping frame pulses at each end
      {{5000}, 10000, 0x00, {5000, 15000, 25000, 35000}},
      {{5000, 6000, 9000}, 0, 0x80, {5000, 6000, 9000}},  // frames chained at their ends
      {{}, 0, 0x80, {}},                                  // never started
  };
  for (const Case& c : cases) {
    SetUp();
    listed = {c.at, c.period};
    hear(c.aer);
    std::vector<uint32_t> vectors;
    EXPECT_EQ(serve(40000, &vectors), c.expected) << c.at.size() << " " << c.period << " " << c.aer;
    for (uint32_t v : vectors) EXPECT_EQ(v, 0x13Cu);  // VR 0x40: vector 0x4F
    TearDown();
  }
}

TEST_F(MfpGpip7, StartsAreFallingEdgesSeenAtTheNextLook) {
  hear(0x00);
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 0), NO_INTERRUPT);  // idle: no frame to end
  listed = {{30000}, 0};                              // a write started a frame
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 1000), 0);
  EXPECT_NE(mfp->io.interrupt_at(&mfp->io, 1000), nullptr);
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 1000), NO_INTERRUPT);  // its end is no falling edge
  // On the rising edge the same start interrupts at the frame's end instead.
  SetUp();
  hear(0x80);
  listed = {{30000}, 0};
  EXPECT_EQ(serve(40000), (std::vector<uint32_t>{30000}));
}

TEST_F(MfpGpip7, VectorFollowsVrAndMaskedEdgesAreSpent) {
  listed = {{5000, 8000, 12000}, 0};
  poke(MFP_VR, 0x50);
  poke(MFP_AER, 0x80);
  poke(MFP_IERA, 0x80);  // enabled but masked
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 0), NO_INTERRUPT);
  poke(MFP_IMRA, 0x80, 9000);  // unmasked after two ends: only the third is heard
  std::vector<uint32_t> vectors;
  EXPECT_EQ(serve(20000, &vectors), (std::vector<uint32_t>{12000}));
  EXPECT_EQ(vectors, (std::vector<uint32_t>{0x17C}));  // VR 0x50: vector 0x5F
  // Several edges before the CPU serves them make one interrupt, as one pending bit does.
  SetUp();
  listed = {{5000, 8000, 12000}, 0};
  hear(0x80);
  EXPECT_NE(mfp->io.interrupt_at(&mfp->io, 12000), nullptr);
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 12000), NO_INTERRUPT);
}

TEST_F(MfpGpip7, ComesBeforeTimerAOnTheSameFrameEnd) {
  listed = {{5000}, 10000};
  enable_all();
  poke(MFP_AER, 0x80);
  poke(MFP_TADR, 1);
  poke(MFP_TACR, 8);  // timer A counts the same frame ends
  std::vector<uint32_t> vectors;
  EXPECT_EQ(serve(20000, &vectors), (std::vector<uint32_t>{5000, 5000, 15000, 15000}));
  EXPECT_EQ(vectors, (std::vector<uint32_t>{0x13C, 0x134, 0x13C, 0x134}));
}

TEST_F(MfpGpip7, ReadsShowTheLineInBit7) {
  listed = {{5000}, 0};
  poke(MFP_GPIP, 0x5A);  // the other pins keep what was written
  EXPECT_EQ(peek(MFP_GPIP, 4000), 0x5A);  // playing: low
  EXPECT_EQ(peek(MFP_GPIP, 6000), 0xDA);  // idle: high
  // Reads at one cycle are the turns of a polling loop, 24 cycles apart.
  std::vector<int> polls;
  for (int k = 0; k < 4; k++) polls.push_back(peek(MFP_GPIP, 4950) & 0x80);
  EXPECT_EQ(polls, (std::vector<int>{0, 0, 0, 0x80}));
  poke(MFP_DDR, 0x80);  // an output pin reads what was written
  EXPECT_EQ(peek(MFP_GPIP, 6000), 0x5A);
  // Without a line, the register reads as written: 0x80 after reset.
  mfp_connect_timer_a(mfp, nullptr, nullptr);
  mfp->io.reset(&mfp->io);
  EXPECT_EQ(peek(MFP_GPIP, 6000), 0x80);
  hear(0x80);
  EXPECT_EQ(mfp->io.next_interrupt(&mfp->io, 0), NO_INTERRUPT);
}

}  // namespace
