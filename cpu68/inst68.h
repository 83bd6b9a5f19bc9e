// Private to the 68000 core: handler types, decoding tables, inline bus paths,
// effective addresses per size and mode, operand access and the flag engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "cpu68/cpu68.h"

// The core's tables are the program's own: position-independent code reaches them
// from its own address instead of through the global offset table.
#pragma GCC visibility push(hidden)

namespace cpu68_internal {

// Operand paths and the flag engine are folded into every handler: no call per operand.
#define CPU68_INLINE inline __attribute__((always_inline))

// The program counter travels with the instruction instead of living in the CPU
// record while instructions run: a handler takes the address after its opcode
// word and returns the address of the next instruction, so that the run loop and
// the handlers keep it in a register. Inside a handler the bodies take it by
// reference (`pc`, always inlined); only what leaves the core with the PC in hand
// (exceptions, host calls, RESET) goes through cpu.pc, and the run loop stores
// it there when it returns.
//
// Opcode handler, called with the address after its opcode and the whole opcode
// word. On ARM, PC comes first: it arrives in r0, the register the previous
// handler returned it in, so the run loop moves nothing between two instructions.
// The x86-64 compiler allocates the handlers' registers better with the opcode
// first (the return register is not an argument register there).
//
// The third argument is the opcode's place in the RAM image, which the run loop
// has in hand after fetching it: the handler reads its extension words from there
// on (see Pc) without masking PC again. The fourth is the CPU record (r3 on ARM,
// rcx on x86-64), which the run loop keeps in a callee-saved register: every
// helper below takes it as `Cpu68& cpu` first, so that a handler reaches the
// registers, the flags and the RAM block from that one base.
#if defined(__arm__)
#define CPU68_HANDLER_PARAMS(pc, opcode)                                                     \
  uint32_t pc##_value, [[maybe_unused]] uint32_t opcode, [[maybe_unused]] const uint8_t* pc##_opcode, \
      Cpu68* pc##_cpu
#define CPU68_HANDLER_ARGS(pc, opcode) pc##_value, opcode, pc##_opcode, pc##_cpu
#define CPU68_HANDLER_CALL(h, pc, opcode, at, cpu) h(pc, opcode, at, cpu)
#else
#define CPU68_HANDLER_PARAMS(pc, opcode)                                                     \
  [[maybe_unused]] uint32_t opcode, uint32_t pc##_value, [[maybe_unused]] const uint8_t* pc##_opcode, \
      Cpu68* pc##_cpu
#define CPU68_HANDLER_ARGS(pc, opcode) opcode, pc##_value, pc##_opcode, pc##_cpu
#define CPU68_HANDLER_CALL(h, pc, opcode, at, cpu) h(opcode, pc, at, cpu)
#endif
// Inside a handler: its CPU as `cpu`, and its PC as a Pc at the first extension word.
#define CPU68_HANDLER_PC(pc)                 \
  [[maybe_unused]] Cpu68& cpu = *pc##_cpu; \
  Pc pc{pc##_value, pc##_opcode + 2, pc##_cpu}
using Handler = uint32_t (*)(CPU68_HANDLER_PARAMS(pc, opcode));
struct Pc;
// Second-level handler called with one register field.
using Handler1 = uint32_t (*)(Cpu68& cpu, uint32_t y, Pc pc);
// Handler of a mode taken at run time, called with (mode, register); always inlined.
using Handler2 = void (*)(Cpu68& cpu, uint32_t a, uint32_t b, Pc& pc);
// Effective address of one size and mode for a register.
using EaFn = uint32_t (*)(Cpu68& cpu, uint32_t reg, Pc& pc);
// One of the eight odd-numbered condition tests.
using CondFn = bool (*)(Cpu68& cpu);

// One handler per value of opcode bits 3-15: line, X, op and mode all select the
// slot, so a handler is compiled for its exact group and needs no second look-up;
// only the register field (bits 0-2, and bits 9-11 where they name a register) is
// decoded at run time.
constexpr int OPCODE_SLOTS = 8192;
extern Handler opcode_table[OPCODE_SLOTS];
// The run loop's copy, one entry per opcode word (opcode_table[opcode >> 3] each):
// the loop indexes it with the opcode as fetched, without the shift. A tune's
// working set is a few hundred opcodes, a few kilobytes of it.
constexpr int OPCODE_WORDS = 65536;
extern Handler handler_of_opcode[OPCODE_WORDS];
// Slots that decode their register field through eight bodies (mode 7 by its
// register, the 0x4E70 group by Y) leave the bodies here with the handler they
// belong to; handler_of_opcode then takes each opcode's body directly, while the
// slot still holds that handler (a later overlay of the slot drops them).
struct SlotBodies {
  Handler run;
  const Handler* bodies;
};
extern SlotBodies slot_bodies[OPCODE_SLOTS];
void note_bodies(const Handler& entry, const Handler* bodies);
extern Handler1 trap_group_table[8];
extern CondFn condition_table[8];
// Indexed by size (0 long, 1 word, 2 byte) then mode; mode 7 dispatches on the register.
extern EaFn ea_tables[3][8];
extern EaFn ea_mode7_tables[3][8];

// Fills every table with the illegal handler, then lets each family overlay its
// slots; runs once, whichever thread asks first.
void build_tables();
// Per-family overlays of opcode_table and the second-level tables.
void install_move();
void install_arith();
void install_logic();
void install_shift();
void install_control();

// Condition codes in SR.
constexpr uint32_t SR_C = 0x01;
constexpr uint32_t SR_V = 0x02;
constexpr uint32_t SR_Z = 0x04;
constexpr uint32_t SR_N = 0x08;
constexpr uint32_t SR_X = 0x10;
constexpr uint32_t SR_NZVC = 0x0F;

// Bus address bit 23 selects the I/O half; RAM is 4 MB, mirrored once below it.
constexpr uint32_t IO_BIT = 0x800000;
constexpr uint32_t RAM_MASK = CPU68_MEMORY_SIZE - 1;

// The RAM image's byte at a bus address (bit 23 clear or not, the mirror folded).
// 0x3FFFFF is no ARM immediate: masked, it takes two BICs before the add. On ARM
// the offset is formed as a left shift whose right shift back comes free in the
// add (or the byte load); the empty asm keeps the compiler from folding the pair
// back into the mask.
CPU68_INLINE uint8_t* ram_at(uint8_t* memory, uint32_t address) {
#if defined(__arm__)
  uint32_t high = address << 10;
  asm("" : "+r"(high));
  return memory + (high >> 10);
#else
  return memory + (address & RAM_MASK);
#endif
}

// Whether the RAM offset of a bus address (bit 23 and the mirror folded) is at
// most `last`. On ARM it is compared on the offset's bits moved to the top of the
// word, one shift and a compare with an immediate, where the mask takes two BICs.
static_assert(CPU68_MEMORY_SIZE == 1u << 22, "RAM offsets are the low 22 bits");
CPU68_INLINE bool ram_offset_at_most(uint32_t address, uint32_t last) {
#if defined(__arm__)
  return (address << 10) <= (last << 10);
#else
  return (address & RAM_MASK) <= last;
#endif
}

// Operand sizes in bytes.
constexpr int B = 1, W = 2, L = 4;
template <int S> constexpr uint32_t MASK = S == 4 ? 0xFFFFFFFFu : (1u << (8 * S)) - 1;
template <int S> constexpr int SHIFT = 32 - 8 * S;  // left-aligns an operand in 32 bits
template <int S> constexpr int SIZE_INDEX = S == 4 ? 0 : S == 2 ? 1 : 2;
template <int S> constexpr int PAGE_KIND = S >> 1;  // 0 byte, 1 word, 2 long

// Big-endian RAM access of S bytes, most significant byte at the lowest address.
//
// Where the host cannot load unaligned words (ARMv4T), the compiler would merge the
// byte loads into a little-endian word and then swap its bytes, which costs more than
// the plain shifts: an empty asm on the first byte keeps the bytes apart there.
#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED)
CPU68_INLINE uint32_t ram_byte_apart(uint32_t v) {
  asm("" : "+r"(v));
  return v;
}
#else
CPU68_INLINE uint32_t ram_byte_apart(uint32_t v) { return v; }
#endif

template <int S>
CPU68_INLINE uint32_t ram_read(const uint8_t* p) {
  if constexpr (S == 1) return p[0];
  else if constexpr (S == 2) return ram_byte_apart(p[0]) << 8 | p[1];
  else return ((ram_byte_apart(p[0]) << 8 | p[1]) << 8 | p[2]) << 8 | p[3];  // one shifted OR per byte on ARM
}

template <int S>
CPU68_INLINE void ram_write(uint8_t* p, uint32_t v) {
  if constexpr (S >= 4) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p += 2;
  }
  if constexpr (S >= 2) *p++ = static_cast<uint8_t>(v >> 8);
  *p = static_cast<uint8_t>(v);
}

// Chip accesses, kept out of the instruction bodies so that their RAM path needs
// no saved registers.
template <int S>
uint32_t io_read(Cpu68& cpu, uint32_t address);
template <int S>
void io_write(Cpu68& cpu, uint32_t address, uint32_t value);

// The bus at size S: bit 23 set goes to the chip of page bits 8-15, else to mirrored RAM.
template <int S>
CPU68_INLINE uint32_t bus_read(Cpu68& cpu, uint32_t address) {
  if (__builtin_expect((address & IO_BIT) != 0, 0)) return io_read<S>(cpu, address);
  return ram_read<S>(ram_at(cpu.memory, address));
}

template <int S>
CPU68_INLINE void bus_write(Cpu68& cpu, uint32_t address, uint32_t value) {
  if (__builtin_expect((address & IO_BIT) != 0, 0)) {
    io_write<S>(cpu, address, value);
    return;
  }
  ram_write<S>(ram_at(cpu.memory, address), value);
}

CPU68_INLINE uint32_t sext8(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v))); }
CPU68_INLINE uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }

// A RAM word sign-extended. On ARMv4T the high byte comes in through a
// sign-extending byte load, which spares the two shifts of sext16.
CPU68_INLINE uint32_t ram_read_sext16(const uint8_t* p) {
#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED)
  const int32_t high = static_cast<int8_t>(p[0]);
  uint32_t low = p[1];
  asm("" : "+r"(low));
  return static_cast<uint32_t>(high * 256) | low;
#else
  return sext16(ram_read<W>(p));
#endif
}

// The program counter inside a handler: its value, and its place in the RAM image,
// which moves on with it as extension words are read, so that each word is read
// without masking PC again. PC set to a new value finds its place anew (a jump
// returns at once, so that is rarely used). The words of an instruction that runs
// past the top of RAM come from the spare bytes past the end, as a long access
// starting in the last bytes does, not from address 0.
struct Pc {
  uint32_t value;
  const uint8_t* at;
  Cpu68* cpu;  // whose RAM image `at` points into
  CPU68_INLINE operator uint32_t() const { return value; }
  CPU68_INLINE Pc& operator+=(uint32_t n) {
    value += n;
    at += n;
    return *this;
  }
  CPU68_INLINE Pc& operator=(uint32_t v) {
    value = v;
    at = ram_at(cpu->memory, v);
    return *this;
  }
};

// Instruction stream words come from RAM only, even when PC has bit 23 set.
CPU68_INLINE uint32_t fetch16(Pc& pc) {
  uint32_t v = ram_read_sext16(pc.at);
  pc += 2;
  return v;
}

CPU68_INLINE uint32_t fetch32(Pc& pc) {
  uint32_t v = ram_read<L>(pc.at);
  pc += 4;
  return v;
}

// An exception taken inside an instruction: it stacks the record's PC and sets it.
CPU68_INLINE void take_exception(Cpu68& cpu, uint32_t vector_address, Pc& pc) {
  cpu.pc = pc;
  cpu68_exception(&cpu, vector_address);
  pc = cpu.pc;
}

// The illegal-instruction path, host calls included (they may move PC).
CPU68_INLINE void take_illegal(Cpu68& cpu, Pc& pc) {
  cpu.pc = pc;
  cpu68_illegal(&cpu);
  pc = cpu.pc;
}

CPU68_INLINE void push32(Cpu68& cpu, uint32_t v) {
  cpu.a[7] -= 4;
  bus_write<L>(cpu, cpu.a[7], v);
}

CPU68_INLINE void push16(Cpu68& cpu, uint32_t v) {
  cpu.a[7] -= 2;
  bus_write<W>(cpu, cpu.a[7], v);
}

CPU68_INLINE uint32_t pop32(Cpu68& cpu) {
  uint32_t v = bus_read<L>(cpu, cpu.a[7]);
  cpu.a[7] += 4;
  return v;
}

CPU68_INLINE uint32_t pop16(Cpu68& cpu) {
  uint32_t v = bus_read<W>(cpu, cpu.a[7]);
  cpu.a[7] += 2;
  return v;
}

// Immediate operand of size S: the extension word (or two) at PC, read from RAM
// like every other word of the instruction stream; a byte is the word's low byte.
template <int S>
CPU68_INLINE uint32_t fetch_immediate(Pc& pc) {
  if constexpr (S == 4) return fetch32(pc);
  else return fetch16(pc) & MASK<S>;
}

template <int S>
CPU68_INLINE uint32_t sext(uint32_t v) {
  if constexpr (S == 1) return sext8(v);
  else if constexpr (S == 2) return sext16(v);
  else return v;
}

uint32_t ea_error(Cpu68& cpu, uint32_t reg);

// Register 0-15: D0-D7 then A0-A7, which the CPU record keeps side by side.
static_assert(offsetof(Cpu68, a) == offsetof(Cpu68, d) + 8 * sizeof(uint32_t), "D0-D7 and A0-A7 adjacent");
CPU68_INLINE uint32_t register_of(Cpu68& cpu, uint32_t n) {
  uint32_t v;
  const void* at = reinterpret_cast<const unsigned char*>(&cpu) + offsetof(Cpu68, d) + 4 * (n & 15);
#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED)
  at = __builtin_assume_aligned(at, alignof(uint32_t));  // else a byte-by-byte copy
#endif
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Brief extension word of the indexed modes: index register, its size, 8-bit displacement.
// Its two bytes are read apart: the high one names the index register, the low one
// is the displacement, loaded sign-extended.
CPU68_INLINE uint32_t indexed(Cpu68& cpu, uint32_t base, Pc& pc) {
  const uint8_t* p = pc.at;
  pc += 2;
  const uint32_t high = p[0];
  const uint32_t displacement = sext8(p[1]);
  uint32_t index = register_of(cpu, high >> 4);
  if (!(high & 0x08)) index = sext16(index);
  return base + displacement + index;
}

// Post-increment and pre-decrement step: bytes keep A7 word-aligned.
template <int S>
CPU68_INLINE uint32_t ea_step(uint32_t reg) {
  return (S == 1 && reg == 7) ? 2 : S;
}

// Mode-7 forms by register: abs.W, abs.L, d16(PC), d8(PC,Xi), immediate.
template <int S, int R>
CPU68_INLINE uint32_t get_ea7(Cpu68& cpu, uint32_t reg, Pc& pc) {
  if constexpr (R == 0) {
    return fetch16(pc);
  } else if constexpr (R == 1) {
    return fetch32(pc);
  } else if constexpr (R == 2) {
    uint32_t base = pc;
    return base + fetch16(pc);
  } else if constexpr (R == 3) {
    return indexed(cpu, pc, pc);
  } else if constexpr (R == 4) {
    uint32_t a = pc;
    pc += S == 4 ? 4 : 2;
    return S == 1 ? a + 1 : a;
  } else {
    return ea_error(cpu, reg);
  }
}

// Mode 7 by its register field, folded into the caller.
template <int S>
CPU68_INLINE uint32_t get_ea7_by_register(Cpu68& cpu, uint32_t reg, Pc& pc) {
  switch (reg & 7) {
    case 0: return get_ea7<S, 0>(cpu, reg, pc);
    case 1: return get_ea7<S, 1>(cpu, reg, pc);
    case 2: return get_ea7<S, 2>(cpu, reg, pc);
    case 3: return get_ea7<S, 3>(cpu, reg, pc);
    case 4: return get_ea7<S, 4>(cpu, reg, pc);
    default: return ea_error(cpu, reg);
  }
}

// Address of the operand of size S in mode M (2-7) with register reg.
template <int S, int M>
CPU68_INLINE uint32_t get_ea(Cpu68& cpu, uint32_t reg, Pc& pc) {
  if constexpr (M == 2) {
    return cpu.a[reg];
  } else if constexpr (M == 3) {
    uint32_t a = cpu.a[reg];
    cpu.a[reg] = a + ea_step<S>(reg);
    return a;
  } else if constexpr (M == 4) {
    cpu.a[reg] -= ea_step<S>(reg);
    return cpu.a[reg];
  } else if constexpr (M == 5) {
    uint32_t base = cpu.a[reg];
    return base + fetch16(pc);
  } else if constexpr (M == 6) {
    return indexed(cpu, cpu.a[reg], pc);
  } else if constexpr (M == 7) {
    return get_ea7_by_register<S>(cpu, reg, pc);
  } else {
    return ea_error(cpu, reg);
  }
}

// Run-time dispatch of a 3-bit field (a mode, an immediate count) to code compiled
// for each of its values.
template <class F>
CPU68_INLINE void by_mode(uint32_t mode, F f) {
  switch (mode & 7) {
    case 0: f(std::integral_constant<int, 0>{}); break;
    case 1: f(std::integral_constant<int, 1>{}); break;
    case 2: f(std::integral_constant<int, 2>{}); break;
    case 3: f(std::integral_constant<int, 3>{}); break;
    case 4: f(std::integral_constant<int, 4>{}); break;
    case 5: f(std::integral_constant<int, 5>{}); break;
    case 6: f(std::integral_constant<int, 6>{}); break;
    default: f(std::integral_constant<int, 7>{}); break;
  }
}

// Address for a mode known only at run time (a constant once inlined into a slot).
template <int S>
CPU68_INLINE uint32_t get_ea_by_mode(Cpu68& cpu, uint32_t mode, uint32_t reg, Pc& pc) {
  uint32_t address = 0;
  by_mode(mode, [&cpu, reg, &address, &pc](auto m) { address = get_ea<S, decltype(m)::value>(cpu, reg, pc); });
  return address;
}

// Source operand (zero-extended): mode 0 Dn, mode 1 An, else memory.
template <int S, int M>
CPU68_INLINE uint32_t read_ea(Cpu68& cpu, uint32_t reg, Pc& pc) {
  if constexpr (M == 0) return cpu.d[reg] & MASK<S>;
  else if constexpr (M == 1) return cpu.a[reg] & MASK<S>;
  else if constexpr (M == 7) return reg == 4 ? fetch_immediate<S>(pc) : bus_read<S>(cpu, get_ea7_by_register<S>(cpu, reg, pc));
  else return bus_read<S>(cpu, get_ea<S, M>(cpu, reg, pc));
}

// Read-modify-write operands: locate once (data register number for mode 0, else an
// address), then load and store. Mode 1 reaches get_ea and its error path.
template <int S, int M>
CPU68_INLINE uint32_t locate(Cpu68& cpu, uint32_t reg, Pc& pc) {
  if constexpr (M == 0) return reg;
  else return get_ea<S, M>(cpu, reg, pc);
}

template <int S, int M>
CPU68_INLINE uint32_t load(Cpu68& cpu, uint32_t where) {
  if constexpr (M == 0) return cpu.d[where] & MASK<S>;
  else return bus_read<S>(cpu, where);
}

// A byte or word result goes into the low end of Dn with a store of its own size
// where the host is little-endian (a byte or halfword store), which spares the
// masking of the old value.
template <int S>
CPU68_INLINE void set_d(Cpu68& cpu, uint32_t reg, uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if constexpr (S == W) {
    const uint16_t low = static_cast<uint16_t>(v);
    std::memcpy(__builtin_assume_aligned(&cpu.d[reg], alignof(uint32_t)), &low, sizeof low);
    return;
  } else if constexpr (S == B) {
    *reinterpret_cast<unsigned char*>(&cpu.d[reg]) = static_cast<unsigned char>(v);
    return;
  }
#endif
  cpu.d[reg] = (cpu.d[reg] & ~MASK<S>) | (v & MASK<S>);
}

template <int S, int M>
CPU68_INLINE void store(Cpu68& cpu, uint32_t where, uint32_t v) {
  if constexpr (M == 0) set_d<S>(cpu, where, v);
  else bus_write<S>(cpu, where, v);
}

// Flag engine on left-aligned operands: bit 31 is the sign bit at every size.
CPU68_INLINE uint32_t z_flag(uint32_t r) { return static_cast<uint32_t>(r == 0) << 2; }
CPU68_INLINE uint32_t nz_flags(uint32_t r) { return ((r >> 28) & SR_N) | z_flag(r); }

// Most flag-setting instructions are followed by another that sets the flags again
// before anything reads them, so the common ones only leave their left-aligned
// operands and result here; flags_sync() folds them into SR when SR is read.
// Every access to SR's low byte inside the core starts with flags_sync(), and the
// core leaves SR exact whenever it returns to its caller. X is kept apart, always
// current: an instruction that keeps X may follow one that set it while both are
// pending, and ADDX, ROXL, ABCD... read it.
enum PendingKind : uint32_t {
  FLAGS_EXACT,  // SR holds N Z V C
  FLAGS_NZ,     // N and Z from r, V and C clear
  FLAGS_ADD,    // r = a + b: N Z V C (b is r - a, so only a and r are kept)
  FLAGS_SUB,    // r = a - b: N Z V C (b is a - r)
  FLAGS_CMP,    // r = a - b: N Z V C (b is a - r)
  FLAGS_SHIFT,  // N Z from r, C = a, V = b
  FLAGS_EXTEND,  // ADDX, SUBX, NEGX: N from r, C V = a's bits 0-1, Z = b (SR_Z or 0) when r is 0
};

void flags_materialize(Cpu68& cpu);

// X = c (0 or 1).
CPU68_INLINE void set_x(Cpu68& cpu, uint32_t c) { cpu.pending.x = c; }

// After SR is written whole (or its X): X follows it.
CPU68_INLINE void sr_written(Cpu68& cpu) { cpu.pending.x = (cpu.sr >> 4) & 1; }

CPU68_INLINE void flags_sync(Cpu68& cpu) {
  if (cpu.pending.kind != FLAGS_EXACT) flags_materialize(cpu);
}

// For instructions that replace all of SR's low byte: what is pending no longer matters.
CPU68_INLINE void flags_drop(Cpu68& cpu) { cpu.pending.kind = FLAGS_EXACT; }

// N Z V C as they stand, pending or not, leaving the pending state as it is.
CPU68_INLINE uint32_t flags_nzvc(Cpu68& cpu) {
  const uint32_t a = cpu.pending.a, b = cpu.pending.b, r = cpu.pending.r;
  switch (cpu.pending.kind) {
    case FLAGS_NZ: return nz_flags(r);
    case FLAGS_ADD: {
      const uint32_t added = r - a;
      return static_cast<uint32_t>(r < a) | ((((a ^ r) & (added ^ r)) >> 31) << 1) | nz_flags(r);
    }
    case FLAGS_SUB:
    case FLAGS_CMP: {
      const uint32_t taken = a - r;
      return static_cast<uint32_t>(taken > a) | ((((a ^ taken) & (a ^ r)) >> 31) << 1) | nz_flags(r);
    }
    case FLAGS_SHIFT: return a | (b << 1) | nz_flags(r);
    case FLAGS_EXTEND: return a | ((r >> 28) & SR_N) | (r == 0 ? b : 0);
    default: return cpu.sr & SR_NZVC;
  }
}

CPU68_INLINE void set_nz(Cpu68& cpu, uint32_t r) {
  cpu.pending.kind = FLAGS_NZ;
  cpu.pending.r = r;
}

template <int S>
CPU68_INLINE void set_nz_sized(Cpu68& cpu, uint32_t v) {
  set_nz(cpu, v << SHIFT<S>);
}

CPU68_INLINE uint32_t x_bit(Cpu68& cpu) { return cpu.pending.x; }

// Z as it stands (SR_Z or 0), pending or not.
CPU68_INLINE uint32_t z_now(Cpu68& cpu) {
  const uint32_t r = cpu.pending.r;
  switch (cpu.pending.kind) {
    case FLAGS_EXACT: return cpu.sr & SR_Z;
    case FLAGS_EXTEND: return r == 0 ? cpu.pending.b : 0;
    default: return z_flag(r);
  }
}

// The extended forms can only clear Z: a result of 0 keeps the Z before them, so
// that a chain of them tests a multi-word value for zero.
CPU68_INLINE void extend_flags(Cpu68& cpu, uint32_t r, uint32_t carry, uint32_t v) {
  const uint32_t keep_z = z_now(cpu);
  set_x(cpu, carry);
  cpu.pending.kind = FLAGS_EXTEND;
  cpu.pending.a = carry | (v << 1);
  cpu.pending.b = keep_z;
  cpu.pending.r = r;
}

// Add: XForm (ADDX, carry-in c = 0 or the operand's lowest bit); both forms leave
// their flags pending.
template <bool XForm = false>
CPU68_INLINE uint32_t alu_add(Cpu68& cpu, uint32_t a, uint32_t b, uint32_t c) {
  if constexpr (!XForm) {
    const uint32_t r = a + b;
    set_x(cpu, r < a);
    cpu.pending.kind = FLAGS_ADD;
    cpu.pending.a = a;
    cpu.pending.r = r;
    return r;
  } else {
    const uint64_t wide = static_cast<uint64_t>(a) + b + c;
    const uint32_t r = static_cast<uint32_t>(wide);
    const uint32_t carry = static_cast<uint32_t>(wide >> 32);
    const uint32_t v = ((a ^ r) & (b ^ r)) >> 31;
    extend_flags(cpu, r, carry, v);
    return r;
  }
}

// Subtract a - b - c; SetX false for compares.
template <bool XForm = false, bool SetX = true>
CPU68_INLINE uint32_t alu_sub(Cpu68& cpu, uint32_t a, uint32_t b, uint32_t c) {
  if constexpr (!XForm) {
    const uint32_t r = a - b;
    if constexpr (SetX) set_x(cpu, b > a);
    cpu.pending.kind = SetX ? FLAGS_SUB : FLAGS_CMP;
    cpu.pending.a = a;
    cpu.pending.r = r;
    return r;
  } else {
    const uint64_t wide = static_cast<uint64_t>(a) - b - c;
    const uint32_t r = static_cast<uint32_t>(wide);
    const uint32_t borrow = static_cast<uint32_t>(wide >> 32) & 1;
    const uint32_t v = ((a ^ b) & (a ^ r)) >> 31;
    extend_flags(cpu, r, borrow, v);
    return r;
  }
}

CPU68_INLINE uint32_t alu_and(Cpu68& cpu, uint32_t a, uint32_t b) {
  uint32_t r = a & b;
  set_nz(cpu, r);
  return r;
}

CPU68_INLINE uint32_t alu_or(Cpu68& cpu, uint32_t a, uint32_t b) {
  uint32_t r = a | b;
  set_nz(cpu, r);
  return r;
}

CPU68_INLINE uint32_t alu_eor(Cpu68& cpu, uint32_t a, uint32_t b) {
  uint32_t r = a ^ b;
  set_nz(cpu, r);
  return r;
}

// NOT of a left-aligned operand of size S: the bits below the operand stay 0.
template <int S>
CPU68_INLINE uint32_t alu_not(Cpu68& cpu, uint32_t a) {
  return alu_eor(cpu, a, MASK<S> << SHIFT<S>);
}

// Slot of opcode bits 3-15: line, X (bits 9-11), op (bits 6-8), mode (bits 3-5).
constexpr int slot_of(int line, int x, int op, int mode) { return line << 9 | x << 6 | op << 3 | mode; }

// Adapters from the opcode word to a family's handler, compiled into one body.
// X from the opcode, or fixed when the slot's X is a compile-time register.
template <int FixedX>
CPU68_INLINE uint32_t x_field(uint32_t opcode) {
  return FixedX >= 0 ? static_cast<uint32_t>(FixedX) : (opcode >> 9) & 7;
}

template <class F, int FixedX = -1>
struct XYSlot {
  __attribute__((flatten)) static uint32_t run(CPU68_HANDLER_PARAMS(pc, opcode)) {
    CPU68_HANDLER_PC(pc);
    F::run(cpu, x_field<FixedX>(opcode), opcode & 7, pc);
    return pc;
  }
};

// Mode 7 slots: the register field picks the addressing form (abs.W, abs.L, d16(PC),
// d8(PC,Xi), immediate), so each of its values has its own body, reached by a table.
template <class F, int FixedX = -1>
struct XYSlotByRegister {
  template <int R>
  __attribute__((flatten)) static uint32_t body(CPU68_HANDLER_PARAMS(pc, opcode)) {
    CPU68_HANDLER_PC(pc);
    F::run(cpu, x_field<FixedX>(opcode), R, pc);
    return pc;
  }
  static constexpr Handler BODIES[8] = {&body<0>, &body<1>, &body<2>, &body<3>,
                                        &body<4>, &body<5>, &body<6>, &body<7>};
  static uint32_t run(CPU68_HANDLER_PARAMS(pc, opcode)) { return BODIES[opcode & 7](CPU68_HANDLER_ARGS(pc, opcode)); }
};

template <class F>
struct YSlot {
  __attribute__((flatten)) static uint32_t run(CPU68_HANDLER_PARAMS(pc, opcode)) {
    CPU68_HANDLER_PC(pc);
    F::run(cpu, opcode & 7, pc);
    return pc;
  }
};

template <class F>
struct YSlotByRegister {
  template <int R>
  __attribute__((flatten)) static uint32_t body(CPU68_HANDLER_PARAMS(pc, opcode)) {
    CPU68_HANDLER_PC(pc);
    F::run(cpu, R, pc);
    return pc;
  }
  static constexpr Handler BODIES[8] = {&body<0>, &body<1>, &body<2>, &body<3>,
                                        &body<4>, &body<5>, &body<6>, &body<7>};
  static uint32_t run(CPU68_HANDLER_PARAMS(pc, opcode)) { return BODIES[opcode & 7](CPU68_HANDLER_ARGS(pc, opcode)); }
};

// The slot adapter of a family's (op, mode), put into a slot: by register for mode 7.
template <class F, int M, int FixedX = -1>
inline void put_xy_slot(Handler& entry) {
  if constexpr (M == 7) {
    entry = &XYSlotByRegister<F, FixedX>::run;
    note_bodies(entry, XYSlotByRegister<F, FixedX>::BODIES);
  } else {
    entry = &XYSlot<F, FixedX>::run;
  }
}

template <class F, int X>
struct XConstSlot {
  __attribute__((flatten)) static uint32_t run(CPU68_HANDLER_PARAMS(pc, opcode)) {
    CPU68_HANDLER_PC(pc);
    F::template run<X>(cpu, opcode & 7, pc);
    return pc;
  }
};

template <Handler2 Fn, int M>
struct ModeSlot {
  template <int R>
  __attribute__((flatten)) static uint32_t body(CPU68_HANDLER_PARAMS(pc, opcode)) {
    CPU68_HANDLER_PC(pc);
    Fn(cpu, M, R, pc);
    return pc;
  }
  static constexpr Handler BODIES[8] = {&body<0>, &body<1>, &body<2>, &body<3>,
                                        &body<4>, &body<5>, &body<6>, &body<7>};
  // Mode 7 by register, as in XYSlotByRegister.
  __attribute__((flatten)) static uint32_t run(CPU68_HANDLER_PARAMS(pc, opcode)) {
    if constexpr (M == 7) {
      return BODIES[opcode & 7](CPU68_HANDLER_ARGS(pc, opcode));
    } else {
      CPU68_HANDLER_PC(pc);
      Fn(cpu, M, opcode & 7, pc);
      return pc;
    }
  }
};

// Line 0, bit 8 clear, X: Family<op, mode>::run (Y) for sizes B, W, L (op 0-2, or
// Ops ops) and every mode but An.
template <template <int, int> class Family, int Op, int M>
inline void put_immediate(Handler& entry) {
  if constexpr (M == 7) {
    entry = &YSlotByRegister<Family<Op, 7>>::run;
    note_bodies(entry, YSlotByRegister<Family<Op, 7>>::BODIES);
  } else {
    entry = &YSlot<Family<Op, M>>::run;
  }
}

template <template <int, int> class Family, int X, int Ops = 3, std::size_t... I>
inline void put_immediates(std::index_sequence<I...>) {
  ((((I / 8) < Ops && (I % 8) != 1)
        ? put_immediate<Family, I / 8, I % 8>(opcode_table[slot_of(0, X, 0, 0) + I])
        : (void)0),
   ...);
}

template <template <int, int> class Family, int X, int Ops = 3>
inline void install_immediate() {
  put_immediates<Family, X, Ops>(std::make_index_sequence<32>{});
}

// Line 4, bit 8 clear, size field Op, X: Fn (mode, Y) for every mode.
template <int Op, int X, Handler2 Fn, std::size_t... M>
inline void put_misc(std::index_sequence<M...>) {
  ((opcode_table[slot_of(4, X, Op, static_cast<int>(M))] = &ModeSlot<Fn, static_cast<int>(M)>::run), ...);
  note_bodies(opcode_table[slot_of(4, X, Op, 7)], ModeSlot<Fn, 7>::BODIES);
}

template <int Op, int X, Handler2 Fn>
inline void install_misc() {
  put_misc<Op, X, Fn>(std::make_index_sequence<8>{});
}

// Size field 0-2 of an opcode to bytes.
template <int Op>
constexpr int SIZE_OF = (Op & 3) == 0 ? 1 : (Op & 3) == 1 ? 2 : 4;

// Condition 0-15 (T, F, HI, LS, CC, CS, NE, EQ, VC, VS, PL, MI, GE, LT, GT, LE) on the flags NZVC.
constexpr bool condition_holds(uint32_t cc, uint32_t nzvc) {
  const bool c = nzvc & SR_C, v = nzvc & SR_V, z = nzvc & SR_Z, n = nzvc & SR_N;
  bool odd = false;
  switch ((cc >> 1) & 7) {
    case 0: odd = false; break;
    case 1: odd = c || z; break;
    case 2: odd = c; break;
    case 3: odd = z; break;
    case 4: odd = v; break;
    case 5: odd = n; break;
    case 6: odd = n != v; break;
    default: odd = z || n != v; break;
  }
  // An even condition is the negation of the odd one above it.
  return odd == ((cc & 1) != 0);
}

// Per condition, bit NZVC is set when the condition holds for those flags.
constexpr uint32_t condition_mask(uint32_t cc) {
  uint32_t m = 0;
  for (uint32_t f = 0; f < 16; ++f) m |= static_cast<uint32_t>(condition_holds(cc, f)) << f;
  return m;
}

template <std::size_t... I>
constexpr std::array<uint16_t, 16> condition_masks(std::index_sequence<I...>) {
  return {{static_cast<uint16_t>(condition_mask(I))...}};
}

constexpr std::array<uint16_t, 16> CONDITION_MASKS = condition_masks(std::make_index_sequence<16>{});

// The odd-numbered condition 2X + 1: F, LS, CS, EQ, VS, MI, LT, LE.
template <int X>
inline bool odd_condition(Cpu68& cpu) {
  flags_sync(cpu);
  return condition_holds(2 * X + 1, cpu.sr & SR_NZVC);
}

// Condition CC (0-15), known when compiled: EQ, NE, MI and PL read Z or N straight
// from a pending result, T and F need no flags.
template <uint32_t CC>
CPU68_INLINE bool test_condition_of(Cpu68& cpu) {
  if constexpr (CC == 0) {
    return true;
  } else if constexpr (CC == 1) {
    return false;
  } else if constexpr (CC == 6 || CC == 7 || CC == 10 || CC == 11) {
    bool set;
    if constexpr (CC == 6 || CC == 7) {
      set = z_now(cpu) != 0;
    } else {
      const bool exact = cpu.pending.kind == FLAGS_EXACT;
      set = exact ? (cpu.sr & SR_N) != 0 : (cpu.pending.r >> 31) != 0;
    }
    return set == (CC & 1);
  } else {
    return (CONDITION_MASKS[CC] >> flags_nzvc(cpu)) & 1;
  }
}

uint32_t illegal_handler(CPU68_HANDLER_PARAMS(pc, opcode));

// Fills the slots of line `line` for the ops set in OpMask and the modes set in
// ModeMask, for every X, with Family<op, mode>::run (X, Y).
template <template <int, int> class Family, unsigned OpMask, unsigned ModeMask, int I>
inline void put_slot(Handler* line) {
  if constexpr (((OpMask >> (I / 8)) & 1) && ((ModeMask >> (I % 8)) & 1))
    for (int x = 0; x < 8; ++x) put_xy_slot<Family<I / 8, I % 8>, I % 8>(line[x * 64 + I]);
}

template <template <int, int> class Family, unsigned OpMask, unsigned ModeMask, std::size_t... I>
inline void put_slots(Handler* line, std::index_sequence<I...>) {
  (put_slot<Family, OpMask, ModeMask, static_cast<int>(I)>(line), ...);
}

template <template <int, int> class Family, unsigned OpMask = 0xFF, unsigned ModeMask = 0xFF>
inline void install_line(int line) {
  put_slots<Family, OpMask, ModeMask>(opcode_table + slot_of(line, 0, 0, 0), std::make_index_sequence<64>{});
}

// Slot adapters for families compiled per X as well: Family<op, mode>::run<X> (Y)
// (conditions), or Family<op, mode>::run (X, Y) with X a constant (the register of
// a mode-7 destination, an immediate shift count).
template <template <int, int> class Family, int Op, int M, int X>
struct ConditionSlot {
  static void put(Handler& entry) { entry = &XConstSlot<Family<Op, M>, X>::run; }
};

template <template <int, int> class Family, int Op, int M, int X>
struct FixedXSlot {
  static void put(Handler& entry) { put_xy_slot<Family<Op, M>, M, X>(entry); }
};

// Like install_line, one slot per X, each from Adapter<Family, op, mode, X>.
template <template <template <int, int> class, int, int, int> class Adapter, template <int, int> class Family,
          unsigned OpMask, unsigned ModeMask, int X, std::size_t... I>
inline void put_per_x_slots(Handler* line, std::index_sequence<I...>) {
  ((((OpMask >> (I / 8)) & 1) && ((ModeMask >> (I % 8)) & 1)
        ? Adapter<Family, I / 8, I % 8, X>::put(line[X * 64 + I])
        : (void)0),
   ...);
}

template <template <template <int, int> class, int, int, int> class Adapter, template <int, int> class Family,
          unsigned OpMask, unsigned ModeMask, std::size_t... X>
inline void put_per_x_lines(Handler* line, std::index_sequence<X...>) {
  (put_per_x_slots<Adapter, Family, OpMask, ModeMask, static_cast<int>(X)>(line, std::make_index_sequence<64>{}),
   ...);
}

template <template <template <int, int> class, int, int, int> class Adapter, template <int, int> class Family,
          unsigned OpMask = 0xFF, unsigned ModeMask = 0xFF>
inline void install_line_per_x(int line) {
  put_per_x_lines<Adapter, Family, OpMask, ModeMask>(opcode_table + slot_of(line, 0, 0, 0),
                                                       std::make_index_sequence<8>{});
}

// Modes as bit masks for install_line.
constexpr unsigned MODES_NOT_AN = 0xFD;
constexpr unsigned MODE_DN = 0x01;
constexpr unsigned MODE_AN = 0x02;
constexpr unsigned MODES_MEMORY = 0xFC;

}  // namespace cpu68_internal

#pragma GCC visibility pop
