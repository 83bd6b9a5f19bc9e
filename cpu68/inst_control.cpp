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
  static void run(uint32_t y, Pc& pc) {
    constexpr uint32_t HIGH = ((Op & 3) << 6) | (M << 3);
    constexpr uint32_t cc = X * 2 + (Op >> 2);
    const uint32_t d8 = HIGH | y;
    uint32_t target;
    if (d8 == 0) {
      uint32_t base = pc;
      target = base + fetch16(pc);
    } else {
      target = pc + sext8(d8);
    }
    if constexpr (cc == 1) {
      push32(pc);
      pc = target;
    } else if (test_condition_of<cc>()) {
      pc = target;
    }
  }
};

// Line 5, op 3 and 7: Scc <ea>, or DBcc Dy,d16 for mode 1; condition 2X or 2X + 1.
template <int Op, int M>
struct SccDbcc {
  template <int X>
  static void run(uint32_t y, Pc& pc) {
    constexpr uint32_t cc = X * 2 + (Op == 7);
    if constexpr (M == 1) {
      if (test_condition_of<cc>()) {
        pc += 2;
        return;
      }
      uint32_t count = (cpu68.d[y] - 1) & 0xFFFF;
      cpu68.d[y] = (cpu68.d[y] & 0xFFFF0000u) | count;
      if (count == 0xFFFF) {
        pc += 2;
      } else {
        const uint32_t base = pc;
        const uint32_t displacement = fetch16(pc);
        pc = base + displacement;
      }
    } else {
      uint32_t v = test_condition_of<cc>() ? 0xFF : 0;
      store<B, M>(locate<B, M>(y, pc), v);
    }
  }
};

void jsr(uint32_t mode, uint32_t y, Pc& pc) {
  uint32_t target = get_ea_by_mode<L>(mode, y, pc);
  push32(pc);
  pc = target;
}

void jmp(uint32_t mode, uint32_t y, Pc& pc) {
  const uint32_t target = get_ea_by_mode<L>(mode, y, pc);
  pc = target;
}

void move_from_sr(uint32_t mode, uint32_t y, Pc& pc) {
  flags_sync();
  by_mode(mode, [y, &pc](auto m) {
    constexpr int M = decltype(m)::value;
    store<W, M>(locate<W, M>(y, pc), cpu68.sr);
  });
}

template <bool WholeSr>
void move_to_sr(uint32_t mode, uint32_t y, Pc& pc) {
  flags_drop();
  by_mode(mode, [y, &pc](auto m) {
    uint32_t v = read_ea<W, decltype(m)::value>(y, pc);
    cpu68.sr = WholeSr ? v : (cpu68.sr & 0xFF00) | (v & 0xFF);
    sr_written();
  });
}

uint32_t trap_low(uint32_t y, Pc pc) {
  take_exception(0x80 + 4 * y, pc);
  return pc;
}

uint32_t trap_high(uint32_t y, Pc pc) {
  take_exception(0x80 + 4 * (y + 8), pc);
  return pc;
}

uint32_t link(uint32_t y, Pc pc) {
  push32(cpu68.a[y]);
  cpu68.a[y] = cpu68.a[7];
  cpu68.a[7] += fetch16(pc);
  return pc;
}

uint32_t unlk(uint32_t y, Pc pc) {
  cpu68.a[7] = cpu68.a[y];
  cpu68.a[y] = pop32();
  return pc;
}

uint32_t move_to_usp(uint32_t y, Pc pc) {
  cpu68.usp = cpu68.a[y];
  return pc;
}

uint32_t move_from_usp(uint32_t y, Pc pc) {
  cpu68.a[y] = cpu68.usp;
  return pc;
}

// RESET puts the chips and the registers back to power-on, PC included.
uint32_t reset(Pc pc) {
  cpu68.pc = pc;
  cpu68_reset();
  return cpu68.pc;
}

uint32_t nop(Pc pc) { return pc; }

uint32_t stop(Pc pc) {
  flags_drop();
  cpu68.sr = fetch16(pc) & 0xFFFF;
  sr_written();
  return pc;
}

// The frame (SR, then PC) comes straight from the RAM image when its six bytes are
// plain RAM without a wrap, as an interrupt handler's is.
uint32_t rte(Pc) {
  flags_drop();
  const uint32_t a = cpu68.a[7];
  uint32_t pc;
  if (((a | (a + 5)) & IO_BIT) == 0 && ram_offset_at_most(a, CPU68_MEMORY_SIZE - 6)) {
    const uint8_t* p = ram_at(cpu68.memory, a);
    cpu68.sr = ram_read<W>(p);
    pc = ram_read<L>(p + 2);
    cpu68.a[7] = a + 6;
  } else {
    cpu68.sr = pop16();
    pc = pop32();
  }
  sr_written();
  return pc;
}

uint32_t rts(Pc) { return pop32(); }

uint32_t trapv(Pc pc) {
  flags_sync();
  if (cpu68.sr & SR_V) take_exception(0x1C, pc);
  return pc;
}

uint32_t rtr(Pc) {
  flags_drop();
  cpu68.sr = (cpu68.sr & 0xFF00) | (pop16() & 0xFF);
  sr_written();
  return pop32();
}

// 0x4E70-0x4E77 by Y, each its own opcode handler (0x4E74 is the 68010's RTD).
template <uint32_t (*F)(Pc pc)>
__attribute__((flatten)) uint32_t group_body(CPU68_HANDLER_PARAMS(pc, opcode)) {
  CPU68_HANDLER_PC(pc);
  return F(pc);
}
constexpr Handler CONTROL_BODIES[8] = {&group_body<reset>, &group_body<nop>,  &group_body<stop>,  &group_body<rte>,
                                       &illegal_handler,   &group_body<rts>,  &group_body<trapv>, &group_body<rtr>};

// The group's slot; the run loop's table takes the bodies themselves.
uint32_t control_group(CPU68_HANDLER_PARAMS(pc, opcode)) {
  return CONTROL_BODIES[opcode & 7](CPU68_HANDLER_ARGS(pc, opcode));
}

template <int Op, int M>
struct LineA {
  static void run(uint32_t, uint32_t, Pc& pc) { take_exception(0x28, pc); }
};

template <int Op, int M>
struct LineF {
  static void run(uint32_t, uint32_t, Pc& pc) { take_exception(0x2C, pc); }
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
  opcode_table[slot_of(4, 7, 1, 6)] = control_group;
  note_bodies(opcode_table[slot_of(4, 7, 1, 6)], CONTROL_BODIES);
}

}  // namespace cpu68_internal
