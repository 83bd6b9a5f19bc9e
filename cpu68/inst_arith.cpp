// Arithmetic: ADD, SUB, CMP and their A, I, Q and X forms, CMPM, NEG, NEGX, CLR,
// TST, MULU, MULS, DIVU, DIVS, CHK, ABCD, SBCD, NBCD.
#include "cpu68/inst68.h"

namespace cpu68_internal {

namespace {

// The two helpers take their operands in opposite orders: alu_sub wants the minuend first, alu_add
// the source first. Swapping dest and src would leave a sum intact but negate a difference.
template <bool Sub, bool XForm = false>
inline uint32_t add_or_sub(Cpu68& cpu, uint32_t dest, uint32_t src, uint32_t c) {
  if constexpr (Sub) return alu_sub<XForm>(cpu, dest, src, c);
  else return alu_add<XForm>(cpu, src, dest, c);
}

// dest op src at size S on left-aligned operands; the result is right-aligned.
template <int S, bool Sub, bool XForm = false>
inline uint32_t arith(Cpu68& cpu, uint32_t dest, uint32_t src) {
  // X is moved up to the lowest bit of the aligned operand, so it weighs one unit at size S.
  // Alignment puts the operand's sign in bit 31: byte 0x7F + 0x01 becomes 0x7F000000 + 0x01000000
  // = 0x80000000, and overflow shows as it would for a long.
  uint32_t c = XForm ? x_bit(cpu) << SHIFT<S> : 0;
  return add_or_sub<Sub, XForm>(cpu, dest << SHIFT<S>, src << SHIFT<S>, c) >> SHIFT<S>;
}

// Lines 9 (SUB) and 0xD (ADD): op 0-2 <ea>,Dx; 3 and 7 ADDA/SUBA; 4-6 Dx,<ea> or ADDX/SUBX.
template <bool Sub>
struct AddSub {
  template <int Op, int M>
  struct F {
    static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) {
      constexpr int S = SIZE_OF<Op>;
      if constexpr (Op == 3 || Op == 7) {
        // The word form is sign-extended, so 0xFFFF adds -1 to the whole address register. No alu_
        // helper is called here, which leaves the flags as they were.
        uint32_t v = Op == 3 ? sext16(read_ea<W, M>(cpu, y, pc)) : read_ea<L, M>(cpu, y, pc);
        // An is read after the operand, so with (An)+ on the same register the increment is
        // already in it.
        cpu.a[x] = Sub ? cpu.a[x] - v : cpu.a[x] + v;
      } else if constexpr (Op < 3) {
        uint32_t v = read_ea<S, M>(cpu, y, pc);
        set_d<S>(cpu, x, arith<S, Sub>(cpu, cpu.d[x] & MASK<S>, v));
      } else if constexpr (M == 0) {
        set_d<S>(cpu, x, arith<S, Sub, true>(cpu, cpu.d[x] & MASK<S>, cpu.d[y] & MASK<S>));
      } else if constexpr (M == 1) {
        // The source is decremented and read before the destination address is formed. If x equals
        // y, a long at A0 = 0x1008 takes its source from 0x1004 and its destination from 0x1000.
        uint32_t src = bus_read<S>(cpu, get_ea<S, 4>(cpu, y, pc));
        uint32_t a = get_ea<S, 4>(cpu, x, pc);
        bus_write<S>(cpu, a, arith<S, Sub, true>(cpu, bus_read<S>(cpu, a), src));
      } else {
        // The address is computed once and serves both the read and the write; a second get_ea
        // would step -(An) or (An)+ twice and fetch extension words again.
        uint32_t a = get_ea<S, M>(cpu, y, pc);
        bus_write<S>(cpu, a, arith<S, Sub>(cpu, bus_read<S>(cpu, a), cpu.d[x] & MASK<S>));
      }
    }
  };
};

template <int S>
inline void compare(Cpu68& cpu, uint32_t dest, uint32_t src) {
  // The difference is dropped and the flags are the whole result.
  alu_sub<false, false>(cpu, dest << SHIFT<S>, src << SHIFT<S>, 0);
}

// Line 0xB, op 0-3 and 7: CMP <ea>,Dx and CMPA; op 4-6 mode 1: CMPM (Ay)+,(Ax)+.
template <int Op, int M>
struct Cmp {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) {
    constexpr int S = SIZE_OF<Op>;
    if constexpr (Op == 3) {
      // CMPA.W still compares all 32 bits: the word 0x8000 equals An = 0xFFFF8000, not 0x00008000.
      compare<L>(cpu, cpu.a[x], sext16(read_ea<W, M>(cpu, y, pc)));
    } else if constexpr (Op == 7) {
      compare<L>(cpu, cpu.a[x], read_ea<L, M>(cpu, y, pc));
    } else if constexpr (Op < 3) {
      compare<S>(cpu, cpu.d[x] & MASK<S>, read_ea<S, M>(cpu, y, pc));
    } else {
      // The source is read and its register stepped first, so with x equal to y the two operands
      // are neighbouring elements.
      uint32_t src = bus_read<S>(cpu, get_ea<S, 3>(cpu, y, pc));
      compare<S>(cpu, bus_read<S>(cpu, get_ea<S, 3>(cpu, x, pc)), src);
    }
  }
};

// Line 5: ADDQ (op 0-2) and SUBQ (op 4-6), q = X or 8; on An over 32 bits without flags.
template <int Op, int M>
struct Quick {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) {
    constexpr int S = SIZE_OF<Op>;
    constexpr bool Sub = Op >= 4;
    uint32_t q = x ? x : 8;
    if constexpr (M == 1) {
      cpu.a[y] = Sub ? cpu.a[y] - q : cpu.a[y] + q;
    } else {
      // locate resolves the operand once, with its side effects on An and pc; load and store then
      // share w.
      uint32_t w = locate<S, M>(cpu, y, pc);
      store<S, M>(cpu, w, arith<S, Sub>(cpu, load<S, M>(cpu, w), q));
    }
  }
};

// ADDI, SUBI: immediate first, then the destination.
template <bool Sub>
struct ArithImmediate {
  template <int Op, int M>
  struct F {
    static void run(Cpu68& cpu, uint32_t y, Pc& pc) {
      constexpr int S = SIZE_OF<Op>;
      // The immediate precedes the destination's extension words in the instruction stream, and
      // both fetches advance pc, so this order cannot be swapped.
      uint32_t imm = fetch_immediate<S>(pc);
      uint32_t w = locate<S, M>(cpu, y, pc);
      store<S, M>(cpu, w, arith<S, Sub>(cpu, load<S, M>(cpu, w), imm));
    }
  };
};

template <int Op, int M>
struct CmpImmediate {
  static void run(Cpu68& cpu, uint32_t y, Pc& pc) {
    constexpr int S = SIZE_OF<Op>;
    uint32_t imm = fetch_immediate<S>(pc);
    compare<S>(cpu, load<S, M>(cpu, locate<S, M>(cpu, y, pc)), imm);
  }
};

// NEG, NEGX, CLR and TST through the miscellaneous table; mode 1 acts on Dy.
template <int S>
void neg(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  // by_mode turns the run-time mode into a compile-time constant carried by the type of m, which
  // is what lets M be a template argument.
  by_mode(mode, [&cpu, y, &pc](auto m) {
    constexpr int M = decltype(m)::value == 1 ? 0 : decltype(m)::value;
    uint32_t w = locate<S, M>(cpu, y, pc);
    // Negation is 0 - operand, so the flags are those of a subtraction: byte 0x80 stays 0x80 with
    // V set.
    store<S, M>(cpu, w, arith<S, true>(cpu, 0, load<S, M>(cpu, w)));
  });
}

template <int S>
void negx(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  by_mode(mode, [&cpu, y, &pc](auto m) {
    constexpr int M = decltype(m)::value == 1 ? 0 : decltype(m)::value;
    uint32_t w = locate<S, M>(cpu, y, pc);
    // X is subtracted as well: a zero byte with X = 1 gives 0xFF and a borrow, which carries a
    // negation through a multi-word value.
    store<S, M>(cpu, w, arith<S, true, true>(cpu, 0, load<S, M>(cpu, w)));
  });
}

template <int S>
void clr(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  by_mode(mode, [&cpu, y, &pc](auto m) {
    constexpr int M = decltype(m)::value == 1 ? 0 : decltype(m)::value;
    store<S, M>(cpu, locate<S, M>(cpu, y, pc), 0);
    set_nz(cpu, 0);
  });
}

template <int S>
void tst(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  by_mode(mode, [&cpu, y, &pc](auto m) {
    constexpr int M = decltype(m)::value == 1 ? 0 : decltype(m)::value;
    set_nz_sized<S>(cpu, load<S, M>(cpu, locate<S, M>(cpu, y, pc)));
  });
}

// Line 0xC op 3 and 7: 16 x 16 -> 32-bit products.
template <int Op, int M>
struct Mul {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) {
    uint32_t src = read_ea<W, M>(cpu, y, pc);
    uint32_t p;
    if constexpr (Op == 3) {
      // The largest product, 0xFFFF * 0xFFFF = 0xFFFE0001, still fits in 32 bits.
      p = src * (cpu.d[x] & 0xFFFF);
    } else {
      // Both words are sign-extended first: 0xFFFF times 2 gives 0xFFFFFFFE here, against 0x1FFFE
      // in the unsigned form.
      p = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(src)) *
                                static_cast<int32_t>(static_cast<int16_t>(cpu.d[x])));
    }
    cpu.d[x] = p;
    set_nz(cpu, p);
  }
};

// Line 8 op 3 (DIVU) and 7 (DIVS): 32 / 16 -> remainder:quotient, Dx kept on overflow.
template <int Op, int M>
struct Div {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) {
    uint32_t src = read_ea<W, M>(cpu, y, pc);
    // This must precede the host division. Dx and the flags are still untouched, and pc is already
    // past the operand's extension words.
    if (src == 0) {
      take_exception(cpu, 0x14, pc);
      return;
    }
    // The flags must be in cpu.sr before it is read, because X and the upper byte are carried over
    // from it.
    flags_sync(cpu);
    uint32_t flags = cpu.sr & ~SR_NZVC;
    if constexpr (Op == 3) {
      uint32_t n = cpu.d[x];
      uint32_t q = n / src, r = n % src;
      if (q > 0xFFFF) {
        // Bit 31 of the oversized quotient is moved down to N: 0x80000000 / 1 sets N and V,
        // 0x10000 / 1 sets V alone.
        flags |= SR_V | (q >> 28 & SR_N);
      } else {
        flags |= nz_flags(q << 16);
        cpu.d[x] = (r << 16) | q;
      }
    } else {
      // In 64 bits, 0x80000000 / -1 yields 2147483648 and goes to the overflow branch; a 32-bit
      // division would be undefined. The remainder takes the dividend's sign: -7 / 2 stores
      // 0xFFFFFFFD, remainder -1 and quotient -3.
      int64_t n = static_cast<int32_t>(cpu.d[x]);
      int64_t d = static_cast<int16_t>(src);
      int64_t q = n / d, r = n % d;
      if (q < -32768 || q > 32767) {
        flags |= SR_V | SR_Z | (static_cast<uint32_t>(q) >> 28 & SR_N);
      } else {
        flags |= nz_flags(static_cast<uint32_t>(q) << 16);
        cpu.d[x] = (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(q) & 0xFFFF);
      }
    }
    cpu.sr = flags;
  }
};

// Line 4 op 6: trap through 0x18 when Dx.w < 0 (N = 1) or Dx.w > source (N = 0).
template <int Op, int M>
struct Chk {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) {
    flags_sync(cpu);
    int32_t bound = static_cast<int16_t>(read_ea<W, M>(cpu, y, pc));
    int32_t v = static_cast<int16_t>(cpu.d[x]);
    // The sign is tested first, so a negative Dx.w traps with N = 1 even when it also exceeds a
    // negative bound. N is set before the exception so that the stacked SR holds it.
    if (v < 0) {
      cpu.sr |= SR_N;
      take_exception(cpu, 0x18, pc);
    } else if (v > bound) {
      cpu.sr &= ~SR_N;
      take_exception(cpu, 0x18, pc);
    }
  }
};

// Packed-decimal add and subtract with X, as the 68000 computes them, including
// its V flag and N from the corrected result; Z is the multi-precision Z.
uint32_t bcd_add(Cpu68& cpu, uint32_t dst, uint32_t src) {
  flags_sync(cpu);
  uint32_t ss = dst + src + x_bit(cpu);
  // Bits 3 and 7 mark the digits whose binary addition carried out.
  uint32_t bc = ((dst & src) | (~ss & dst) | (~ss & src)) & 0x88;
  // Adding 6 to a digit above 9 carries into the next one; those carries, at bits 4 and 8, are
  // moved down to bits 3 and 7.
  uint32_t dc = (((ss + 0x66) ^ ss) & 0x110) >> 1;
  // Each marked digit turns 8 into 8 - 2 = 6, its correction. For 0x19 + 0x28, ss is 0x41, the low
  // digit carried, and adding 6 gives 0x47.
  uint32_t corf = (bc | dc) - ((bc | dc) >> 2);
  uint32_t rr = (ss + corf) & 0xFF;
  // Decimal carry comes from the binary carry or from the correction clearing bit 7: 0x58 + 0x46
  // gives 0x9E, then 0x04 with carry.
  uint32_t c = ((bc | (ss & ~rr)) >> 7) & 1;
  uint32_t v = ((~ss & rr) >> 7) & 1;
  // A zero result keeps the old Z, so after a chain of bytes Z tells whether the whole number was
  // zero, provided it was set beforehand.
  uint32_t z = rr ? 0 : (cpu.sr & SR_Z);
  cpu.sr = (cpu.sr & ~0x1Fu) | (c ? SR_X | SR_C : 0) | (v << 1) | z | ((rr >> 4) & SR_N);
  sr_written(cpu);
  return rr;
}

uint32_t bcd_sub(Cpu68& cpu, uint32_t dst, uint32_t src) {
  flags_sync(cpu);
  uint32_t dd = (dst - src - x_bit(cpu)) & 0x1FF;
  // Bits 3 and 7 mark digits that borrowed, the ones to correct by 6: 0x42 - 0x17 gives 0x2B, then
  // 0x25.
  uint32_t bc = ((~dst & src) | (dd & ~dst) | (dd & src)) & 0x88;
  uint32_t corf = bc - (bc >> 2);
  uint32_t rr = (dd - corf) & 0xFF;
  uint32_t c = ((bc | (~dd & rr)) >> 7) & 1;
  uint32_t v = ((dd & ~rr) >> 7) & 1;
  uint32_t z = rr ? 0 : (cpu.sr & SR_Z);
  cpu.sr = (cpu.sr & ~0x1Fu) | (c ? SR_X | SR_C : 0) | (v << 1) | z | ((rr >> 4) & SR_N);
  sr_written(cpu);
  return rr;
}

// ABCD (line 0xC) and SBCD (line 8), op 4: mode 0 Dy,Dx; mode 1 -(Ay),-(Ax).
template <bool Sub>
struct Bcd {
  template <int Op, int M>
  struct F {
    static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) {
      if constexpr (M == 0) {
        uint32_t dst = cpu.d[x] & 0xFF, src = cpu.d[y] & 0xFF;
        set_d<B>(cpu, x, Sub ? bcd_sub(cpu, dst, src) : bcd_add(cpu, dst, src));
      } else {
        // As in ADDX and SUBX, the source steps first. Predecrement walks from the least
        // significant byte at the highest address, with X linking the bytes.
        uint32_t src = bus_read<B>(cpu, get_ea<B, 4>(cpu, y, pc));
        uint32_t a = get_ea<B, 4>(cpu, x, pc);
        uint32_t dst = bus_read<B>(cpu, a);
        bus_write<B>(cpu, a, Sub ? bcd_sub(cpu, dst, src) : bcd_add(cpu, dst, src));
      }
    }
  };
};

void nbcd(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  by_mode(mode, [&cpu, y, &pc](auto m) {
    constexpr int M = decltype(m)::value;
    uint32_t w = locate<B, M>(cpu, y, pc);
    // With X clear, 0x01 becomes 0x99 with X and C set, the ten's complement.
    store<B, M>(cpu, w, bcd_sub(cpu, 0, load<B, M>(cpu, w)));
  });
}

}  // namespace

void install_arith() {
  install_line<AddSub<true>::F>(9);
  install_line<AddSub<false>::F>(0xD);
  // Bit n of the mask selects op n: 0x8F is ops 0-3 and 7, and 0x70 below is ops 4-6.
  install_line<Cmp, 0x8F>(0xB);
  install_line<Cmp, 0x70, MODE_AN>(0xB);
  install_line<Quick, 0x77, MODES_NOT_AN>(5);
  // Mask 0x66 omits ops 0 and 4, so the byte forms are not installed for An.
  install_line<Quick, 0x66, MODE_AN>(5);
  install_immediate<ArithImmediate<true>::F, 2>();
  install_immediate<ArithImmediate<false>::F, 3>();
  install_immediate<CmpImmediate, 6>();
  install_line<Mul, 0x88>(0xC);
  install_line<Div, 0x88>(8);
  install_line<Chk, 0x40, MODES_NOT_AN>(4);
  install_line<Bcd<false>::F, 0x10, MODE_DN | MODE_AN>(0xC);
  install_line<Bcd<true>::F, 0x10, MODE_DN | MODE_AN>(8);
  // The first argument is the size field, matching B, W and L; the second is the X field of the
  // opcode.
  install_misc<0, 0, negx<B>>();
  install_misc<1, 0, negx<W>>();
  install_misc<2, 0, negx<L>>();
  install_misc<0, 1, clr<B>>();
  install_misc<1, 1, clr<W>>();
  install_misc<2, 1, clr<L>>();
  install_misc<0, 2, neg<B>>();
  install_misc<1, 2, neg<W>>();
  install_misc<2, 2, neg<L>>();
  install_misc<0, 5, tst<B>>();
  install_misc<1, 5, tst<W>>();
  install_misc<2, 5, tst<L>>();
  install_misc<0, 4, nbcd>();
}

}  // namespace cpu68_internal
