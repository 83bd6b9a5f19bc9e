// The CPU record's life cycle, the run-until-return loop with interrupt service,
// the common exception entry and the emulator's error stack.
#include "cpu68/cpu68.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "cpu68/inst68.h"

using namespace cpu68_internal;

static_assert(std::is_trivially_copyable<Cpu68>::value, "the record is cleared and copied as bytes");

namespace cpu68_internal {

void flags_materialize(Cpu68& cpu) {
  cpu.sr = (cpu.sr & ~0x1Fu) | (cpu.pending.x << 4) | flags_nzvc(cpu);
  cpu.pending.kind = FLAGS_EXACT;
}

}  // namespace cpu68_internal

namespace {

constexpr uint32_t ERROR_SLOTS = sizeof(Cpu68::error_text) / sizeof(Cpu68::error_text[0]);
constexpr uint32_t ERROR_TEXT = sizeof(Cpu68::error_text[0]);
constexpr uint32_t ERROR_SEED = 0x2545F491u;

// Instructions one cpu68_run_routine call (the routine and every interrupt
// handler it serves) may run before it is taken for runaway code: replay
// routines run some thousands per frame.
constexpr uint32_t RUNAWAY_BOUND = 4000000;
// A 68000 instruction takes at least 4 cycles, so a frame of `budget` cycles
// holds at most budget / 4 of them. A call with a budget may run `budget`
// instructions, four times what the real chip could, plus what the calls before
// it left unused, up to this floor: a replay that does a long piece of work now
// and then has room for it, while code that never returns costs no more than
// `budget` instructions a frame once its spare is spent, whatever the frame rate.
constexpr uint32_t FRAME_ALLOWANCE_FLOOR = 65536;

constexpr uint32_t ILLEGAL_OPCODE = 0x4AFC;

// One instruction at pc; returns the next one's address.
#if defined(__arm__) && !defined(__thumb__) && !defined(__ARM_FEATURE_UNALIGNED)
// On ARMv4T in ARM state: the opcode's first byte is loaded with the RAM address
// written back (the second then needs no address of its own), and the handler is
// called by loading PC from the table, LR set by hand, which spares the BX the
// compiler's interworking call needs (every handler is ARM code). The call
// clobbers what a call does; the next address comes back in r0, where the next
// call takes its PC. The CPU goes in r3, moved there from the register the loop
// keeps it in.
CPU68_INLINE uint32_t step(Cpu68* cpu, const uint8_t* memory, uint32_t pc) {
  register uint32_t at asm("r2") = pc & RAM_MASK;
  uint32_t high, low;
  asm volatile("ldrb %0, [%2, %3]!\n\tldrb %1, [%2, #1]"
               : "=&r"(high), "=&r"(low), "+&r"(at)
               : "r"(memory));
  register uint32_t next asm("r0") = pc + 2;
  register uint32_t opcode asm("r1") = low | high << 8;
  register Cpu68* record asm("r3") = cpu;
  asm volatile("mov lr, pc\n\tldr pc, [%4, %1, lsl #2]"
               : "+r"(next), "+r"(opcode), "+r"(at), "+r"(record)
               : "r"(handler_of_opcode)
               : "ip", "lr", "cc", "memory");
  return next;
}
#else
CPU68_INLINE uint32_t step(Cpu68* cpu, const uint8_t* memory, uint32_t pc) {
  const uint8_t* at = memory + (pc & RAM_MASK);
  const uint32_t opcode = ram_read<W>(at);
  return CPU68_HANDLER_CALL(handler_of_opcode[opcode], pc + 2, opcode, at, cpu);
}
#endif

// A routine returns when its final RTS or RTE brings A7 back to the start
// value; `left` is the call's remaining allowance, shared by its handlers. The
// loop runs RUN_BLOCK instructions a pass, so that the allowance is counted once
// per block (the A7 test still follows every instruction), and the rest one at a
// time. PC stays in a register until the loop ends.
constexpr uint32_t RUN_BLOCK = 8;

inline bool run_until_return(Cpu68* cpu, uint32_t s0, uint32_t& left) {
  const uint8_t* memory = cpu->memory;  // no instruction moves the RAM block
  uint32_t pc = cpu->pc;
  bool returned = false;
  for (; left >= RUN_BLOCK; left -= RUN_BLOCK) {
#pragma GCC unroll 8
    for (uint32_t k = 1; k <= RUN_BLOCK; ++k) {
      pc = step(cpu, memory, pc);
      if (cpu->a[7] >= s0) {
        left -= k;
        returned = true;
        break;
      }
    }
    if (returned) break;
  }
  for (; !returned && left != 0;) {
    --left;
    pc = step(cpu, memory, pc);
    returned = cpu->a[7] >= s0;
  }
  cpu->pc = pc;
  return returned;
}

void reset_registers(Cpu68& cpu) {
  std::memset(cpu.d, 0, sizeof cpu.d);
  std::memset(cpu.a, 0, sizeof cpu.a);
  cpu.a[7] = cpu.memory_size - 4;
  cpu.sr = 0x2700;
  cpu.pending.kind = FLAGS_EXACT;
  sr_written(cpu);
  cpu.pc = 0;
  cpu.cycle = 0;
  cpu.spare_allowance = FRAME_ALLOWANCE_FLOOR;
}

// Everything but the error stack back to zero, no chip in any page.
void clear_record(Cpu68& cpu) {
  char error_text[ERROR_SLOTS][ERROR_TEXT];
  std::memcpy(error_text, cpu.error_text, sizeof error_text);
  const uint32_t error_first = cpu.error_first, error_count = cpu.error_count, error_seed = cpu.error_seed;
  std::memset(&cpu, 0, sizeof cpu);
  std::memcpy(cpu.error_text, error_text, sizeof error_text);
  cpu.error_first = error_first;
  cpu.error_count = error_count;
  cpu.error_seed = error_seed;
  cpu.pending.kind = FLAGS_EXACT;
  sr_written(cpu);
  cpu68_clear_io_pages(&cpu);
}

// The slot a new message goes to: past the newest, or the oldest's when all four
// are taken.
char* error_slot(Cpu68& cpu) {
  if (cpu.error_count >= ERROR_SLOTS) {
    cpu.error_first = (cpu.error_first + 1) % ERROR_SLOTS;
    cpu.error_count = ERROR_SLOTS - 1;
  }
  return cpu.error_text[(cpu.error_first + cpu.error_count++) % ERROR_SLOTS];
}

// The code a push answers: 0xDEAD in the upper half, a pseudo-random low part.
int error_code(Cpu68& cpu) {
  cpu.error_seed = cpu.error_seed * 1103515245u + 12345u;
  return static_cast<int>(0xDEAD0000u | ((cpu.error_seed >> 16) & 0xFFF));
}

// "Illegal pc:%06x", written without the formatter: code that traps on every
// other instruction pushes it millions of times in a run.
void push_illegal_pc(Cpu68& cpu, uint32_t pc) {
  static const char prefix[] = "Illegal pc:";
  char* text = error_slot(cpu);
  std::memcpy(text, prefix, sizeof prefix - 1);
  int digits = 6;
  while (digits < 8 && (pc >> (4 * digits)) != 0) ++digits;
  char* hex = text + sizeof prefix - 1;
  for (int k = 0; k < digits; ++k) hex[k] = "0123456789abcdef"[(pc >> (4 * (digits - 1 - k))) & 15];
  hex[digits] = 0;
  error_code(cpu);
}

}  // namespace

int cpu68_error_push(Cpu68* cpu, const char* format, ...) {
  char* text = error_slot(*cpu);
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, ERROR_TEXT, format, args);
  va_end(args);
  return error_code(*cpu);
}

const char* cpu68_error_pop(Cpu68* cpu) {
  if (cpu->error_count == 0) return nullptr;
  --cpu->error_count;
  return cpu->error_text[(cpu->error_first + cpu->error_count) % ERROR_SLOTS];
}

int EMU68_init(Cpu68* cpu, uint8_t* memory, uint32_t size) {
  build_tables();
  std::memset(cpu, 0, sizeof *cpu);
  cpu->error_seed = ERROR_SEED;
  cpu->pending.kind = FLAGS_EXACT;
  sr_written(*cpu);
  cpu68_clear_io_pages(cpu);
  if (!memory) return cpu68_error_push(cpu, "EMU68_init : NULL pointer");
  if (size < 0x20000) return cpu68_error_push(cpu, "EMU68_init : memory amount must be >= 128Kb");
  if (size > 0x1000000) return cpu68_error_push(cpu, "EMU68_init : memory amount must be < 16mb");
  if (size & (size - 1)) return cpu68_error_push(cpu, "EMU68_init : memory amount must be a power of 2");
  cpu->memory = memory;
  cpu->memory_mask = size - 1;
  cpu->memory_size = size;
  if (size != CPU68_MEMORY_SIZE)
    return cpu68_error_push(cpu, "EMU68_init : memory amount incompatible with EMU68 version");
  std::memset(memory, 0, CPU68_MEMORY_ALLOC);
  reset_registers(*cpu);
  return 0;
}

void cpu68_reset(Cpu68* cpu) {
  for (IoPlugin* p = cpu->io_list; p; p = p->next)
    if (p->reset) p->reset(p);
  reset_registers(*cpu);
}

void cpu68_clear(Cpu68* cpu) { clear_record(*cpu); }

void cpu68_load_registers(Cpu68* cpu, const RegisterSet68* regs) {
  if (!regs) return;
  std::memcpy(cpu->d, regs->d, sizeof cpu->d);
  std::memcpy(cpu->a, regs->a, sizeof cpu->a);
  cpu->usp = regs->usp;
  cpu->pc = regs->pc;
  cpu->sr = regs->sr;
  cpu->pending.kind = FLAGS_EXACT;
  sr_written(*cpu);
}

void cpu68_store_registers(Cpu68* cpu, RegisterSet68* regs) {
  if (!regs) return;
  flags_sync(*cpu);
  std::memcpy(regs->d, cpu->d, sizeof regs->d);
  std::memcpy(regs->a, cpu->a, sizeof regs->a);
  regs->usp = cpu->usp;
  regs->pc = cpu->pc;
  regs->sr = cpu->sr;
}

void cpu68_set_cycle(Cpu68* cpu, uint32_t cycles) { cpu->cycle = cycles; }

uint32_t cpu68_get_cycle(Cpu68* cpu) { return cpu->cycle; }

int cpu68_is_debug_build() { return 0; }

void cpu68_execute(Cpu68* cpu) {
  sr_written(*cpu);  // the caller may have set SR in the record
  const uint32_t pc = cpu->pc;
  const uint8_t* at = ram_at(cpu->memory, pc);
  const uint32_t opcode = ram_read<W>(at);
  cpu->pc = CPU68_HANDLER_CALL(handler_of_opcode[opcode], pc + 2, opcode, at, cpu);
  flags_sync(*cpu);
}

void cpu68_exception(Cpu68* cpu, uint32_t vector_address) {
  flags_sync(*cpu);
  push32(*cpu, cpu->pc);
  push16(*cpu, cpu->sr);
  cpu->sr = (cpu->sr & 0x70FF) | 0x2700;
  cpu->pc = bus_read<L>(*cpu, vector_address);
}

void cpu68_set_host_calls(Cpu68* cpu, uint32_t lo, uint32_t hi, HostCallFn fn, void* context) {
  cpu->host_call = fn;
  cpu->host_context = context;
  cpu->host_lo = lo;
  cpu->host_size = fn && hi > lo ? hi - lo : 0;
}

void cpu68_illegal(Cpu68* cpu) {
  const uint32_t at = cpu->pc - 2;
  if (at - cpu->host_lo < cpu->host_size && bus_read<W>(*cpu, at) == ILLEGAL_OPCODE) {
    flags_sync(*cpu);
    cpu->host_call(cpu->host_context, at);
    sr_written(*cpu);
    return;
  }
  push_illegal_pc(*cpu, cpu->pc);
  cpu68_exception(cpu, 0x10);
}

void cpu68_run_routine(Cpu68* cpu, uint32_t budget) {
  sr_written(*cpu);  // the caller may have set SR in the record
  const uint32_t s0 = cpu->a[7];
  const uint32_t p0 = cpu->pc;
  cpu->a[7] -= 4;
  for (IoPlugin* p = cpu->io_list; p; p = p->next)
    if (p->adjust_cycles) p->adjust_cycles(p, cpu->cycle);
  cpu->cycle = 0;

  const uint64_t available = budget == 0 ? RUNAWAY_BOUND : uint64_t{budget} + cpu->spare_allowance;
  const uint32_t allowance = static_cast<uint32_t>(std::min<uint64_t>(RUNAWAY_BOUND, available));
  uint32_t left = allowance;
  bool returned = run_until_return(cpu, s0, left);
  if (!returned)
    cpu68_error_push(cpu, "cpu68_run_routine : runaway routine stopped after %u instructions (pc:%06x)", allowance,
                     cpu->pc);

  IoPlugin* source = cpu->interrupt_source;
  if (returned && source && ((cpu->sr >> 8) & 7) <= 5 && source->next_interrupt) {
    const auto next_interrupt = source->next_interrupt;
    const auto interrupt_at = source->interrupt_at;
    // The frame an RTE pops: SR over the return marker 0x12345678, never executed.
    // It is written for every interrupt at the same six bytes: straight into the RAM
    // image when they are plain RAM without a wrap, else through the bus.
    const uint32_t frame = s0 - 6;
    uint8_t* const frame_ram = ((frame | (s0 - 1)) & IO_BIT) == 0 && (frame & RAM_MASK) <= CPU68_MEMORY_SIZE - 6
                                   ? cpu->memory + (frame & RAM_MASK)
                                   : nullptr;
    uint32_t t = 0;
    // A source that keeps answering "now" without a request would hold the loop forever.
    for (uint32_t asked = 0;; ++asked) {
      if (asked == RUNAWAY_BOUND) {
        cpu68_error_push(cpu, "cpu68_run_routine : interrupt source %.32s asked %u times", source->name, asked);
        break;
      }
      int32_t n = next_interrupt(source, t);
      if (n == NO_INTERRUPT) break;
      if (n >= 0) t += static_cast<uint32_t>(n);
      if (t >= budget) break;
      InterruptRequest* r = interrupt_at ? interrupt_at(source, t) : nullptr;
      if (!r) continue;
      cpu->cycle = t;
      flags_sync(*cpu);
      cpu->a[7] = frame;
      if (frame_ram) {
        ram_write<W>(frame_ram, cpu->sr);
        ram_write<L>(frame_ram + 2, 0x12345678);
      } else {
        bus_write<L>(*cpu, s0 - 4, 0x12345678);
        bus_write<W>(*cpu, frame, cpu->sr);
      }
      cpu->sr = (cpu->sr & 0x70FF) | 0x2000 | (r->level << 8);
      cpu->pc = bus_read<L>(*cpu, r->vector_address);
      if (!run_until_return(cpu, s0, left)) {
        cpu68_error_push(cpu,
                         "cpu68_run_routine : runaway interrupt handler stopped after %u instructions (pc:%06x)",
                         allowance, cpu->pc);
        break;
      }
    }
  }
  if (budget != 0)
    cpu->spare_allowance = static_cast<uint32_t>(std::min<uint64_t>(FRAME_ALLOWANCE_FLOOR, available - (allowance - left)));
  flags_sync(*cpu);
  cpu->cycle = budget;
  cpu->a[7] = s0;
  cpu->pc = p0;
}
