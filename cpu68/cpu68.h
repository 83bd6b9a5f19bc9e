// The emulated 68000: the one CPU record, its register image, the bus and the
// chip plug-in interface that memory-mapped chips are written against.
//
//   instructions -> get_ea + operand read/write -> bus_read_* / bus_write_*
//                                                    |-- bit 23 clear: RAM (addr & 0x3FFFFF)
//                                                    `-- bit 23 set: page table [addr >> 8 & 0xFF] -> IoPlugin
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

// A memory-mapped chip: one record per chip instance, inside the chip's own state record.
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
  void* owner;          // the chip's state record; its callbacks cast it back
};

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

// The CPU. A7 is the only stack pointer; usp is touched only by MOVE USP.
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
  uint32_t io_count;     // attached chips
  IoPlugin* io_list;     // most recently attached first
};

// Hidden: the program links the core in, so position-independent code reaches the
// record from its own address instead of through the global offset table.
extern Cpu68 cpu68 __attribute__((visibility("hidden")));

// RAM block the engine must allocate: 4 MB (the largest ST and STE fitting) plus
// sixteen spare bytes past the end, so that word and long accesses starting in the
// last bytes, and the extension words of an instruction starting there (ten bytes
// at most), need no wrap test.
constexpr uint32_t CPU68_MEMORY_SIZE = 0x400000;
constexpr uint32_t CPU68_MEMORY_ALLOC = CPU68_MEMORY_SIZE + 16;

// CPU life and execution.
int EMU68_init(uint8_t* memory, uint32_t size);
void cpu68_reset();
void cpu68_clear();
void cpu68_load_registers(const RegisterSet68* regs);
void cpu68_store_registers(RegisterSet68* regs);
void cpu68_set_cycle(uint32_t cycles);
uint32_t cpu68_get_cycle();
void cpu68_run_routine(uint32_t budget);
void cpu68_execute();
void cpu68_exception(uint32_t vector_address);
void cpu68_illegal();
int cpu68_is_debug_build();
int cpu68_error_push(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* cpu68_error_pop();

// Bus.
uint32_t bus_read_byte(uint32_t address);
uint32_t bus_read_word(uint32_t address);
uint32_t bus_read_long(uint32_t address);
void bus_write_byte(uint32_t address, uint32_t value);
void bus_write_word(uint32_t address, uint32_t value);
void bus_write_long(uint32_t address, uint32_t value);

// Instruction stream and stack.
uint32_t fetch_word();  // sign-extended
uint32_t fetch_long();
void push_word(uint32_t value);
void push_long(uint32_t value);
uint32_t pop_word();
uint32_t pop_long();

// Host calls: the ILLEGAL opcode (0x4AFC) at an address in [lo, hi) runs fn on
// the host, with the opcode's address, instead of taking the illegal-instruction
// exception; the 68000 then goes on after the opcode, with whatever fn left in the
// registers (SR included) and in memory. The operating-system layer is built on
// them. A null fn (the power-on state) turns them off.
typedef void (*HostCallFn)(uint32_t address);
void cpu68_set_host_calls(uint32_t lo, uint32_t hi, HostCallFn fn);

// Chips.
void cpu68_attach_io(IoPlugin* plugin);
void cpu68_detach_all_io();
void cpu68_clear_io_pages();
IoPlugin* cpu68_set_interrupt_source(IoPlugin* plugin);

// Memory blocks.
int cpu68_check_block(uint32_t address, uint32_t length);
int cpu68_copy_to_memory(uint32_t address, const void* source, uint32_t length);
