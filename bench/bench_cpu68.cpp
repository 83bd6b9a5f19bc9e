// Emulated 68000 instructions per second on typical replay code: YM-2149 writes
// through MOVE and MOVEP to an I/O page, ADD, ADDI, LEA, MOVEM, JSR/RTS and a DBF loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cpu68/cpu68.h"

namespace {

// tests/fixtures/cpu68/replay_loop.s, assembled with m68k-linux-gnu-as -m68000.
const uint8_t replay_loop[] = {
    0x3e, 0x3c, 0x00, 0x63, 0x41, 0xf8, 0x88, 0x00, 0x10, 0xbc, 0x00, 0x07, 0x11, 0x7c,
    0x00, 0x3f, 0x00, 0x02, 0x01, 0xc8, 0x00, 0x00, 0xd4, 0x41, 0x06, 0x83, 0x00, 0x01,
    0x00, 0x03, 0x48, 0xe7, 0xf0, 0x40, 0x4c, 0xdf, 0x02, 0x0f, 0x4e, 0xba, 0x00, 0x08,
    0x51, 0xcf, 0xff, 0xd8, 0x4e, 0x75, 0x52, 0x44, 0x66, 0x02, 0x4e, 0x71, 0x4e, 0x75};

// One routine call: MOVE.W, 100 loops of 13 instructions (NOP skipped), RTS.
constexpr int64_t INSTRUCTIONS_PER_CALL = 1 + 100 * 13 + 1;
constexpr uint32_t LOAD_ADDRESS = 0x10000;

uint32_t ym_latch;
void ym_write_byte(IoPlugin*, uint32_t address, uint32_t value, uint32_t) { ym_latch ^= address + value; }

void BM_ReplayLoop(benchmark::State& state) {
  std::vector<uint8_t> ram(CPU68_MEMORY_ALLOC);
  static Cpu68 cpu;
  EMU68_init(&cpu, ram.data(), CPU68_MEMORY_SIZE);
  static IoPlugin ym{};
  ym.addr_lo = 0xFFFF8800;
  ym.addr_hi = 0xFFFF88FF;
  ym.write_byte = ym_write_byte;
  cpu68_attach_io(&cpu, &ym);
  cpu68_copy_to_memory(&cpu, LOAD_ADDRESS, replay_loop, sizeof replay_loop);
  RegisterSet68 regs{};
  regs.pc = LOAD_ADDRESS;
  regs.sr = 0x2300;
  regs.a[7] = CPU68_MEMORY_SIZE - 16;
  regs.d[4] = 1;
  cpu68_load_registers(&cpu, &regs);
  for (auto _ : state) cpu68_run_routine(&cpu, 0);
  benchmark::DoNotOptimize(ym_latch);
  state.SetItemsProcessed(state.iterations() * INSTRUCTIONS_PER_CALL);
  cpu68_detach_all_io(&cpu);
}

}  // namespace

BENCHMARK(BM_ReplayLoop);
BENCHMARK_MAIN();
