// MFP 68901: register file and timer interrupts, driven through the bus plug-in.
#include "chips/mfp68901.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Byte address of register r.
constexpr uint32_t reg(int r) { return 0xFFFFFA01 + 2 * r; }

class Mfp : public ::testing::Test {
 protected:
  void SetUp() override { mfp_io.reset(); }
  static void poke(int r, int value, uint32_t cycle = 0) { mfp_io.write_byte(reg(r), value, cycle); }
  static int peek(int r, uint32_t cycle = 0) { return mfp_io.read_byte(reg(r), cycle); }
  // Enables and unmasks every timer.
  static void enable_all() {
    for (int r : {MFP_IERA, MFP_IERB, MFP_IMRA, MFP_IMRB}) poke(r, 0xFF);
  }
  // Serves interrupts the way the CPU does between 0 and budget; returns their cycles.
  static std::vector<uint32_t> serve(uint32_t budget, std::vector<uint32_t>* vectors = nullptr) {
    std::vector<uint32_t> at;
    uint32_t t = 0;
    for (;;) {
      int32_t n = mfp_io.next_interrupt(t);
      if (n == NO_INTERRUPT) break;
      if (n >= 0) t += n;
      if (t >= budget) break;
      if (InterruptRequest* r = mfp_io.interrupt_at(t)) {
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
  EXPECT_EQ(mfp_io.next_interrupt(0), NO_INTERRUPT);
  EXPECT_EQ(mfp_io.interrupt_at(1000000), nullptr);
  EXPECT_STREQ(mfp_io.name, "MFP-68901");
}

TEST_F(Mfp, RegisterFileAddressing) {
  EXPECT_EQ(mfp_io.read_byte(0xFFFFFA00, 0), 0u);  // even addresses read 0
  mfp_io.write_byte(0xFFFFFA02, 0x12, 0);          // and ignore writes
  EXPECT_EQ(peek(MFP_AER), 0);
  EXPECT_EQ(mfp_io.read_byte(0xFFFFFA41, 0), 0x80u);  // the 64-byte pattern repeats
  EXPECT_EQ(mfp_io.read_byte(0x00FFFAC1, 0), 0x80u);
  mfp_io.write_word(0xFFFFFA18, 0x0001, 0);  // word write at the even address sets TACR
  EXPECT_EQ(peek(MFP_TACR), 1);
  EXPECT_EQ(mfp_timer(0)->mode, 1);
  mfp_io.write_word(0xFFFFFA19, 0x0000, 0);  // odd word address: ignored
  EXPECT_EQ(peek(MFP_TACR), 1);
  mfp_io.write_long(0xFFFFFA06, 0x00A50033, 0);  // IERA and IERB in one access
  EXPECT_EQ(mfp_io.read_long(0xFFFFFA06, 0), 0x00A50033u);
  EXPECT_EQ(mfp_io.read_word(0xFFFFFA06, 0), 0xA5u);
  EXPECT_EQ(mfp_io.read_word(0xFFFFFA07, 0), 0u);
  poke(24, 0x5A);  // no register there: stored
  EXPECT_EQ(peek(24), 0x5A);
}

TEST_F(Mfp, TimerAFiftyHertz) {
  enable_all();
  poke(MFP_TADR, 246);
  poke(MFP_TACR, 7);  // prescaler 200
  EXPECT_EQ(mfp_io.next_interrupt(0), 160157);  // ceil(246 x 125000 / 192)
  EXPECT_EQ(mfp_io.interrupt_at(160156), nullptr);
  InterruptRequest* r = mfp_io.interrupt_at(160157);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->vector_address, 0x134u);  // VR 0x40: vector 0x4D
  EXPECT_EQ(r->level, 6u);
  // Later timeouts keep the exact tick period, not a rounded cycle count.
  for (uint64_t k = 2; k < 12; k++) {
    uint32_t due = static_cast<uint32_t>((k * 246 * 125000 + 191) / 192);
    ASSERT_EQ(mfp_io.next_interrupt(0), static_cast<int32_t>(due)) << k;
    ASSERT_NE(mfp_io.interrupt_at(due), nullptr);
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
  EXPECT_EQ(mfp_timer(1)->reload, 256);
  EXPECT_EQ(peek(MFP_TBDR), 0);
  poke(MFP_TBDR, 3);
  EXPECT_EQ(peek(MFP_TBDR), 3);
}

TEST_F(Mfp, MaskedTimeoutIsSpent) {
  poke(MFP_IERA, 0x20);  // enabled but not unmasked
  poke(MFP_TADR, 246);
  poke(MFP_TACR, 7);
  int32_t period = mfp_timer(0)->period;
  for (int k = 1; k <= 3; k++) {
    EXPECT_EQ(mfp_io.interrupt_at(160157 * k + 1), nullptr);
    EXPECT_EQ(mfp_timer(0)->next_time, period * (k + 1));
  }
  poke(MFP_IMRA, 0x20);
  EXPECT_NE(mfp_io.interrupt_at(160157 * 4 + 1), nullptr);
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
  auto start = [] {
    mfp_io.reset();
    enable_all();
    poke(MFP_TADR, 77);
    poke(MFP_TACR, 2, 333);
    EXPECT_EQ(peek(MFP_TADR, 500), 72);  // (500 - 333) x 192 / 6250 = 5 counts
    EXPECT_EQ(serve(23456).size(), 9u);  // one timeout every 2506.5 cycles
  };
  start();
  int before = peek(MFP_TADR, 23456);
  int32_t dueBefore = mfp_io.next_interrupt(23456);
  start();
  mfp_io.adjust_cycles(23456);
  EXPECT_EQ(peek(MFP_TADR, 0), before);
  EXPECT_EQ(mfp_io.next_interrupt(0), dueBefore);
  mfp_io.adjust_cycles(0);
  EXPECT_EQ(mfp_io.next_interrupt(0), dueBefore);
}

TEST_F(Mfp, StopKeepsCountAndNewPrescalerRestartsTimeout) {
  enable_all();
  poke(MFP_TADR, 50);
  poke(MFP_TACR, 4, 0);  // 31250 ticks per count
  int mid = peek(MFP_TADR, 1000);
  poke(MFP_TACR, 0, 1000);
  EXPECT_EQ(mfp_io.next_interrupt(0), NO_INTERRUPT);
  EXPECT_EQ(peek(MFP_TADR, 90000), mid);  // stopped: no counting
  poke(MFP_TACR, 4, 2000);
  EXPECT_EQ(peek(MFP_TADR, 2000), mid);
  poke(MFP_TACR, 7, 2000);  // new prescaler: timeout after count x new prescale
  EXPECT_EQ(mfp_io.next_interrupt(2000), static_cast<int32_t>((mid * 125000 + 191) / 192));
}

}  // namespace
