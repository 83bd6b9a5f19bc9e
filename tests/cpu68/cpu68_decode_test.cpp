// Decoding: every table slot filled, the exception-taking opcodes, the get_ea
// error path and the undefined opcodes this decoder executes on purpose.
#include <algorithm>
#include <vector>

#include "cpu68/inst68.h"
#include "tests/cpu68/cpu68_fixture.h"

namespace {

using namespace cpu68_internal;

template <class T, size_t N>
bool all_filled(T (&table)[N]) {
  for (const T& h : table)
    if (!h) return false;
  return true;
}

TEST(Cpu68Tables, NoSlotIsEmpty) {
  build_tables();
  EXPECT_TRUE(all_filled(opcode_table));
  EXPECT_TRUE(all_filled(trap_group_table));
  EXPECT_TRUE(all_filled(handler_of_opcode));
  EXPECT_TRUE(all_filled(condition_table));
  for (auto& t : ea_tables) EXPECT_TRUE(all_filled(t));
  for (auto& t : ea_mode7_tables) EXPECT_TRUE(all_filled(t));
}

constexpr uint32_t AT = 0x1000;

class Cpu68ExecTest : public Cpu68Test {
 protected:
  // Every exception vector points at its own handler address 0x40000 + vector.
  void SetUp() override {
    Cpu68Test::SetUp();
    for (uint32_t v = 0x08; v < 0x100; v += 4) long_at(v, 0x40000 + v);
  }
  void run_one(std::initializer_list<uint16_t> code, uint16_t sr = 0x2300) {
    words(AT, code);
    start(AT, sr);
    cpu68_execute(&cpu);
  }
};

TEST_F(Cpu68ExecTest, ExceptionsStackPcAndSrAndJumpThroughTheirVector) {
  struct Case {
    std::vector<uint16_t> code;
    uint16_t sr;
    uint32_t vector, stacked_pc;
  } cases[] = {
      {{0x4E41}, 0x2300, 0x84, AT + 2},          // TRAP #1
      {{0x4E4F}, 0x0015, 0xBC, AT + 2},          // TRAP #15, from user mode: same stack
      {{0xA000}, 0x2300, 0x28, AT + 2},          // line 1010
      {{0xF200}, 0x2300, 0x2C, AT + 2},          // line 1111
      {{0x4AFC}, 0x2300, 0x10, AT + 2},          // ILLEGAL
      {{0x4E74}, 0x2300, 0x10, AT + 2},          // no RTD on this CPU
      {{0x4E7F}, 0x2300, 0x10, AT + 2},
      {{0x4E76}, 0x2302, 0x1C, AT + 2},          // TRAPV with V set
      {{0x80FC, 0x0000}, 0x2300, 0x14, AT + 4},  // DIVU #0,D0
      {{0x4180}, 0x2308, 0x18, AT + 2},          // CHK D0,D0 with D0.w = -1 below: N set
  };
  for (const Case& c : cases) {
    SetUp();
    words(AT, {});
    for (size_t i = 0; i < c.code.size(); ++i) words(AT + 2 * static_cast<uint32_t>(i), {c.code[i]});
    start(AT, c.sr);
    cpu.d[0] = 0xFFFF;
    cpu68_execute(&cpu);
    EXPECT_EQ(cpu.pc, 0x40000 + c.vector) << std::hex << c.code[0];
    EXPECT_EQ(cpu.a[7], 0x7FF00u - 6);
    EXPECT_EQ(long_of(0x7FF00 - 4), c.stacked_pc) << std::hex << c.code[0];
    EXPECT_EQ(word(0x7FF00 - 6), c.sr);
    EXPECT_EQ(cpu.sr, (c.sr & 0x70FFu) | 0x2700u);
  }
  EXPECT_EQ(pop_text(), "(none)");
  run_one({0x4AFC});
  EXPECT_EQ(pop_text(), "Illegal pc:001002");
  run_one({0x4AC0});  // TAS D0 is no ILLEGAL
  EXPECT_EQ(cpu.pc, AT + 2);
}

uint32_t ff_read, ff_written, ff_value;
uint32_t ff_rw(IoPlugin*, uint32_t a, uint32_t) {
  ff_read = a;
  return 0x8002;
}
void ff_ww(IoPlugin*, uint32_t a, uint32_t v, uint32_t) {
  ff_written = a;
  ff_value = v;
}

TEST_F(Cpu68ExecTest, ImpossibleModeReportsGetEaAndUsesAddressMinusOne) {
  static IoPlugin page_ff{};
  page_ff.addr_lo = 0xFFFFFF00;
  page_ff.read_word = ff_rw;
  page_ff.write_word = ff_ww;
  cpu68_attach_io(&cpu, &page_ff);
  run_one({0xE8C0});  // memory-shift form with bit 11 set and mode 0: ASR.W
  EXPECT_EQ(pop_text(), "get_ea(0)");
  EXPECT_EQ(ff_read, 0xFFFFFFFFu);
  EXPECT_EQ(ff_written, 0xFFFFFFFFu);
  EXPECT_EQ(ff_value, 0xC001u);
  EXPECT_EQ(cpu.pc, AT + 2);
}

// Undefined opcodes that keep the behaviour of the instruction they resemble.
TEST_F(Cpu68ExecTest, UndefinedOpcodesActAsDocumented) {
  struct Case {
    const char* what;
    std::vector<uint16_t> code;
    int reg;  // 0-7 D, 8-15 A
    uint32_t expect;
  } cases[] = {
      {"MOVE.B A1,D0", {0x1009}, 0, 0xDDDDDD11},
      {"byte MOVEA D0,A1", {0x1240}, 9, 0xFFFFFFDD},
      {"MOVEQ with bit 8", {0x7180}, 0, 0xFFFFFF80},
      {"ADD.B A1,D0", {0xD009}, 0, 0xDDDDDDEE},
      {"OR.W D1,D2", {0x8342}, 2, 0x2222F3F3},
      {"AND.L D1,D2", {0xC382}, 2, 0x0202C0C0},
      {"EXG A1,A2 (op 1)", {0xC24A}, 10, 0x11111111},
      {"NEG.W A0 acts on D0", {0x4448}, 0, 0xDDDD2223},
  };
  for (const Case& c : cases) {
    SetUp();
    std::vector<uint16_t> code = c.code;
    for (size_t i = 0; i < code.size(); ++i) words(AT + 2 * static_cast<uint32_t>(i), {code[i]});
    start(AT);
    cpu.d[0] = 0xDDDDDDDD;
    cpu.d[1] = 0xD3D3D1D1;
    cpu.d[2] = 0x2222E2E2;
    cpu.a[1] = 0x11111111;
    cpu.a[2] = 0x3000;
    cpu68_execute(&cpu);
    uint32_t got = c.reg < 8 ? cpu.d[c.reg] : cpu.a[c.reg - 8];
    EXPECT_EQ(got, c.expect) << c.what;
    EXPECT_EQ(cpu68_error_pop(&cpu), nullptr) << c.what;
  }
  words(0, {0x0001});
  run_one({0xEED2});  // memory shift with bit 11 set: type X & 3 = ROR.W (A2), A2 = 0
  EXPECT_EQ(word(0), 0x8000u);
  EXPECT_EQ(cpu.sr & 0x1F, 0x09u);  // N and C; X untouched by ROR
}

TEST_F(Cpu68ExecTest, MovemOddModesMoveFromTheStartingAddress) {
  // movem.l d0/d1,(a0)+ : written upwards from A0, A0 advanced by one long.
  words(AT, {0x48D8, 0x0003});
  start(AT);
  cpu.a[0] = 0x3000;
  cpu.d[0] = 0x01020304;
  cpu.d[1] = 0x05060708;
  cpu68_execute(&cpu);
  EXPECT_EQ(long_of(0x3000), 0x01020304u);
  EXPECT_EQ(long_of(0x3004), 0x05060708u);
  EXPECT_EQ(cpu.a[0], 0x3004u);
  // movem.w -(a0),d2/d3 : A0 lowered once by a word, then read upwards.
  words(AT, {0x4CA0, 0x000C});
  start(AT);
  cpu.a[0] = 0x3002;
  cpu68_execute(&cpu);
  EXPECT_EQ(cpu.d[2], 0x0102u);
  EXPECT_EQ(cpu.d[3], 0x0304u);
  EXPECT_EQ(cpu.a[0], 0x3000u);
}

// Long writes and reads of a chip on page 0x00 (0x800000 and up, bit 23 set).
struct IoLong {
  uint32_t address, value;
};
std::vector<IoLong> io_longs;
void io_long_write(IoPlugin*, uint32_t a, uint32_t v, uint32_t) { io_longs.push_back({a, v}); }
uint32_t io_long_read(IoPlugin*, uint32_t a, uint32_t) { return 0xC0DE0000u | (a & 0xFFFF); }

IoPlugin long_chip() {
  IoPlugin p{};
  p.addr_lo = 0xFF800000;
  p.addr_hi = 0xFF8000FF;
  p.read_long = io_long_read;
  p.write_long = io_long_write;
  return p;
}

// MOVEM.L of D0-D3 out and back into D4-D7 where the block lies in plain RAM, runs
// over the top of RAM (each long mirrored on its own, the first bytes past the end
// landing in the spare bytes as a single long access does), starts near address 0
// going down, or crosses from RAM into the I/O half: the block moves register by
// register as the bus serves each long.
TEST_F(Cpu68ExecTest, MovemMovesEachLongAsTheBusServesIt) {
  static IoPlugin chip = long_chip();
  cpu68_attach_io(&cpu, &chip);
  const uint32_t values[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
  struct Case {
    const char* what;
    bool predecrement;  // movem.l d0-d3,-(a0), else movem.l d0-d3,(a0)
    uint32_t a0;
    uint32_t ram_at[4];  // RAM offset of each register's long, or ~0u for the chip
    uint32_t after;      // A0 after the store
  };
  const Case cases[] = {
      {"plain RAM", false, 0x3000, {0x3000, 0x3004, 0x3008, 0x300C}, 0x3000},
      {"plain RAM, -(a0)", true, 0x3010, {0x3000, 0x3004, 0x3008, 0x300C}, 0x3000},
      {"top of RAM, -(a0)", true, 0x400008, {0x3FFFF8, 0x3FFFFC, 0, 4}, 0x3FFFF8},
      {"up to the top of RAM", false, 0x3FFFF0, {0x3FFFF0, 0x3FFFF4, 0x3FFFF8, 0x3FFFFC}, 0x3FFFF0},
      {"near 0, -(a0)", true, 0x10, {0, 4, 8, 12}, 0},
      {"RAM then I/O", false, 0x7FFFF8, {0x3FFFF8, 0x3FFFFC, ~0u, ~0u}, 0x7FFFF8},
  };
  for (const Case& c : cases) {
    io_longs.clear();
    std::fill(ram.begin(), ram.end(), 0);
    if (c.predecrement) words(AT, {0x48E0, 0xF000});
    else words(AT, {0x48D0, 0x000F});
    start(AT);
    for (int r = 0; r < 4; ++r) cpu.d[r] = values[r];
    cpu.a[0] = c.a0;
    cpu68_execute(&cpu);
    EXPECT_EQ(cpu.a[0], c.after) << c.what;
    size_t chip_writes = 0;
    for (int r = 0; r < 4; ++r) {
      if (c.ram_at[r] == ~0u) {
        ASSERT_LT(chip_writes, io_longs.size()) << c.what;
        EXPECT_EQ(io_longs[chip_writes].value, values[r]) << c.what << " D" << r;
        ++chip_writes;
      } else {
        EXPECT_EQ(long_of(c.ram_at[r]), values[r]) << c.what << " D" << r;
      }
    }
    EXPECT_EQ(io_longs.size(), chip_writes) << c.what;
    // movem.l (a0)+,d4-d7 from the block's start.
    words(AT, {0x4CD8, 0x00F0});
    start(AT);
    cpu.a[0] = c.after;
    cpu68_execute(&cpu);
    EXPECT_EQ(cpu.a[0], c.after + 16) << c.what;
    for (int r = 0; r < 4; ++r) {
      const uint32_t want =
          c.ram_at[r] == ~0u ? 0xC0DE0000u | ((c.after + 4 * r) & 0xFFFF) : values[r];
      EXPECT_EQ(cpu.d[4 + r], want) << c.what << " D" << 4 + r;
    }
  }
}

// RTE takes SR then PC from wherever A7 points: plain RAM, the last bytes of RAM
// (the PC's low half in the spare bytes, as one long access reads them), or a PC
// half in the I/O half.
TEST_F(Cpu68ExecTest, RteReadsItsFrameAsTheBusServesIt) {
  static IoPlugin chip = long_chip();
  cpu68_attach_io(&cpu, &chip);
  struct Case {
    const char* what;
    uint32_t a7;
    uint32_t ram_at;  // RAM offset of the frame's SR word
    uint32_t pc;      // PC expected
  };
  const Case cases[] = {
      {"plain RAM", 0x3000, 0x3000, 0x00123456},
      {"end of RAM", 0x3FFFFC, 0x3FFFFC, 0x00123456},
      {"PC in the I/O half", 0x7FFFFE, 0x3FFFFE, 0xC0DE0000},
  };
  for (const Case& c : cases) {
    words(AT, {0x4E73});
    start(AT, 0x2700, c.a7);
    words(c.ram_at, {0x2015});
    if (c.ram_at + 6 <= ram.size()) words(c.ram_at + 2, {0x0012, 0x3456});
    cpu68_execute(&cpu);
    EXPECT_EQ(cpu.sr, 0x2015u) << c.what;
    EXPECT_EQ(cpu.pc, c.pc) << c.what;
    EXPECT_EQ(cpu.a[7], c.a7 + 6) << c.what;
  }
}

TEST_F(Cpu68ExecTest, ResetAndStopAsThisCpuDefinesThem) {
  run_one({0x4E72, 0x2000, 0x4E71});  // STOP #$2000 then NOP: no wait
  EXPECT_EQ(cpu.sr, 0x2000u);
  EXPECT_EQ(cpu.pc, AT + 4);
  cpu68_execute(&cpu);
  EXPECT_EQ(cpu.pc, AT + 6);
  run_one({0x4E70});  // RESET: the whole CPU reset
  EXPECT_EQ(cpu.a[7], 0x3FFFFCu);
  EXPECT_EQ(cpu.sr, 0x2700u);
  EXPECT_EQ(cpu.pc, 0u);
}

}  // namespace

namespace {

// Every opcode word, with extension words and registers that aim at the top of RAM,
// at I/O and at the spare bytes, from the last ten bytes of RAM and from its last
// word (the extension words then in the spare bytes): each one executes and stays
// inside the RAM block.
TEST_F(Cpu68ExecTest, EveryOpcodeExecutesWithinTheMemoryBlock) {
  const uint32_t aims[8] = {0x3FFFFF, 0xFFFFFFFF, 0x3FFFFE, 0x00FF8800, 0x80000001, 0x3FFFFD, 0x12345, 0x3FFFFC};
  uint32_t seed = 1;
  for (uint32_t n = 0; n < 0x20000; ++n) {
    const uint32_t op = n & 0xFFFF, at = n < 0x10000 ? 0x3FFFF6 : 0x3FFFFE;
    seed = seed * 1664525u + 1013904223u;
    words(at, {static_cast<uint16_t>(op), static_cast<uint16_t>(seed >> 16), 0xFFFF, 0x7FFF, 0x8001});
    start(at, 0x2000 | (seed & 0x1F));
    for (int i = 0; i < 8; ++i) {
      cpu.d[i] = aims[(i + op) & 7] ^ (seed & 0x3F);
      cpu.a[i] = aims[(i + op + 3) & 7];
    }
    cpu68_execute(&cpu);
    drain_errors();
  }
  SUCCEED();
}

}  // namespace
