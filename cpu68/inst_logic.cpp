// Logic: AND, OR, EOR, their immediate forms (with the CCR and SR variants), NOT, TAS.
#include "cpu68/inst68.h"

namespace cpu68_internal {

namespace {

enum class Logic { And, Or, Eor };

template <Logic Op>
inline uint32_t logic(Cpu68& cpu, uint32_t a, uint32_t b) {
  if constexpr (Op == Logic::And) return alu_and(cpu, a, b);
  else if constexpr (Op == Logic::Or) return alu_or(cpu, a, b);
  else return alu_eor(cpu, a, b);
}

template <int S, Logic Op>
inline uint32_t logic_sized(Cpu68& cpu, uint32_t a, uint32_t b) {
  return logic<Op>(cpu, a << SHIFT<S>, b << SHIFT<S>) >> SHIFT<S>;
}

// Lines 8 (OR), 0xC (AND), 0xB (EOR, op 4-6 only): op 0-2 <ea>,Dx; op 4-6 Dx,<ea>.
template <Logic Op>
struct LogicRegister {
  template <int Opm, int M>
  struct F {
    static void run(Cpu68& cpu, uint32_t x, uint32_t y, Pc& pc) {
      constexpr int S = SIZE_OF<Opm>;
      if constexpr (Opm < 3) {
        set_d<S>(cpu, x, logic_sized<S, Op>(cpu, cpu.d[x] & MASK<S>, read_ea<S, M>(cpu, y, pc)));
      } else {
        uint32_t w = locate<S, M>(cpu, y, pc);
        store<S, M>(cpu, w, logic_sized<S, Op>(cpu, load<S, M>(cpu, w), cpu.d[x] & MASK<S>));
      }
    }
  };
};

// ORI, ANDI, EORI: the byte form on immediate mode is the CCR form, the word form the SR form.
template <Logic Op>
struct LogicImmediate {
  template <int Opm, int M>
  struct F {
    static void run(Cpu68& cpu, uint32_t y, Pc& pc) {
      constexpr int S = SIZE_OF<Opm>;
      if constexpr (M == 7 && S != L) {
        if (y == 4) {
          uint32_t imm = fetch16(pc) & 0xFFFF;
          flags_sync(cpu);
          uint32_t sr = cpu.sr;
          if constexpr (S == B) {
            if constexpr (Op == Logic::And) sr &= imm | 0xFF00;
            else if constexpr (Op == Logic::Or) sr |= imm & 0xFF;
            else sr ^= imm & 0xFF;
          } else {
            if constexpr (Op == Logic::And) sr &= imm;
            else if constexpr (Op == Logic::Or) sr |= imm;
            else sr ^= imm;
          }
          cpu.sr = sr;
          sr_written(cpu);
          return;
        }
      }
      uint32_t imm = fetch_immediate<S>(pc);
      uint32_t w = locate<S, M>(cpu, y, pc);
      store<S, M>(cpu, w, logic_sized<S, Op>(cpu, load<S, M>(cpu, w), imm));
    }
  };
};

// NOT through the miscellaneous table; mode 1 acts on Dy.
template <int S>
void not_op(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  by_mode(mode, [&cpu, y, &pc](auto m) {
    constexpr int M = decltype(m)::value == 1 ? 0 : decltype(m)::value;
    uint32_t w = locate<S, M>(cpu, y, pc);
    store<S, M>(cpu, w, alu_not<S>(cpu, load<S, M>(cpu, w) << SHIFT<S>) >> SHIFT<S>);
  });
}

// TAS: flags from the byte, then bit 7 set. Mode 7 with register 2-7 is ILLEGAL (0x4AFC).
void tas(Cpu68& cpu, uint32_t mode, uint32_t y, Pc& pc) {
  if (mode == 7 && y >= 2) {
    take_illegal(cpu, pc);
    return;
  }
  by_mode(mode, [&cpu, y, &pc](auto m) {
    constexpr int M = decltype(m)::value == 1 ? 0 : decltype(m)::value;
    uint32_t w = locate<B, M>(cpu, y, pc);
    uint32_t v = load<B, M>(cpu, w);
    set_nz_sized<B>(cpu, v);
    store<B, M>(cpu, w, v | 0x80);
  });
}

}  // namespace

void install_logic() {
  install_line<LogicRegister<Logic::Or>::F, 0x07, MODES_NOT_AN>(8);
  install_line<LogicRegister<Logic::Or>::F, 0x10, MODES_MEMORY>(8);
  install_line<LogicRegister<Logic::Or>::F, 0x60, MODES_NOT_AN>(8);
  install_line<LogicRegister<Logic::And>::F, 0x07, MODES_NOT_AN>(0xC);
  install_line<LogicRegister<Logic::And>::F, 0x30, MODES_MEMORY>(0xC);
  install_line<LogicRegister<Logic::And>::F, 0x40, MODES_NOT_AN>(0xC);
  install_line<LogicRegister<Logic::Eor>::F, 0x70, MODES_NOT_AN>(0xB);
  install_immediate<LogicImmediate<Logic::Or>::F, 0>();
  install_immediate<LogicImmediate<Logic::And>::F, 1>();
  install_immediate<LogicImmediate<Logic::Eor>::F, 5>();
  install_misc<0, 3, not_op<B>>();
  install_misc<1, 3, not_op<W>>();
  install_misc<2, 3, not_op<L>>();
  install_misc<3, 5, tas>();
}

}  // namespace cpu68_internal
