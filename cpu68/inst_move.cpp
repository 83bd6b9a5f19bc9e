// Data movement: MOVE, MOVEA, MOVEQ, MOVEP, MOVEM, LEA, PEA, EXG, SWAP, EXT.
#include "cpu68/inst68.h"

namespace cpu68_internal {

namespace {

// Lines 1-3: op = destination mode, X = destination register; op 1 is MOVEA.
template <int S>
struct Move {
  template <int Op, int M>
  struct F {
    static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) {
      uint32_t v = read_ea<S, M>(cpu, y, pc);
      if constexpr (Op == 1) {
        cpu.a[x] = sext<S>(v);
      } else {
        set_nz_sized<S>(cpu, v);
        store<S, Op>(cpu, locate<S, Op>(cpu, x, pc), v);
      }
    }
  };
};

// Line 7: the data byte is opcode bits 0-7; bit 8 is ignored.
template <int Op, int M>
struct Moveq {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc&) {
    uint32_t v = sext8(static_cast<uint32_t>(((Op & 3) << 6) | (M << 3)) | y);
    cpu.d[x] = v;
    set_nz(cpu, v);
  }
};

// Line 0, op 4-7, mode 1: alternate bytes between memory and Dx, high byte first.
template <int Op, int M>
struct Movep {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) {
    uint32_t base = cpu.a[y];
    uint32_t a = base + fetch16(pc);
    constexpr int N = (Op & 1) ? 4 : 2;
    if constexpr (Op < 6) {
      uint32_t v = 0;
      for (int i = 0; i < N; ++i) v = (v << 8) | bus_read<B>(cpu, a + 2 * i);
      if constexpr (N == 4) cpu.d[x] = v;
      else set_d<W>(cpu, x, v);
    } else {
      uint32_t v = cpu.d[x];
      // The usual target is a chip (the YM-2149's select and data registers): when
      // every byte falls in one I/O page, its write operation is looked up once.
      const uint32_t last = a + 2 * (N - 1);
      if ((a & last & IO_BIT) && ((a ^ last) & 0xFFFFFF00u) == 0) {
        IoPlugin* const chip = cpu.io_pages[(a >> 8) & 0xFF];
        const IoWriteFn write = chip->write_byte;
        for (int i = N - 1; i >= 0; --i) write(chip, a + 2 * (N - 1 - i), (v >> (8 * i)) & 0xFF, cpu.cycle);
        return;
      }
      for (int i = N - 1; i >= 0; --i) bus_write<B>(cpu, a + 2 * (N - 1 - i), v >> (8 * i));
    }
  }
};

// The registers of one nibble of the list, N (a constant) naming them: their moves
// are laid out in line.
template <std::size_t Base, unsigned N, class F, std::size_t... I>
CPU68_INLINE void each_register_of(F& f, std::index_sequence<I...>) {
  (((N >> I) & 1 ? f(static_cast<uint32_t>(Base + I)) : (void)0), ...);
}

// Bits Base to Base + 3 of m: a jump on their value to the moves of exactly the
// registers they name, where testing the four bits in turn costs a test and a
// branch per register, in the list or not.
#define CPU68_NIBBLE(n) \
  case n: each_register_of<Base, n>(f, std::make_index_sequence<4>{}); break;
template <std::size_t Base, class F>
CPU68_INLINE void each_register_nibble(uint32_t m, F& f) {
  switch ((m >> Base) & 15) {
    CPU68_NIBBLE(1) CPU68_NIBBLE(2) CPU68_NIBBLE(3) CPU68_NIBBLE(4) CPU68_NIBBLE(5)
    CPU68_NIBBLE(6) CPU68_NIBBLE(7) CPU68_NIBBLE(8) CPU68_NIBBLE(9) CPU68_NIBBLE(10)
    CPU68_NIBBLE(11) CPU68_NIBBLE(12) CPU68_NIBBLE(13) CPU68_NIBBLE(14) CPU68_NIBBLE(15)
    default: break;
  }
}
#undef CPU68_NIBBLE

// Calls f(i) for each set bit i of an 8-bit register mask, lowest first. Without a
// count-leading-zeros instruction (ARMv4T) a bit count is a library call: each
// nibble jumps to its own moves instead.
template <class F>
CPU68_INLINE void each_register(uint32_t m, F f) {
#if defined(__arm__) && !defined(__ARM_FEATURE_CLZ)
  each_register_nibble<0>(m, f);
  each_register_nibble<4>(m, f);
#else
  for (; m; m &= m - 1) f(static_cast<uint32_t>(__builtin_ctz(m)));
#endif
}

// The largest MOVEM block: 16 longs.
constexpr uint32_t MOVEM_WINDOW = 64;

// Whether the MOVEM_WINDOW bytes from lo are plain RAM without a wrap (every block
// a MOVEM can move from there is then). A MOVEM whose window passes goes straight
// to the RAM image, whatever its list; the others go through the bus register by
// register. A window that does not wrap stays on one side of bit 23.
CPU68_INLINE bool ram_window(uint32_t lo) {
  return !(lo & IO_BIT) && ram_offset_at_most(lo, CPU68_MEMORY_SIZE - MOVEM_WINDOW);
}

// Registers in each byte of a list (no bit-count instruction on ARMv4T).
constexpr std::array<uint8_t, 256> LIST_COUNTS = [] {
  std::array<uint8_t, 256> counts{};
  for (int m = 1; m < 256; ++m) counts[m] = static_cast<uint8_t>(counts[m >> 1] + (m & 1));
  return counts;
}();

// Bytes a list moves at size S.
template <int S>
CPU68_INLINE uint32_t movem_bytes(uint32_t low, uint32_t high) {
  return (uint32_t{LIST_COUNTS[low]} + LIST_COUNTS[high]) * S;
}

// The window test, else the block's own bytes from lo: a stack near the top of RAM
// (where a tune's starts) fails the window but not its block.
template <int S>
CPU68_INLINE bool ram_block(uint32_t lo, uint32_t low, uint32_t high) {
  if (ram_window(lo)) return true;
  const uint32_t bytes = movem_bytes<S>(low, high);
  return !(lo & IO_BIT) && bytes != 0 && ram_offset_at_most(lo, CPU68_MEMORY_SIZE - bytes);
}

// A long or word stored big-endian in the S bytes below p, p moved down to them.
// In ARM code each byte store of a long writes the pointer back (the compiler
// would keep a separate subtraction per register).
template <int S>
CPU68_INLINE void ram_push(uint8_t*& p, uint32_t v) {
#if defined(__arm__) && !defined(__thumb__)
  if constexpr (S == L) {
    struct Long {
      uint8_t bytes[4];
    };
    uint32_t t;
    asm("strb %[v], [%[p], #-1]!\n\t"
        "mov %[t], %[v], lsr #8\n\t"
        "strb %[t], [%[p], #-1]!\n\t"
        "mov %[t], %[v], lsr #16\n\t"
        "strb %[t], [%[p], #-1]!\n\t"
        "mov %[t], %[v], lsr #24\n\t"
        "strb %[t], [%[p], #-1]!"
        : [p] "+r"(p), [t] "=&r"(t), "=m"(*reinterpret_cast<Long*>(p - 4))
        : [v] "r"(v));
    return;
  }
#endif
  *--p = static_cast<uint8_t>(v);
  *--p = static_cast<uint8_t>(v >> 8);
  if constexpr (S == L) {
    *--p = static_cast<uint8_t>(v >> 16);
    *--p = static_cast<uint8_t>(v >> 24);
  }
}

// A big-endian long or word at p, p moved past it. In ARM code each byte load of
// a long moves the pointer on (one addition less per register).
template <int S>
CPU68_INLINE uint32_t ram_pop(const uint8_t*& p) {
#if defined(__arm__) && !defined(__thumb__)
  if constexpr (S == L) {
    struct Long {
      uint8_t bytes[4];
    };
    uint32_t v, t;
    asm("ldrb %[v], [%[p]], #1\n\t"
        "ldrb %[t], [%[p]], #1\n\t"
        "orr %[v], %[t], %[v], lsl #8\n\t"
        "ldrb %[t], [%[p]], #1\n\t"
        "orr %[v], %[t], %[v], lsl #8\n\t"
        "ldrb %[t], [%[p]], #1\n\t"
        "orr %[v], %[t], %[v], lsl #8"
        : [v] "=&r"(v), [t] "=&r"(t), [p] "+r"(p)
        : "m"(*reinterpret_cast<const Long*>(p)));
    return v;
  }
#endif
  const uint32_t v = ram_read<S>(p);
  p += S;
  return v;
}

// The register list: the extension word's two bytes, read apart (the low byte is
// the first half of the list, the high byte the second).
struct MovemList {
  uint32_t low, high;
};

CPU68_INLINE MovemList movem_list(Pc& pc) {
  const uint8_t* p = pc.at;
  pc += 2;
  return {p[1], p[0]};
}

// Registers to memory. With -(An) the mask runs from A7 (bit 0) down to D0 (bit 15),
// and An is written back once, so a stored An is its value before the instruction.
template <int S>
void movem_to_memory(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  const MovemList list = movem_list(pc);
  if (mode == 4) {
    uint32_t a = cpu.a[y];
    if (ram_window(a - MOVEM_WINDOW)) {
      uint8_t* const end = ram_at(cpu.memory, a - MOVEM_WINDOW) + MOVEM_WINDOW;  // A at the top of RAM: its end
      uint8_t* p = end;
      each_register(list.low, [&cpu, &p](uint32_t i) { ram_push<S>(p, cpu.a[7 - i]); });
      each_register(list.high, [&cpu, &p](uint32_t i) { ram_push<S>(p, cpu.d[7 - i]); });
      cpu.a[y] = a - static_cast<uint32_t>(end - p);
      return;
    }
    each_register(list.low, [&cpu, &a](uint32_t i) { bus_write<S>(cpu, a -= S, cpu.a[7 - i]); });
    each_register(list.high, [&cpu, &a](uint32_t i) { bus_write<S>(cpu, a -= S, cpu.d[7 - i]); });
    cpu.a[y] = a;
    return;
  }
  uint32_t a = get_ea_by_mode<S>(cpu, mode, y, pc);
  if (ram_block<S>(a, list.low, list.high)) {
    uint8_t* p = ram_at(cpu.memory, a);
    each_register(list.low, [&cpu, &p](uint32_t i) { ram_write<S>(p, cpu.d[i]), p += S; });
    each_register(list.high, [&cpu, &p](uint32_t i) { ram_write<S>(p, cpu.a[i]), p += S; });
    return;
  }
  each_register(list.low, [&cpu, &a](uint32_t i) { bus_write<S>(cpu, a, cpu.d[i]), a += S; });
  each_register(list.high, [&cpu, &a](uint32_t i) { bus_write<S>(cpu, a, cpu.a[i]), a += S; });
}

// Memory to registers, D0 first; words are sign-extended into all 32 bits. With
// (An)+ the final address replaces An, even when An was in the list, so An is
// only read there.
template <int S>
void movem_to_registers(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  const MovemList list = movem_list(pc);
  uint32_t a = mode == 3 ? cpu.a[y] : get_ea_by_mode<S>(cpu, mode, y, pc);
  if (ram_block<S>(a, list.low, list.high)) {
    const uint8_t* const start = ram_at(cpu.memory, a);
    const uint8_t* p = start;
    each_register(list.low, [&cpu, &p](uint32_t i) { cpu.d[i] = sext<S>(ram_pop<S>(p)); });
    each_register(list.high, [&cpu, &p](uint32_t i) { cpu.a[i] = sext<S>(ram_pop<S>(p)); });
    a += static_cast<uint32_t>(p - start);
  } else {
    each_register(list.low, [&cpu, &a](uint32_t i) { cpu.d[i] = sext<S>(bus_read<S>(cpu, a)), a += S; });
    each_register(list.high, [&cpu, &a](uint32_t i) { cpu.a[i] = sext<S>(bus_read<S>(cpu, a)), a += S; });
  }
  if (mode == 3) cpu.a[y] = a;
}

void ext_w(Cpu68& cpu, uint32_t y) {
  uint32_t v = sext8(cpu.d[y]) & 0xFFFF;
  set_d<W>(cpu, y, v);
  set_nz_sized<W>(cpu, v);
}

void ext_l(Cpu68& cpu, uint32_t y) {
  cpu.d[y] = sext16(cpu.d[y]);
  set_nz(cpu, cpu.d[y]);
}

// Mode 0 of the MOVEM register-to-memory slots is EXT.
template <int S>
void ext_or_movem(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  if (mode == 0) {
    if constexpr (S == W) ext_w(cpu, y);
    else ext_l(cpu, y);
  } else {
    movem_to_memory<S>(cpu, mode, y, pc);
  }
}

// Mode 0 of the PEA slot is SWAP.
void swap_or_pea(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  if (mode == 0) {
    uint32_t v = cpu.d[y];
    v = (v << 16) | (v >> 16);
    cpu.d[y] = v;
    set_nz(cpu, v);
  } else {
    push32(cpu, get_ea_by_mode<L>(cpu, mode, y, pc));
  }
}

template <int Op, int M>
struct Lea {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) { cpu.a[x] = get_ea<L, M>(cpu, y, pc); }
};

// Line 0xC exchanges: op 5 mode 0 Dx,Dy; op 5 and op 1 mode 1 Ax,Ay; op 6 and op 2 mode 1 Dx,Ay.
template <int Op, int M>
struct Exg {
  static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc&) {
    uint32_t* rx = (Op == 5 && M == 1) || Op == 1 ? &cpu.a[x] : &cpu.d[x];
    uint32_t* ry = M == 1 ? &cpu.a[y] : &cpu.d[y];
    uint32_t t = *rx;
    *rx = *ry;
    *ry = t;
  }
};

}  // namespace

void install_move() {
  // Line 1, op 1 (byte MOVEA) is executed: An = source byte sign-extended.
  install_line<Move<B>::F, 0x7F>(1);
  install_line<Move<L>::F, 0x7F>(2);
  install_line<Move<W>::F, 0x7F>(3);
  // Op 7 is a mode-7 destination, its register in X.
  install_line_per_x<FixedXSlot, Move<B>::F, 0x80>(1);
  install_line_per_x<FixedXSlot, Move<L>::F, 0x80>(2);
  install_line_per_x<FixedXSlot, Move<W>::F, 0x80>(3);
  install_line<Moveq>(7);
  install_line<Movep, 0xF0, MODE_AN>(0);
  install_line<Lea, 0x80, 0xE4>(4);
  install_line<Exg, 0x66, MODE_AN>(0xC);
  install_line<Exg, 0x20, MODE_DN>(0xC);
  install_misc<1, 4, swap_or_pea>();
  install_misc<2, 4, ext_or_movem<W>>();
  install_misc<3, 4, ext_or_movem<L>>();
  install_misc<2, 6, movem_to_registers<W>>();
  install_misc<3, 6, movem_to_registers<L>>();
}

}  // namespace cpu68_internal
