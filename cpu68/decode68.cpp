// Decoding tables and effective addresses. The tables start out full of the
// illegal handler; each instruction family then overlays the slots it owns.
#include "cpu68/inst68.h"

namespace cpu68_internal {

Handler opcode_table[1024];
Handler1 immediate_table[256];
Handler2 misc_tables[4][8];
Handler1 trap_group_table[8];
Handler0 control_table[8];
Handler2 memory_shift_tables[2][4];
CondFn condition_table[8];
EaFn ea_tables[3][8];
EaFn ea_mode7_tables[3][8];

uint32_t ea_error(uint32_t reg) {
  cpu68_error_push("get_ea(%d)", static_cast<int>(reg));
  return 0xFFFFFFFFu;
}

void illegal_handler(uint32_t, uint32_t) { cpu68_illegal(); }

namespace {

void illegal1(uint32_t) { cpu68_illegal(); }
void illegal2(uint32_t, uint32_t) { cpu68_illegal(); }
void illegal0() { cpu68_illegal(); }

// Line 0, bit 8 clear: the immediate group, by X, size and mode.
template <int Op, int M>
struct ImmediateGroup {
  static void run(uint32_t x, uint32_t y) { immediate_table[x * 32 + Op * 8 + M](y); }
};

// Line 4, bit 8 clear: the miscellaneous group, by size and X.
template <int Op, int M>
struct MiscGroup {
  static void run(uint32_t x, uint32_t y) { misc_tables[Op][x](M, y); }
};

// Line 0xE, op 3 and 7: one-bit word shifts in memory; bit 11 is ignored.
template <int Op, int M>
struct MemoryShiftGroup {
  static void run(uint32_t x, uint32_t y) { memory_shift_tables[Op == 7][x & 3](y, M); }
};

void trap_group(uint32_t mode, uint32_t y) { trap_group_table[mode](y); }
void control_group(uint32_t y) { control_table[y](); }

template <int S, int M>
uint32_t ea_entry(uint32_t reg) {
  return get_ea<S, M>(reg);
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

bool tables_built = false;

// Tables are ready before any instruction runs, even without EMU68_init.
struct TableBuilder {
  TableBuilder() { build_tables(); }
} table_builder;

}  // namespace

void build_tables() {
  if (tables_built) return;
  tables_built = true;
  for (Handler& h : opcode_table) h = illegal_handler;
  for (Handler1& h : immediate_table) h = illegal1;
  for (auto& row : misc_tables)
    for (Handler2& h : row) h = illegal2;
  for (Handler1& h : trap_group_table) h = illegal1;
  for (Handler0& h : control_table) h = illegal0;
  for (auto& row : memory_shift_tables)
    for (Handler2& h : row) h = illegal2;
  fill_ea<L>(std::make_index_sequence<8>{});
  fill_ea<W>(std::make_index_sequence<8>{});
  fill_ea<B>(std::make_index_sequence<8>{});
  fill_conditions(std::make_index_sequence<8>{});

  install_line<ImmediateGroup, 0x0F>(0);
  install_line<MiscGroup, 0x0F>(4);
  install_line<MemoryShiftGroup, 0x88>(0xE);
  misc_tables[1][7] = trap_group;
  trap_group_table[6] = control_group;

  install_move();
  install_arith();
  install_logic();
  install_shift();
  install_control();
}

}  // namespace cpu68_internal
