// The run-until-return loop: return detection, interrupt service after the routine
// (mask test, budget boundary, overdue interrupts, the cycle seen by I/O) and the
// runaway bound.
#include <cstdio>
#include <vector>

#include "tests/cpu68/cpu68_fixture.h"

namespace {

constexpr uint32_t ROUTINE = 0x1000;
constexpr uint32_t HANDLER = 0x2000;
constexpr uint32_t VECTOR = 0x134;  // MFP-style vector 0x4D

// A chip whose interrupts fall at fixed cycles, each served once.
struct Timer {
  std::vector<uint32_t> due;  // ascending cycles
  bool overdue = false;       // answer -1 for the first request
  uint32_t level = 6;
  std::vector<uint32_t> adjusted, writes;
} timer;

InterruptRequest request;

int32_t timer_next(IoPlugin*, uint32_t t) {
  if (timer.due.empty()) return NO_INTERRUPT;
  if (timer.overdue) return -1;
  return static_cast<int32_t>(timer.due.front() - t);
}

InterruptRequest* timer_at(IoPlugin*, uint32_t t) {
  if (timer.due.empty() || (timer.due.front() != t && !timer.overdue)) return nullptr;
  timer.overdue = false;
  timer.due.erase(timer.due.begin());
  request = {VECTOR, timer.level};
  return &request;
}

void timer_adjust(IoPlugin*, uint32_t elapsed) { timer.adjusted.push_back(elapsed); }
void timer_write(IoPlugin*, uint32_t, uint32_t, uint32_t cycle) { timer.writes.push_back(cycle); }

IoPlugin timer_chip() {
  IoPlugin p{};
  p.addr_lo = 0xFFFFFA00;
  p.write_byte = timer_write;
  p.interrupt_at = timer_at;
  p.next_interrupt = timer_next;
  p.adjust_cycles = timer_adjust;
  return p;
}

class Cpu68RunTest : public Cpu68Test {
 protected:
  IoPlugin chip = timer_chip();

  void SetUp() override {
    Cpu68Test::SetUp();
    timer = Timer{};
    cpu68_attach_io(&cpu, &chip);
    cpu68_set_interrupt_source(&cpu, &chip);
    long_at(VECTOR, HANDLER);
    // Handler: addq.l #1,d7; move.b d0,$fffffa01.w; rte
    words(HANDLER, {0x5287, 0x11C0, 0xFA01, 0x4E73});
  }

  // Routine: move.w #sr,sr; rts
  void routine_ending_with(uint16_t sr) { words(ROUTINE, {0x46FC, sr, 0x4E75}); }
};

TEST_F(Cpu68RunTest, ALoneRtsReturnsAndRestoresA7AndPc) {
  words(ROUTINE, {0x4E75, 0x7001});  // rts; moveq #1,d0 (never reached)
  start(ROUTINE);
  cpu68_set_cycle(&cpu, 777);
  cpu68_run_routine(&cpu, 500);
  EXPECT_EQ(cpu.a[7], 0x7FF00u);
  EXPECT_EQ(cpu.pc, ROUTINE);
  EXPECT_EQ(cpu.d[0], 0u);
  EXPECT_EQ(cpu68_get_cycle(&cpu), 500u);
  ASSERT_EQ(timer.adjusted.size(), 1u);
  EXPECT_EQ(timer.adjusted[0], 777u);  // chips see the previous run's length
}

TEST_F(Cpu68RunTest, InterruptsAreServedBeforeTheBudgetOnly) {
  struct Case {
    uint16_t sr;
    uint32_t budget;
    std::vector<uint32_t> due;
    uint32_t served;
  } cases[] = {
      {0x2300, 0, {0}, 0},                 // budget 0 serves nothing
      {0x2600, 1000, {10, 20}, 0},         // mask 6 at return: none
      {0x2500, 1000, {10, 20}, 2},         // mask 5: every level, level 6 included
      {0x2300, 100, {50, 99, 100}, 2},     // budget - 1 served, budget not
      {0x2700, 100, {1}, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    timer.due = c.due;
    routine_ending_with(c.sr);
    start(ROUTINE);
    cpu68_run_routine(&cpu, c.budget);
    EXPECT_EQ(cpu.d[7], c.served) << "sr " << std::hex << c.sr << " budget " << std::dec << c.budget;
    EXPECT_EQ(cpu.a[7], 0x7FF00u);
    EXPECT_EQ(cpu.pc, ROUTINE);
    EXPECT_EQ(cpu68_get_cycle(&cpu), c.budget);
  }
}

TEST_F(Cpu68RunTest, HandlerRunsAtItsCycleWithTheMaskOfItsLevel) {
  timer.due = {40, 75};
  timer.level = 4;
  // Handler: move.w sr,d1; move.b d0,$fffffa01.w; move.l 2(sp),d2 (return marker); rte
  words(HANDLER, {0x40C1, 0x11C0, 0xFA01, 0x242F, 0x0002, 0x4E73});
  routine_ending_with(0x2300);
  start(ROUTINE);
  cpu68_run_routine(&cpu, 100);
  ASSERT_EQ(timer.writes.size(), 2u);
  EXPECT_EQ(timer.writes[0], 40u);
  EXPECT_EQ(timer.writes[1], 75u);
  EXPECT_EQ(cpu.d[1] & 0xFFFF, 0x2400u);
  EXPECT_EQ(cpu.d[2], 0x12345678u);
  EXPECT_EQ(cpu.sr, 0x2300u);  // RTE gave back the routine's SR
}

TEST_F(Cpu68RunTest, OverdueInterruptIsServedAtTheCurrentCycle) {
  timer.due = {0};
  timer.overdue = true;
  routine_ending_with(0x2300);
  start(ROUTINE);
  cpu68_run_routine(&cpu, 10);
  EXPECT_EQ(cpu.d[7], 1u);
  ASSERT_EQ(timer.writes.size(), 1u);
  EXPECT_EQ(timer.writes[0], 0u);
}

TEST_F(Cpu68RunTest, RunawayRoutineAndHandlerAreStopped) {
  words(ROUTINE, {0x60FE});  // bra.s *
  start(ROUTINE);
  cpu68_run_routine(&cpu, 100);
  EXPECT_EQ(cpu.a[7], 0x7FF00u);
  EXPECT_EQ(cpu.pc, ROUTINE);
  EXPECT_NE(pop_text().find("runaway routine"), std::string::npos);

  timer.due = {5, 6};
  words(HANDLER, {0x5287, 0x60FE});  // addq.l #1,d7; bra.s *
  routine_ending_with(0x2300);
  start(ROUTINE);
  cpu68_run_routine(&cpu, 100);
  EXPECT_EQ(cpu.d[7], 1u);  // the second interrupt is not served
  EXPECT_EQ(cpu.a[7], 0x7FF00u);
  EXPECT_EQ(cpu.pc, ROUTINE);
  EXPECT_NE(pop_text().find("runaway interrupt handler"), std::string::npos);

  // A source that always says "now" but never hands out a request.
  timer.due = {7};
  timer.overdue = true;
  chip.interrupt_at = [](IoPlugin*, uint32_t) -> InterruptRequest* { return nullptr; };
  start(ROUTINE);
  cpu68_run_routine(&cpu, 100);
  EXPECT_EQ(cpu.pc, ROUTINE);
  EXPECT_NE(pop_text().find("interrupt source"), std::string::npos);
}

// The allowance is exact: a routine that returns after n instructions leaves the
// interrupt handlers allowance - n, and a runaway handler stops after exactly that
// many, wherever the count falls in the run loop's passes. The routine's return is
// seen after its RTS and not one instruction later, at every position of a pass.
// A first call after the start may run its budget and the whole 65536 spare.
TEST_F(Cpu68RunTest, AllowanceIsCountedPerInstruction) {
  for (uint32_t budget : {65536u, 65537u, 65539u, 65543u}) {
    for (uint32_t k = 0; k < 18; ++k) {
      SetUp();
      // Routine: k x addq.l #1,d0; move.w #$2300,sr; rts; moveq #-1,d1 (never reached)
      for (uint32_t i = 0; i < k; ++i) words(ROUTINE + 2 * i, {0x5280});
      words(ROUTINE + 2 * k, {0x46FC, 0x2300, 0x4E75, 0x72FF});
      words(HANDLER, {0x5287, 0x60FC});  // addq.l #1,d7; bra.s back to it
      timer.due = {5};
      start(ROUTINE);
      cpu68_run_routine(&cpu, budget);
      const uint32_t allowance = budget + 65536;
      const uint32_t in_handler = allowance - (k + 2);
      char text[160];
      std::snprintf(text, sizeof text,
                    "cpu68_run_routine : runaway interrupt handler stopped after %u instructions (pc:%06x)",
                    allowance, HANDLER + 2 * (in_handler & 1));
      EXPECT_EQ(cpu.d[0], k) << "budget " << budget << " k " << k;
      EXPECT_EQ(cpu.d[1], 0u) << "budget " << budget << " k " << k;
      EXPECT_EQ(cpu.d[7], (in_handler + 1) / 2) << "budget " << budget << " k " << k;
      EXPECT_EQ(pop_text(), text);
      EXPECT_EQ(cpu.pc, ROUTINE);
      EXPECT_EQ(cpu.a[7], 0x7FF00u);
    }
  }
}

// What a call leaves of its budget, up to 65536, it may spend later: a routine
// that now and then runs past its budget is not stopped, while one that never
// returns costs its budget a call once the spare is gone, however short the frame.
TEST_F(Cpu68RunTest, SpareAllowanceIsSavedUpAndSpent) {
  struct Call {
    uint32_t budget, runs;  // instructions the routine runs before its RTS
    uint32_t stopped_after;  // 0: it returns
  };
  // Routine: subq.l #1,d0; bne.s back; rts, entered with d0 = passes: 2n+1 instructions.
  const Call calls[] = {
      {200, 0, 65736},     // never returns: its budget and the whole spare
      {200, 0, 200},       // nothing spare is left
      {200, 151, 0},       // returns within its budget, leaving 49
      {200, 0, 249},
      {1000, 501, 0},      // leaves 499
      {1000, 1499, 0},     // runs past its budget on what was saved
      {1000, 0, 1000},
      {100000, 3, 0},      // the spare fills up to 65536, no further
      {100, 0, 65636},
  };
  words(ROUTINE, {0x5380, 0x66FC, 0x4E75});
  words(ROUTINE + 0x100, {0x60FE});  // bra.s *
  cpu68_reset(&cpu);
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) {
    const Call& c = calls[i];
    drain_errors();
    start(c.stopped_after ? ROUTINE + 0x100 : ROUTINE);
    cpu.d[0] = (c.runs - 1) / 2;
    cpu68_run_routine(&cpu, c.budget);
    if (c.stopped_after) {
      char text[128];
      std::snprintf(text, sizeof text, "cpu68_run_routine : runaway routine stopped after %u instructions (pc:%06x)",
                    c.stopped_after, ROUTINE + 0x100);
      EXPECT_EQ(pop_text(), text) << "call " << i;
    } else {
      EXPECT_EQ(cpu.d[0], 0u) << "call " << i;
      EXPECT_EQ(pop_text(), "(none)") << "call " << i;
    }
  }
}

// The assembled replay-style loop: 100 passes of two MOVE.B and one MOVEP.L to the
// YM-2149 page, with MOVEM saves and a JSR/RTS pair that must leave the stack balanced.
uint32_t ym_written[8];
void ym_write(IoPlugin*, uint32_t address, uint32_t, uint32_t) { ++ym_written[address & 7]; }

TEST_F(Cpu68Test, AssembledReplayLoopReturnsWithItsWrites) {
  std::FILE* f = std::fopen(CHIPTIDE_SOURCE_DIR "/tests/fixtures/cpu68/replay_loop.bin", "rb");
  ASSERT_NE(f, nullptr);
  uint8_t code[256];
  size_t n = std::fread(code, 1, sizeof code, f);
  std::fclose(f);
  ASSERT_EQ(cpu68_copy_to_memory(&cpu, 0x10000, code, static_cast<uint32_t>(n)), 0);
  static IoPlugin ym{};
  ym.addr_lo = 0xFFFF8800;
  ym.write_byte = ym_write;
  cpu68_attach_io(&cpu, &ym);
  start(0x10000);
  cpu.d[0] = 0x11223344;
  cpu.d[3] = 5;
  cpu68_run_routine(&cpu, 0);
  EXPECT_EQ(ym_written[0], 200u);  // MOVE.B #7,(a0) and MOVEP byte 0
  EXPECT_EQ(ym_written[2], 200u);
  EXPECT_EQ(ym_written[4], 100u);
  EXPECT_EQ(ym_written[6], 100u);
  EXPECT_EQ(cpu.d[3], 5u + 100u * 0x10003u);
  EXPECT_EQ(cpu.d[4], 100u);
  EXPECT_EQ(cpu.d[7] & 0xFFFF, 0xFFFFu);
  EXPECT_EQ(cpu.a[7], 0x7FF00u);
  EXPECT_EQ(cpu68_error_pop(&cpu), nullptr);
}

}  // namespace
