// Control flow and system: Bcc/BRA/BSR, DBcc, Scc, JMP, JSR, RTS, RTE, RTR, TRAP,
// TRAPV, LINK, UNLK, MOVE USP, MOVE to/from SR and CCR, STOP, RESET, NOP, line A/F.
#include "cpu68/inst68.h"

namespace cpu68_internal {

namespace {

// Line 6: condition 2X + bit 8 (1 is BSR); the handler holds displacement bits 3-7,
// Y gives bits 0-2.
template <int Op, int M>
struct Branch {
  template <int X>
  static void run(uint32_t y) {
    constexpr uint32_t HIGH = ((Op & 3) << 6) | (M << 3);
    constexpr uint32_t cc = X * 2 + (Op >> 2);
    const uint32_t d8 = HIGH | y;
    uint32_t target;
    if (d8 == 0) {
      uint32_t base = cpu68.pc;
      target = base + fetch16();
    } else {
      target = cpu68.pc + sext8(d8);
    }
    if constexpr (cc == 1) {
      push32(cpu68.pc);
      cpu68.pc = target;
    } else if (test_condition_of<cc>()) {
      cpu68.pc = target;
    }
  }
};

// Line 5, op 3 and 7: Scc <ea>, or DBcc Dy,d16 for mode 1; condition 2X or 2X + 1.
template <int Op, int M>
struct SccDbcc {
  template <int X>
  static void run(uint32_t y) {
    constexpr uint32_t cc = X * 2 + (Op == 7);
    if constexpr (M == 1) {
      if (test_condition_of<cc>()) {
        cpu68.pc += 2;
        return;
      }
      uint32_t count = (cpu68.d[y] - 1) & 0xFFFF;
      cpu68.d[y] = (cpu68.d[y] & 0xFFFF0000u) | count;
      if (count == 0xFFFF) {
        cpu68.pc += 2;
      } else {
        uint32_t base = cpu68.pc;
        cpu68.pc = base + fetch16();
      }
    } else {
      uint32_t v = test_condition_of<cc>() ? 0xFF : 0;
      store<B, M>(locate<B, M>(y), v);
    }
  }
};

void jsr(uint32_t mode, uint32_t y) {
  uint32_t target = get_ea_by_mode<L>(mode, y);
  push32(cpu68.pc);
  cpu68.pc = target;
}

void jmp(uint32_t mode, uint32_t y) { cpu68.pc = get_ea_by_mode<L>(mode, y); }

void move_from_sr(uint32_t mode, uint32_t y) {
  flags_sync();
  by_mode(mode, [y](auto m) {
    constexpr int M = decltype(m)::value;
    store<W, M>(locate<W, M>(y), cpu68.sr);
  });
}

template <bool WholeSr>
void move_to_sr(uint32_t mode, uint32_t y) {
  flags_drop();
  by_mode(mode, [y](auto m) {
    uint32_t v = read_ea<W, decltype(m)::value>(y);
    cpu68.sr = WholeSr ? v : (cpu68.sr & 0xFF00) | (v & 0xFF);
    sr_written();
  });
}

void trap_low(uint32_t y) { cpu68_exception(0x80 + 4 * y); }
void trap_high(uint32_t y) { cpu68_exception(0x80 + 4 * (y + 8)); }

void link(uint32_t y) {
  push32(cpu68.a[y]);
  cpu68.a[y] = cpu68.a[7];
  cpu68.a[7] += fetch16();
}

void unlk(uint32_t y) {
  cpu68.a[7] = cpu68.a[y];
  cpu68.a[y] = pop32();
}

void move_to_usp(uint32_t y) { cpu68.usp = cpu68.a[y]; }
void move_from_usp(uint32_t y) { cpu68.a[y] = cpu68.usp; }

void reset() { cpu68_reset(); }
void nop() {}
void stop() {
  flags_drop();
  cpu68.sr = fetch16() & 0xFFFF;
  sr_written();
}

// The frame (SR, then PC) comes straight from the RAM image when its six bytes are
// plain RAM without a wrap, as an interrupt handler's is.
void rte() {
  flags_drop();
  const uint32_t a = cpu68.a[7];
  if (((a | (a + 5)) & IO_BIT) == 0 && (a & RAM_MASK) <= CPU68_MEMORY_SIZE - 6) {
    const uint8_t* p = cpu68.memory + (a & RAM_MASK);
    cpu68.sr = ram_read<W>(p);
    cpu68.pc = ram_read<L>(p + 2);
    cpu68.a[7] = a + 6;
  } else {
    cpu68.sr = pop16();
    cpu68.pc = pop32();
  }
  sr_written();
}

void rts() { cpu68.pc = pop32(); }

void trapv() {
  flags_sync();
  if (cpu68.sr & SR_V) cpu68_exception(0x1C);
}

void rtr() {
  flags_drop();
  cpu68.sr = (cpu68.sr & 0xFF00) | (pop16() & 0xFF);
  sr_written();
  cpu68.pc = pop32();
}

template <int Op, int M>
struct LineA {
  static void run(uint32_t, uint32_t) { cpu68_exception(0x28); }
};

template <int Op, int M>
struct LineF {
  static void run(uint32_t, uint32_t) { cpu68_exception(0x2C); }
};

}  // namespace

void install_control() {
  install_line_per_x<ConditionSlot, Branch>(6);
  install_line_per_x<ConditionSlot, SccDbcc, 0x88>(5);
  install_line<LineA>(0xA);
  install_line<LineF>(0xF);
  install_misc<2, 7, jsr>();
  install_misc<3, 7, jmp>();
  install_misc<3, 0, move_from_sr>();
  install_misc<3, 2, move_to_sr<false>>();
  install_misc<3, 3, move_to_sr<true>>();
  trap_group_table[0] = trap_low;
  trap_group_table[1] = trap_high;
  trap_group_table[2] = link;
  trap_group_table[3] = unlk;
  trap_group_table[4] = move_to_usp;
  trap_group_table[5] = move_from_usp;
  control_table[0] = reset;
  control_table[1] = nop;
  control_table[2] = stop;
  control_table[3] = rte;
  control_table[5] = rts;
  control_table[6] = trapv;
  control_table[7] = rtr;
}

}  // namespace cpu68_internal
