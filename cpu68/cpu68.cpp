// The CPU record, its life cycle, the run-until-return loop with interrupt
// service, the common exception entry and the emulator's error stack.
#include "cpu68/cpu68.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cpu68/inst68.h"

using namespace cpu68_internal;

Cpu68 cpu68;

namespace cpu68_internal {

void flags_materialize() {
  cpu68.sr = (cpu68.sr & ~0x1Fu) | (cpu68.pending.x << 4) | flags_nzvc();
  cpu68.pending.kind = FLAGS_EXACT;
}

}  // namespace cpu68_internal

namespace {

// Error stack: the four most recent messages, newest on top.
constexpr int ERROR_SLOTS = 4;
constexpr int ERROR_TEXT = 128;
char error_text[ERROR_SLOTS][ERROR_TEXT];
int error_count = 0;
uint32_t error_seed = 0x2545F491u;

// Instructions one cpu68_run_routine call (the routine and every interrupt
// handler it serves) may run before it is taken for runaway code: replay
// routines run some thousands per frame.
constexpr uint32_t RUNAWAY_BOUND = 4000000;
// A 68000 instruction takes at least 4 cycles, so a frame of `budget` cycles
// holds at most budget / 4 of them; a call with a budget may run `budget`
// instructions (never fewer than this floor), which no real replay reaches.
constexpr uint32_t FRAME_ALLOWANCE_FLOOR = 65536;

// Host calls (cpu68_set_host_calls).
HostCallFn host_call = nullptr;
uint32_t host_lo = 0, host_size = 0;
constexpr uint32_t ILLEGAL_OPCODE = 0x4AFC;

// One instruction at pc; returns the next one's address.
#if defined(__arm__) && !defined(__thumb__) && !defined(__ARM_FEATURE_UNALIGNED)
// On ARMv4T in ARM state: the opcode's first byte is loaded with the RAM address
// written back (the second then needs no address of its own), and the handler is
// called by loading PC from the table, LR set by hand, which spares the BX the
// compiler's interworking call needs (every handler is ARM code). The call
// clobbers what a call does; the next address comes back in r0, where the next
// call takes its PC.
CPU68_INLINE uint32_t step(const uint8_t* memory, uint32_t pc) {
  register uint32_t at asm("r2") = pc & RAM_MASK;
  uint32_t high, low;
  asm volatile("ldrb %0, [%2, %3]!\n\tldrb %1, [%2, #1]"
               : "=&r"(high), "=&r"(low), "+&r"(at)
               : "r"(memory));
  register uint32_t next asm("r0") = pc + 2;
  register uint32_t opcode asm("r1") = low | high << 8;
  asm volatile("mov lr, pc\n\tldr pc, [%3, %1, lsl #2]"
               : "+r"(next), "+r"(opcode), "+r"(at)
               : "r"(handler_of_opcode)
               : "r3", "ip", "lr", "cc", "memory");
  return next;
}
#else
CPU68_INLINE uint32_t step(const uint8_t* memory, uint32_t pc) {
  const uint8_t* at = memory + (pc & RAM_MASK);
  const uint32_t opcode = ram_read<W>(at);
  return CPU68_HANDLER_CALL(handler_of_opcode[opcode], pc + 2, opcode, at);
}
#endif

// A routine returns when its final RTS or RTE brings A7 back to the start
// value; `left` is the call's remaining allowance, shared by its handlers. The
// loop runs RUN_BLOCK instructions a pass, so that the allowance is counted once
// per block (the A7 test still follows every instruction), and the rest one at a
// time. PC stays in a register until the loop ends.
constexpr uint32_t RUN_BLOCK = 8;

inline bool run_until_return(uint32_t s0, uint32_t& left) {
  const uint8_t* memory = cpu68.memory;  // no instruction moves the RAM block
  uint32_t pc = cpu68.pc;
  bool returned = false;
  for (; left >= RUN_BLOCK; left -= RUN_BLOCK) {
#pragma GCC unroll 8
    for (uint32_t k = 1; k <= RUN_BLOCK; ++k) {
      pc = step(memory, pc);
      if (cpu68.a[7] >= s0) {
        left -= k;
        returned = true;
        break;
      }
    }
    if (returned) break;
  }
  for (; !returned && left != 0;) {
    --left;
    pc = step(memory, pc);
    returned = cpu68.a[7] >= s0;
  }
  cpu68.pc = pc;
  return returned;
}

void reset_registers() {
  std::memset(cpu68.d, 0, sizeof cpu68.d);
  std::memset(cpu68.a, 0, sizeof cpu68.a);
  cpu68.a[7] = cpu68.memory_size - 4;
  cpu68.sr = 0x2700;
  cpu68.pending.kind = FLAGS_EXACT;
  sr_written();
  cpu68.pc = 0;
  cpu68.cycle = 0;
}

}  // namespace

int cpu68_error_push(const char* format, ...) {
  if (error_count == ERROR_SLOTS) {
    std::memmove(error_text[0], error_text[1], sizeof error_text[0] * (ERROR_SLOTS - 1));
    --error_count;
  }
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_text[error_count], ERROR_TEXT, format, args);
  va_end(args);
  ++error_count;
  error_seed = error_seed * 1103515245u + 12345u;
  return static_cast<int>(0xDEAD0000u | ((error_seed >> 16) & 0xFFF));
}

const char* cpu68_error_pop() {
  if (error_count == 0) return nullptr;
  --error_count;
  return error_text[error_count];
}

int EMU68_init(uint8_t* memory, uint32_t size) {
  build_tables();
  cpu68_set_host_calls(0, 0, nullptr);
  std::memset(&cpu68, 0, sizeof cpu68);
  cpu68.pending.kind = FLAGS_EXACT;
  sr_written();
  interrupt_source = nullptr;
  if (!memory) return cpu68_error_push("EMU68_init : NULL pointer");
  if (size < 0x20000) return cpu68_error_push("EMU68_init : memory amount must be >= 128Kb");
  if (size > 0x1000000) return cpu68_error_push("EMU68_init : memory amount must be < 16mb");
  if (size & (size - 1)) return cpu68_error_push("EMU68_init : memory amount must be a power of 2");
  cpu68.memory = memory;
  cpu68.memory_mask = size - 1;
  cpu68.memory_size = size;
  if (size != CPU68_MEMORY_SIZE)
    return cpu68_error_push("EMU68_init : memory amount incompatible with EMU68 version");
  std::memset(memory, 0, CPU68_MEMORY_ALLOC);
  cpu68_clear_io_pages();
  reset_registers();
  return 0;
}

void cpu68_reset() {
  for (IoPlugin* p = cpu68.io_list; p; p = p->next)
    if (p->reset) p->reset();
  reset_registers();
}

void cpu68_clear() {
  interrupt_source = nullptr;
  std::memset(&cpu68, 0, sizeof cpu68);
  cpu68.pending.kind = FLAGS_EXACT;
  sr_written();
}

void cpu68_load_registers(const RegisterSet68* regs) {
  if (!regs) return;
  std::memcpy(cpu68.d, regs->d, sizeof cpu68.d);
  std::memcpy(cpu68.a, regs->a, sizeof cpu68.a);
  cpu68.usp = regs->usp;
  cpu68.pc = regs->pc;
  cpu68.sr = regs->sr;
  cpu68.pending.kind = FLAGS_EXACT;
  sr_written();
}

void cpu68_store_registers(RegisterSet68* regs) {
  if (!regs) return;
  flags_sync();
  std::memcpy(regs->d, cpu68.d, sizeof regs->d);
  std::memcpy(regs->a, cpu68.a, sizeof regs->a);
  regs->usp = cpu68.usp;
  regs->pc = cpu68.pc;
  regs->sr = cpu68.sr;
}

void cpu68_set_cycle(uint32_t cycles) { cpu68.cycle = cycles; }

uint32_t cpu68_get_cycle() { return cpu68.cycle; }

int cpu68_is_debug_build() { return 0; }

void cpu68_execute() {
  sr_written();  // the caller may have set SR in the record
  const uint32_t pc = cpu68.pc;
  const uint8_t* at = ram_at(cpu68.memory, pc);
  const uint32_t opcode = ram_read<W>(at);
  cpu68.pc = CPU68_HANDLER_CALL(handler_of_opcode[opcode], pc + 2, opcode, at);
  flags_sync();
}

void cpu68_exception(uint32_t vector_address) {
  flags_sync();
  push32(cpu68.pc);
  push16(cpu68.sr);
  cpu68.sr = (cpu68.sr & 0x70FF) | 0x2700;
  cpu68.pc = bus_read<L>(vector_address);
}

void cpu68_set_host_calls(uint32_t lo, uint32_t hi, HostCallFn fn) {
  host_call = fn;
  host_lo = lo;
  host_size = fn && hi > lo ? hi - lo : 0;
}

void cpu68_illegal() {
  const uint32_t at = cpu68.pc - 2;
  if (at - host_lo < host_size && bus_read<W>(at) == ILLEGAL_OPCODE) {
    flags_sync();
    host_call(at);
    sr_written();
    return;
  }
  cpu68_error_push("Illegal pc:%06x", cpu68.pc);
  cpu68_exception(0x10);
}

void cpu68_run_routine(uint32_t budget) {
  sr_written();  // the caller may have set SR in the record
  const uint32_t s0 = cpu68.a[7];
  const uint32_t p0 = cpu68.pc;
  cpu68.a[7] -= 4;
  for (IoPlugin* p = cpu68.io_list; p; p = p->next)
    if (p->adjust_cycles) p->adjust_cycles(cpu68.cycle);
  cpu68.cycle = 0;

  const uint32_t allowance =
      budget == 0 ? RUNAWAY_BOUND : std::min(RUNAWAY_BOUND, std::max(budget, FRAME_ALLOWANCE_FLOOR));
  uint32_t left = allowance;
  bool returned = run_until_return(s0, left);
  if (!returned)
    cpu68_error_push("cpu68_run_routine : runaway routine stopped after %u instructions (pc:%06x)",
                     allowance, cpu68.pc);

  IoPlugin* source = interrupt_source;
  if (returned && source && ((cpu68.sr >> 8) & 7) <= 5 && source->next_interrupt) {
    const auto next_interrupt = source->next_interrupt;
    const auto interrupt_at = source->interrupt_at;
    // The frame an RTE pops: SR over the return marker 0x12345678, never executed.
    // It is written for every interrupt at the same six bytes: straight into the RAM
    // image when they are plain RAM without a wrap, else through the bus.
    const uint32_t frame = s0 - 6;
    uint8_t* const frame_ram = ((frame | (s0 - 1)) & IO_BIT) == 0 && (frame & RAM_MASK) <= CPU68_MEMORY_SIZE - 6
                                   ? cpu68.memory + (frame & RAM_MASK)
                                   : nullptr;
    uint32_t t = 0;
    // A source that keeps answering "now" without a request would hold the loop forever.
    for (uint32_t asked = 0;; ++asked) {
      if (asked == RUNAWAY_BOUND) {
        cpu68_error_push("cpu68_run_routine : interrupt source %.32s asked %u times", source->name, asked);
        break;
      }
      int32_t n = next_interrupt(t);
      if (n == NO_INTERRUPT) break;
      if (n >= 0) t += static_cast<uint32_t>(n);
      if (t >= budget) break;
      InterruptRequest* r = interrupt_at ? interrupt_at(t) : nullptr;
      if (!r) continue;
      cpu68.cycle = t;
      flags_sync();
      cpu68.a[7] = frame;
      if (frame_ram) {
        ram_write<W>(frame_ram, cpu68.sr);
        ram_write<L>(frame_ram + 2, 0x12345678);
      } else {
        bus_write<L>(s0 - 4, 0x12345678);
        bus_write<W>(frame, cpu68.sr);
      }
      cpu68.sr = (cpu68.sr & 0x70FF) | 0x2000 | (r->level << 8);
      cpu68.pc = bus_read<L>(r->vector_address);
      if (!run_until_return(s0, left)) {
        cpu68_error_push("cpu68_run_routine : runaway interrupt handler stopped after %u instructions (pc:%06x)",
                         allowance, cpu68.pc);
        break;
      }
    }
  }
  flags_sync();
  cpu68.cycle = budget;
  cpu68.a[7] = s0;
  cpu68.pc = p0;
}
