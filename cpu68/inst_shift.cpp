// Shifts and rotates (line 0xE, register and memory forms) and the bit
// instructions BTST, BCHG, BCLR, BSET (line 0, static and dynamic forms).
#include "cpu68/inst68.h"

namespace cpu68_internal {

namespace {

enum ShiftType { AS = 0, LS = 1, ROX = 2, RO = 3 };

// Shift of the S-byte value v by count c (0-63); returns the result, sets the flags.
template <int S, int Type, bool Left>
CPU68_INLINE uint32_t shift(Cpu68& cpu, uint32_t v, uint32_t c) {
  constexpr uint32_t Wd = 8 * S;
  constexpr uint64_t M = MASK<S>;
  // ASx/LSx by 1-63 leave their flags pending (X = C); the other forms keep X or
  // shift it in, so they work on the exact SR.
  if (!(Type == AS || Type == LS) || c == 0) flags_sync(cpu);
  const uint32_t x = (cpu.sr >> 4) & 1;  // used by ROX and count 0 only, where SR is exact
  uint32_t sr = cpu.sr & ~(SR_NZVC | (Type == RO ? 0 : SR_X));
  uint64_t r = v;
  uint32_t carry = 0, overflow = 0;
  if (c == 0) {
    carry = Type == ROX ? x : 0;
    sr |= cpu.sr & SR_X;
  } else if constexpr (Type == AS || Type == LS) {
    if constexpr (Left) {
      r = c > Wd ? 0 : (static_cast<uint64_t>(v) << c) & M;
      carry = c > Wd ? 0 : (v >> (Wd - c)) & 1;
      if constexpr (Type == AS) {
        if (c >= Wd) {
          overflow = v != 0;
        } else {
          uint64_t top = ((uint64_t{1} << (c + 1)) - 1) << (Wd - 1 - c);
          uint64_t bits = v & top;
          overflow = bits != 0 && bits != top;
        }
      }
    } else if constexpr (Type == AS) {
      int64_t sv = static_cast<int32_t>(sext<S>(v));
      uint32_t n = c > Wd ? Wd : c;
      r = static_cast<uint64_t>(sv >> (n == Wd ? Wd - 1 : n)) & M;
      if (n == Wd) r = (v >> (Wd - 1)) ? M : 0;
      carry = static_cast<uint32_t>((sv >> (n - 1)) & 1);
    } else {
      r = c >= Wd ? 0 : v >> c;
      carry = c > Wd ? 0 : (v >> (c - 1)) & 1;
    }
    const uint32_t res = static_cast<uint32_t>(r);
    set_x(cpu, carry);
    cpu.pending.kind = FLAGS_SHIFT;
    cpu.pending.a = carry;
    cpu.pending.b = overflow;
    cpu.pending.r = res << SHIFT<S>;
    return res;
  } else if constexpr (Type == RO) {
    uint32_t n = c % Wd;
    if (n) r = Left ? ((uint64_t{v} << n) | (v >> (Wd - n))) & M : ((v >> n) | (uint64_t{v} << (Wd - n))) & M;
    carry = Left ? r & 1 : (r >> (Wd - 1)) & 1;
  } else {
    uint32_t n = c % (Wd + 1);
    if (n == 0) {
      carry = x;
      sr |= cpu.sr & SR_X;
    } else {
      constexpr uint64_t RING = (uint64_t{1} << (Wd + 1)) - 1;
      uint64_t ring = (uint64_t{x} << Wd) | v;
      ring = Left ? ((ring << n) | (ring >> (Wd + 1 - n))) & RING : ((ring >> n) | (ring << (Wd + 1 - n))) & RING;
      r = ring & M;
      carry = static_cast<uint32_t>(ring >> Wd);
      sr |= carry ? SR_X : 0;
    }
  }
  uint32_t res = static_cast<uint32_t>(r);
  cpu.sr = sr | carry | (overflow << 1) | nz_flags(res << SHIFT<S>);
  sr_written(cpu);
  return res;
}

// Register shifts: op 0-2 right, 4-6 left; mode bits 3-4 type, bit 5 count in DX.
template <int Op, int M>
struct RegisterShift {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc&) {
    constexpr int S = SIZE_OF<Op>;
    const uint32_t v = cpu.d[y] & MASK<S>;
    if constexpr (M & 4) {
      set_d<S>(cpu, y, shift<S, M & 3, (Op >= 4)>(cpu, v, cpu.d[x] & 63));
    } else {
      // Immediate count 1-8 (X = 0 is 8); install_shift gives each X its own body.
      set_d<S>(cpu, y, shift<S, M & 3, (Op >= 4)>(cpu, v, x ? x : 8));
    }
  }
};

// Line 0xE, op 3 (right) and 7 (left): one-bit word shift in memory of type X AND 3
// (bit 11 is ignored).
template <int Op, int M>
struct MemoryShift {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) {
    const uint32_t a = get_ea<W, M>(cpu, y, pc);
    const uint32_t v = bus_read<W>(cpu, a);
    uint32_t r;
    switch (x & 3) {
      case AS: r = shift<W, AS, Op == 7>(cpu, v, 1); break;
      case LS: r = shift<W, LS, Op == 7>(cpu, v, 1); break;
      case ROX: r = shift<W, ROX, Op == 7>(cpu, v, 1); break;
      default: r = shift<W, RO, Op == 7>(cpu, v, 1); break;
    }
    bus_write<W>(cpu, a, r);
  }
};

enum BitOp { BTST = 0, BCHG = 1, BCLR = 2, BSET = 3 };

template <int Op>
inline uint32_t bit_apply(Cpu68& cpu, uint32_t v, uint32_t bit) {
  flags_sync(cpu);
  cpu.sr = (cpu.sr & ~SR_Z) | ((v & bit) ? 0 : SR_Z);
  if constexpr (Op == BCHG) return v ^ bit;
  else if constexpr (Op == BCLR) return v & ~bit;
  else return v | bit;
}

// Bit number b on Dy (b mod 32) or on a memory byte (b mod 8).
template <int Op, int M>
inline void bit_operation(Cpu68& cpu, uint32_t b, uint32_t y, Pc& pc) {
  if constexpr (M == 0) {
    uint32_t v = bit_apply<Op>(cpu, cpu.d[y], 1u << (b & 31));
    if constexpr (Op != BTST) cpu.d[y] = v;
  } else {
    uint32_t a = get_ea<B, M>(cpu, y, pc);
    uint32_t v = bit_apply<Op>(cpu, bus_read<B>(cpu, a), 1u << (b & 7));
    if constexpr (Op != BTST) bus_write<B>(cpu, a, v);
  }
}

// Dynamic form: line 0, op 4-7 (BTST, BCHG, BCLR, BSET), bit number in DX.
template <int Op, int M>
struct BitDynamic {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) { bit_operation<Op - 4, M>(cpu, cpu.d[x], y, pc); }
};

// Static form: line 0, X = 4, op 0-3, bit number in the following word.
template <int Op, int M>
struct BitStatic {
  static void run(Cpu68& cpu, uint32_t y, Pc& pc) {
    uint32_t b = fetch16(pc);
    bit_operation<Op, M>(cpu, b, y, pc);
  }
};

}  // namespace

void install_shift() {
  // Counts 1-8 in X (modes 0-3) get a body per count; counts in DX (modes 4-7) do not.
  install_line_per_x<FixedXSlot, RegisterShift, 0x77, 0x0F>(0xE);
  install_line<RegisterShift, 0x77, 0xF0>(0xE);
  install_line<MemoryShift, 0x88>(0xE);
  install_line<BitDynamic, 0xF0, MODES_NOT_AN>(0);
  install_immediate<BitStatic, 4, 4>();
}

}  // namespace cpu68_internal
