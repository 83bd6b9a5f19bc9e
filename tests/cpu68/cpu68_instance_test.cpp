// Two CPU records side by side: each with its own RAM, chip, host calls and error
// stack, interleaved instruction by instruction or run in two threads, ends
// exactly as it does alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cpu68/cpu68.h"

namespace {

struct Write {
  uint32_t address, value, cycle;
  bool operator==(const Write& o) const { return address == o.address && value == o.value && cycle == o.cycle; }
};

// A machine: RAM, CPU, a chip on the YM-2149's page that records what it is
// written, and a host call that counts itself into D2.
struct Machine {
  std::vector<uint8_t> ram = std::vector<uint8_t>(CPU68_MEMORY_ALLOC);
  Cpu68 cpu;
  IoPlugin chip{};
  std::vector<Write> writes;
  uint32_t host_calls = 0;
};

void chip_write(IoPlugin* chip, uint32_t address, uint32_t value, uint32_t cycle) {
  static_cast<Machine*>(chip->owner)->writes.push_back({address, value, cycle});
}

void host_call(void* context, uint32_t) {
  Machine* m = static_cast<Machine*>(context);
  ++m->host_calls;
  m->cpu.d[2] += m->host_calls;
}

constexpr uint32_t CODE = 0x1000;
constexpr uint32_t HOST_CALL_AT = 0x100E;
constexpr uint32_t HANDLER = 0x2000;
constexpr int STEPS = 600;

// loop: lea $ffff8800.w,a0; move.b d1,(a0); movep.l d0,0(a0); add.l d1,d0;
//       addq.b #3,d1; illegal (a host call); dbf d7,loop
//       illegal (an error and the exception, whose handler spins: bra.s *)
const uint16_t PROGRAM[] = {0x41F8, 0x8800, 0x1081, 0x01C8, 0x0000, 0xD081,
                            0x5601, 0x4AFC, 0x51CF, 0xFFEE, 0x4AFC};

void set_up(Machine& m, uint32_t loops, uint32_t d0) {
  ASSERT_EQ(EMU68_init(&m.cpu, m.ram.data(), CPU68_MEMORY_SIZE), 0);
  for (size_t i = 0; i < sizeof PROGRAM / sizeof PROGRAM[0]; ++i) {
    m.ram[CODE + 2 * i] = static_cast<uint8_t>(PROGRAM[i] >> 8);
    m.ram[CODE + 2 * i + 1] = static_cast<uint8_t>(PROGRAM[i]);
  }
  m.ram[0x12] = HANDLER >> 8;  // illegal-instruction vector
  m.ram[HANDLER] = 0x60;
  m.ram[HANDLER + 1] = 0xFE;
  m.chip.addr_lo = 0xFFFF8800;
  m.chip.addr_hi = 0xFFFF88FF;
  m.chip.write_byte = chip_write;
  m.chip.owner = &m;
  cpu68_attach_io(&m.cpu, &m.chip);
  cpu68_set_host_calls(&m.cpu, HOST_CALL_AT, HOST_CALL_AT + 2, host_call, &m);
  RegisterSet68 r{};
  r.pc = CODE;
  r.sr = 0x2300;
  r.a[7] = 0x8000;
  r.d[0] = d0;
  r.d[1] = 0x80;
  r.d[7] = loops;
  cpu68_load_registers(&m.cpu, &r);
}

void step(Machine& m) {
  cpu68_set_cycle(&m.cpu, cpu68_get_cycle(&m.cpu) + 4);
  cpu68_execute(&m.cpu);
}

void run_alone(Machine& m) {
  for (int i = 0; i < STEPS; ++i) step(m);
}

void expect_same(Machine& got, Machine& want, const char* how) {
  RegisterSet68 g, w;
  cpu68_store_registers(&got.cpu, &g);
  cpu68_store_registers(&want.cpu, &w);
  EXPECT_EQ(std::memcmp(&g, &w, sizeof g), 0) << how;
  EXPECT_TRUE(got.ram == want.ram) << how;
  EXPECT_TRUE(got.writes == want.writes) << how;
  EXPECT_EQ(got.host_calls, want.host_calls) << how;
  for (;;) {
    const char* a = cpu68_error_pop(&got.cpu);
    const char* b = cpu68_error_pop(&want.cpu);
    EXPECT_EQ(std::string(a ? a : "(none)"), std::string(b ? b : "(none)")) << how;
    if (!a || !b) break;
  }
}

TEST(Cpu68Instances, TwoRecordsRunSideBySideAsEachRunsAlone) {
  // Different loop counts and data: the two end at different points, each with
  // one error pushed at its own moment and its own chip writes.
  Machine alone_a, alone_b;
  set_up(alone_a, 20, 0x11223344);
  set_up(alone_b, 35, 0x01020304);
  run_alone(alone_a);
  run_alone(alone_b);
  ASSERT_EQ(alone_a.host_calls, 21u);
  ASSERT_EQ(alone_b.host_calls, 36u);
  ASSERT_EQ(alone_a.writes.size(), 21u * 5);
  ASSERT_EQ(alone_a.cpu.error_count, 1u);

  Machine a, b;
  set_up(a, 20, 0x11223344);
  set_up(b, 35, 0x01020304);
  for (int i = 0; i < STEPS; ++i) {
    step(a);
    step(b);
  }
  Machine ta, tb;
  set_up(ta, 20, 0x11223344);
  set_up(tb, 35, 0x01020304);
  std::thread first([&ta] { run_alone(ta); });
  std::thread second([&tb] { run_alone(tb); });
  first.join();
  second.join();

  // Each side's copy of the alone runs is consumed by its comparison (the error
  // stacks are popped), so the threaded pair is compared with fresh ones.
  Machine again_a, again_b;
  set_up(again_a, 20, 0x11223344);
  set_up(again_b, 35, 0x01020304);
  run_alone(again_a);
  run_alone(again_b);
  expect_same(a, alone_a, "interleaved A");
  expect_same(b, alone_b, "interleaved B");
  expect_same(ta, again_a, "threaded A");
  expect_same(tb, again_b, "threaded B");
}

}  // namespace
