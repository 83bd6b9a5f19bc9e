// The emulated 68000: the CPU record, its register image, the bus and the
// chip plug-in interface that memory-mapped chips are written against. Every
// piece of a CPU's state is in its Cpu68 record, so that any number of them run
// side by side (in one thread or several); only constant decoding tables are
// shared.
//
//   instructions -> get_ea + operand read/write -> bus_read_* / bus_write_*
//                                                    |-- bit 23 clear: RAM (addr & 0x3FFFFF)
//                                                    `-- bit 23 set: cpu->io_pages[addr >> 8 & 0xFF] -> IoPlugin
#pragma once

#include <cstdint>

struct IoPlugin;
typedef uint32_t (*IoReadFn)(IoPlugin* chip, uint32_t address, uint32_t cycle);
typedef void (*IoWriteFn)(IoPlugin* chip, uint32_t address, uint32_t value, uint32_t cycle);

// Interrupt a chip asks the CPU to take.
struct InterruptRequest {
  uint32_t vector_address;  // 4 x vector number
  uint32_t level;           // priority 1-7, copied into the SR mask when taken
};

// next_interrupt's answer when nothing is scheduled.
constexpr int32_t NO_INTERRUPT = INT32_MIN;  // 0x80000000

// A memory-mapped chip: one record per chip instance, inside the chip's own state
// record. Every callback gets the record it was attached with; the chip finds its
// state through `owner`.
struct IoPlugin {
  IoPlugin* next;       // link in the attached list of the one CPU it is attached to
  char name[32];        // display name
  uint32_t addr_lo;     // first address served, sign-extended 24-bit (0xFFFF8800)
  uint32_t addr_hi;     // last address served, inclusive (information only)
  IoReadFn read_byte;   // any of the six may be null: attach installs a default
  IoReadFn read_word;
  IoReadFn read_long;
  IoWriteFn write_byte;
  IoWriteFn write_word;
  IoWriteFn write_long;
  InterruptRequest* (*interrupt_at)(IoPlugin* chip, uint32_t cycle);  // null pointer result: none
  int32_t (*next_interrupt)(IoPlugin* chip, uint32_t cycle);           // cycles to the next one, or NO_INTERRUPT
  void (*adjust_cycles)(IoPlugin* chip, uint32_t elapsed);             // subtract from every time stamp kept
  int (*reset)(IoPlugin* chip);                                        // back to power-on state, returns 0
  void* owner;                                                         // the chip's state record
};

// A chip's access operations as its state record's member functions: the plug-in's
// read or write called on the record its owner points to.
template <class CHIP, uint32_t (CHIP::*READ)(uint32_t address, uint32_t cycle)>
uint32_t io_owner_read(IoPlugin* io, uint32_t address, uint32_t cycle) {
  return (static_cast<CHIP*>(io->owner)->*READ)(address, cycle);
}
template <class CHIP, void (CHIP::*WRITE)(uint32_t address, uint32_t value, uint32_t cycle)>
void io_owner_write(IoPlugin* io, uint32_t address, uint32_t value, uint32_t cycle) {
  (static_cast<CHIP*>(io->owner)->*WRITE)(address, value, cycle);
}
// The same for the time-stamp shift and the reset.
template <class CHIP, void (CHIP::*ADJUST)(uint32_t elapsed)>
void io_owner_adjust(IoPlugin* io, uint32_t elapsed) {
  (static_cast<CHIP*>(io->owner)->*ADJUST)(elapsed);
}
template <class CHIP, int (*RESET)(CHIP* chip)>
int io_owner_reset(IoPlugin* io) {
  return RESET(static_cast<CHIP*>(io->owner));
}

// For a chip that raises no interrupts, or keeps no time stamps.
inline InterruptRequest* io_no_interrupt_at(IoPlugin*, uint32_t) { return nullptr; }
inline int32_t io_no_next_interrupt(IoPlugin*, uint32_t) { return NO_INTERRUPT; }
inline void io_no_adjust_cycles(IoPlugin*, uint32_t) {}

// Register image exchanged with the engine: D0-D7, A0-A7, USP, PC, SR.
struct RegisterSet68 {
  uint32_t d[8];
  uint32_t a[8];
  uint32_t usp;
  uint32_t pc;
  uint32_t sr;
};

// Condition codes the core has not folded into SR yet (cpu68/inst68.h says how):
// kept in the CPU record, so that an instruction reaches them from the same base
// address as its registers.
struct PendingFlags {
  uint32_t kind;
  uint32_t a, b, r;
  uint32_t x;  // X, 0 or 1, pending or not; SR's bit 4 is brought up to date with the rest
};

// Host calls (cpu68_set_host_calls).
typedef void (*HostCallFn)(void* context, uint32_t address);

// The CPU. A7 is the only stack pointer; usp is touched only by MOVE USP.
// The instructions' state comes first, in the record's first cache lines: the
// registers, the pending flags, the cycle and the RAM block. The chips, the host
// calls and the error stack follow.
struct Cpu68 {
  uint32_t d[8];
  uint32_t a[8];
  uint32_t usp;
  uint32_t pc;
  uint32_t sr;
  PendingFlags pending;  // the core's own; SR is exact whenever the core returns
  uint32_t cycle;        // position in the frame, handed to every I/O access
  uint8_t* memory;       // 0x400000 bytes of RAM plus the spare bytes
  uint32_t memory_mask;  // memory_size - 1
  uint32_t memory_size;  // always 0x400000

  // Chips: the plug-in of each I/O page (bits 8-15 of the address), a do-nothing
  // one where no chip is attached.
  IoPlugin* io_pages[256];
  uint32_t io_count;           // attached chips
  IoPlugin* io_list;           // most recently attached first
  IoPlugin* interrupt_source;  // the one chip whose interrupts the run loop serves, or none

  HostCallFn host_call;  // null: host calls off
  void* host_context;
  uint32_t host_lo, host_size;

  // Error stack: the four most recent messages, kept as a ring from the oldest
  // (error_first) to the newest, so that a push never moves the others.
  char error_text[4][128];
  uint32_t error_first;
  uint32_t error_count;
  uint32_t error_seed;

  // Instructions a cpu68_run_routine call with a budget may run beyond it: what
  // earlier calls left unused, up to a floor (cpu68.cpp says how).
  uint32_t spare_allowance;
};

// RAM block the engine must allocate: 4 MB (the largest ST and STE fitting) plus
// sixteen spare bytes past the end, so that word and long accesses starting in the
// last bytes, and the extension words of an instruction starting there (ten bytes
// at most), need no wrap test.
constexpr uint32_t CPU68_MEMORY_SIZE = 0x400000;
constexpr uint32_t CPU68_MEMORY_ALLOC = CPU68_MEMORY_SIZE + 16;

// CPU life and execution. Every function takes the CPU first. A record is ready
// to run once EMU68_init has returned 0: no chip, no interrupt source, no host call.
int EMU68_init(Cpu68* cpu, uint8_t* memory, uint32_t size);
void cpu68_reset(Cpu68* cpu);
void cpu68_clear(Cpu68* cpu);  // back to an empty record; the error stack stays
void cpu68_load_registers(Cpu68* cpu, const RegisterSet68* regs);
void cpu68_store_registers(Cpu68* cpu, RegisterSet68* regs);
void cpu68_set_cycle(Cpu68* cpu, uint32_t cycles);
uint32_t cpu68_get_cycle(Cpu68* cpu);
void cpu68_run_routine(Cpu68* cpu, uint32_t budget);
void cpu68_execute(Cpu68* cpu);
void cpu68_exception(Cpu68* cpu, uint32_t vector_address);
void cpu68_illegal(Cpu68* cpu);
int cpu68_is_debug_build();
int cpu68_error_push(Cpu68* cpu, const char* format, ...) __attribute__((format(printf, 2, 3)));
const char* cpu68_error_pop(Cpu68* cpu);  // valid until the next push

// Bus.
uint32_t bus_read_byte(Cpu68* cpu, uint32_t address);
uint32_t bus_read_word(Cpu68* cpu, uint32_t address);
uint32_t bus_read_long(Cpu68* cpu, uint32_t address);
void bus_write_byte(Cpu68* cpu, uint32_t address, uint32_t value);
void bus_write_word(Cpu68* cpu, uint32_t address, uint32_t value);
void bus_write_long(Cpu68* cpu, uint32_t address, uint32_t value);

// Instruction stream and stack.
uint32_t fetch_word(Cpu68* cpu);  // sign-extended
uint32_t fetch_long(Cpu68* cpu);
void push_word(Cpu68* cpu, uint32_t value);
void push_long(Cpu68* cpu, uint32_t value);
uint32_t pop_word(Cpu68* cpu);
uint32_t pop_long(Cpu68* cpu);

// Host calls: the ILLEGAL opcode (0x4AFC) at an address in [lo, hi) runs fn on
// the host, with the context and the opcode's address, instead of taking the
// illegal-instruction exception; the 68000 then goes on after the opcode, with
// whatever fn left in the registers (SR included) and in memory. The operating-
// system layer is built on them. A null fn (the power-on state) turns them off.
void cpu68_set_host_calls(Cpu68* cpu, uint32_t lo, uint32_t hi, HostCallFn fn, void* context);

// Chips. A plug-in is attached to one CPU at a time.
void cpu68_attach_io(Cpu68* cpu, IoPlugin* plugin);
void cpu68_detach_all_io(Cpu68* cpu);
void cpu68_clear_io_pages(Cpu68* cpu);
IoPlugin* cpu68_set_interrupt_source(Cpu68* cpu, IoPlugin* plugin);

// Memory blocks.
int cpu68_check_block(Cpu68* cpu, uint32_t address, uint32_t length);
int cpu68_copy_to_memory(Cpu68* cpu, uint32_t address, const void* source, uint32_t length);
