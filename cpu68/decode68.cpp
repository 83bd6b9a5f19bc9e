// Decoding tables and effective addresses. The tables start out full of the
// illegal handler; each instruction family then overlays the slots it owns.
#include "cpu68/inst68.h"

namespace cpu68_internal {

Handler opcode_table[OPCODE_SLOTS];
Handler handler_of_opcode[OPCODE_WORDS];
SlotBodies slot_bodies[OPCODE_SLOTS];

void note_bodies(const Handler& entry, const Handler* bodies) {
  slot_bodies[&entry - opcode_table] = {entry, bodies};
}
Handler1 trap_group_table[8];
CondFn condition_table[8];
EaFn ea_tables[3][8];
EaFn ea_mode7_tables[3][8];

uint32_t ea_error(Cpu68& cpu, uint32_t reg) {
  cpu68_error_push(&cpu, "get_ea(%d)", static_cast<int>(reg));
  return 0xFFFFFFFFu;
}

uint32_t illegal_handler(CPU68_HANDLER_PARAMS(pc, opcode)) {
  CPU68_HANDLER_PC(pc);
  take_illegal(cpu, pc);
  return pc;
}

namespace {

uint32_t illegal1(Cpu68& cpu, uint32_t, Pc pc) {
  take_illegal(cpu, pc);
  return pc;
}

// 0x4E40-0x4E7F (line 4, op 1, X = 7) by mode; mode 6 (RTS, RTE, NOP... by Y)
// is install_control's own slot.
template <int M>
struct TrapGroupSlot {
  static uint32_t run(CPU68_HANDLER_PARAMS(pc, opcode)) {
    CPU68_HANDLER_PC(pc);
    return trap_group_table[M](cpu, opcode & 7, pc);
  }
};

template <std::size_t... M>
void install_trap_group(std::index_sequence<M...>) {
  ((opcode_table[slot_of(4, 7, 1, static_cast<int>(M))] = &TrapGroupSlot<static_cast<int>(M)>::run), ...);
}

template <int S, int M>
uint32_t ea_entry(Cpu68& cpu, uint32_t reg, Pc& pc) {
  return get_ea<S, M>(cpu, reg, pc);
}

template <int S, std::size_t... I>
void fill_ea(std::index_sequence<I...>) {
  ((ea_tables[SIZE_INDEX<S>][I] = &ea_entry<S, static_cast<int>(I)>), ...);
  ((ea_mode7_tables[SIZE_INDEX<S>][I] = &get_ea7<S, static_cast<int>(I)>), ...);
}

template <std::size_t... I>
void fill_conditions(std::index_sequence<I...>) {
  ((condition_table[I] = &odd_condition<static_cast<int>(I)>), ...);
}

void fill_tables() {
  for (Handler& h : opcode_table) h = illegal_handler;
  for (Handler1& h : trap_group_table) h = illegal1;
  fill_ea<L>(std::make_index_sequence<8>{});
  fill_ea<W>(std::make_index_sequence<8>{});
  fill_ea<B>(std::make_index_sequence<8>{});
  fill_conditions(std::make_index_sequence<8>{});
  install_trap_group(std::make_index_sequence<8>{});

  install_move();
  install_arith();
  install_logic();
  install_shift();
  install_control();
  for (int slot = 0; slot < OPCODE_SLOTS; ++slot) {
    const SlotBodies& b = slot_bodies[slot];
    const Handler* bodies = b.bodies && b.run == opcode_table[slot] ? b.bodies : nullptr;
    for (int r = 0; r < 8; ++r) handler_of_opcode[slot * 8 + r] = bodies ? bodies[r] : opcode_table[slot];
  }
}

}  // namespace

// The first caller fills the tables; any other thread calling meanwhile waits for it.
void build_tables() {
  static const bool built = (fill_tables(), true);
  (void)built;
}

}  // namespace cpu68_internal
