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
  static void run(Cpu68& cpu, uint32_t y, Pc& pc) {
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
      push32(cpu, pc);
      pc = target;
    } else if (test_condition_of<cc>(cpu)) {
      pc = target;
    }
  }
};

// Line 5, op 3 and 7: Scc <ea>, or DBcc Dy,d16 for mode 1; condition 2X or 2X + 1.
template <int Op, int M>
struct SccDbcc {
  template <int X>
  static void run(Cpu68& cpu, uint32_t y, Pc& pc) {
    constexpr uint32_t cc = X * 2 + (Op == 7);
    if constexpr (M == 1) {
      if (test_condition_of<cc>(cpu)) {
        pc += 2;
        return;
      }
      uint32_t count = (cpu.d[y] - 1) & 0xFFFF;
      cpu.d[y] = (cpu.d[y] & 0xFFFF0000u) | count;
      if (count == 0xFFFF) {
        pc += 2;
      } else {
        const uint32_t base = pc;
        const uint32_t displacement = fetch16(pc);
        pc = base + displacement;
      }
    } else {
      uint32_t v = test_condition_of<cc>(cpu) ? 0xFF : 0;
      store<B, M>(cpu, locate<B, M>(cpu, y, pc), v);
    }
  }
};

void jsr(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  uint32_t target = get_ea_by_mode<L>(cpu, mode, y, pc);
  push32(cpu, pc);
  pc = target;
}

void jmp(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  const uint32_t target = get_ea_by_mode<L>(cpu, mode, y, pc);
  pc = target;
}

void move_from_sr(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  flags_sync(cpu);
  by_mode(mode, [&cpu, y, &pc](auto m) {
    constexpr int M = decltype(m)::value;
    store<W, M>(cpu, locate<W, M>(cpu, y, pc), cpu.sr);
  });
}

template <bool WholeSr>
void move_to_sr(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  flags_drop(cpu);
  by_mode(mode, [&cpu, y, &pc](auto m) {
    uint32_t v = read_ea<W, decltype(m)::value>(cpu, y, pc);
    cpu.sr = WholeSr ? v : (cpu.sr & 0xFF00) | (v & 0xFF);
    sr_written(cpu);
  });
}

uint32_t trap_low(Cpu68& cpu, uint32_t y, Pc pc) {
  take_exception(cpu, 0x80 + 4 * y, pc);
  return pc;
}

uint32_t trap_high(Cpu68& cpu, uint32_t y, Pc pc) {
  take_exception(cpu, 0x80 + 4 * (y + 8), pc);
  return pc;
}

uint32_t link(Cpu68& cpu, uint32_t y, Pc pc) {
  push32(cpu, cpu.a[y]);
  cpu.a[y] = cpu.a[7];
  cpu.a[7] += fetch16(pc);
  return pc;
}

uint32_t unlk(Cpu68& cpu, uint32_t y, Pc pc) {
  cpu.a[7] = cpu.a[y];
  cpu.a[y] = pop32(cpu);
  return pc;
}

uint32_t move_to_usp(Cpu68& cpu, uint32_t y, Pc pc) {
  cpu.usp = cpu.a[y];
  return pc;
}

uint32_t move_from_usp(Cpu68& cpu, uint32_t y, Pc pc) {
  cpu.a[y] = cpu.usp;
  return pc;
}

// RESET puts the chips and the registers back to power-on, PC included.
uint32_t reset(Cpu68& cpu, Pc pc) {
  cpu.pc = pc;
  cpu68_reset(&cpu);
  return cpu.pc;
}

uint32_t nop(Cpu68&, Pc pc) { return pc; }

uint32_t stop(Cpu68& cpu, Pc pc) {
  flags_drop(cpu);
  cpu.sr = fetch16(pc) & 0xFFFF;
  sr_written(cpu);
  return pc;
}

// The frame (SR, then PC) comes straight from the RAM image when its six bytes are
// plain RAM without a wrap, as an interrupt handler's is.
uint32_t rte(Cpu68& cpu, Pc) {
  flags_drop(cpu);
  const uint32_t a = cpu.a[7];
  uint32_t pc;
  if (((a | (a + 5)) & IO_BIT) == 0 && ram_offset_at_most(a, CPU68_MEMORY_SIZE - 6)) {
    const uint8_t* p = ram_at(cpu.memory, a);
    cpu.sr = ram_read<W>(p);
    pc = ram_read<L>(p + 2);
    cpu.a[7] = a + 6;
  } else {
    cpu.sr = pop16(cpu);
    pc = pop32(cpu);
  }
  sr_written(cpu);
  return pc;
}

uint32_t rts(Cpu68& cpu, Pc) { return pop32(cpu); }

uint32_t trapv(Cpu68& cpu, Pc pc) {
  flags_sync(cpu);
  if (cpu.sr & SR_V) take_exception(cpu, 0x1C, pc);
  return pc;
}

uint32_t rtr(Cpu68& cpu, Pc) {
  flags_drop(cpu);
  cpu.sr = (cpu.sr & 0xFF00) | (pop16(cpu) & 0xFF);
  sr_written(cpu);
  return pop32(cpu);
}

// 0x4E70-0x4E77 by Y, each its own opcode handler (0x4E74 is the 68010's RTD).
template <uint32_t (*F)(Cpu68& cpu, Pc pc)>
__attribute__((flatten)) uint32_t group_body(CPU68_HANDLER_PARAMS(pc, opcode)) {
  CPU68_HANDLER_PC(pc);
  return F(cpu, pc);
}
constexpr Handler CONTROL_BODIES[8] = {&group_body<reset>, &group_body<nop>,  &group_body<stop>,  &group_body<rte>,
                                       &illegal_handler,   &group_body<rts>,  &group_body<trapv>, &group_body<rtr>};

// The group's slot; the run loop's table takes the bodies themselves.
uint32_t control_group(CPU68_HANDLER_PARAMS(pc, opcode)) {
  return CONTROL_BODIES[opcode & 7](CPU68_HANDLER_ARGS(pc, opcode));
}

template <int Op, int M>
struct LineA {
  static void run(Cpu68& cpu, uint32_t, uint32_t, Pc& pc) { take_exception(cpu, 0x28, pc); }
};

template <int Op, int M>
struct LineF {
  static void run(Cpu68& cpu, uint32_t, uint32_t, Pc& pc) { take_exception(cpu, 0x2C, pc); }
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
