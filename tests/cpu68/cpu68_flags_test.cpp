// Condition codes across instructions. A routine run by cpu68_run_routine leaves
// the flags of most instructions pending until something reads them; stepping the
// same code with cpu68_execute gives the exact SR after every instruction. Random
// sequences of flag producers and flag readers (MOVE from SR, Scc, Bcc, ADDX,
// SUBX, NEGX, ROXL, ABCD, MOVE to CCR...) must end with the same registers both ways.
#include <random>

#include "tests/cpu68/cpu68_fixture.h"

namespace {

constexpr uint32_t CODE = 0x1000;
// Random programs per run (20000 take about 50 ms).
constexpr int ROUNDS = 20000;

// One random data-register instruction, as its words.
std::vector<uint16_t> random_instruction(std::mt19937& rng) {
  auto pick = [&rng](uint32_t n) { return static_cast<uint16_t>(rng() % n); };
  const uint16_t dx = pick(8), dy = pick(8), size = pick(3), cc = pick(16);
  switch (pick(24)) {
    case 0: return {static_cast<uint16_t>(0xD000 | dx << 9 | size << 6 | dy)};  // ADD Dy,Dx
    case 1: return {static_cast<uint16_t>(0x9000 | dx << 9 | size << 6 | dy)};  // SUB Dy,Dx
    case 2: return {static_cast<uint16_t>(0xB000 | dx << 9 | size << 6 | dy)};  // CMP Dy,Dx
    case 3: return {static_cast<uint16_t>(0xC000 | dx << 9 | size << 6 | dy)};  // AND Dy,Dx
    case 4: return {static_cast<uint16_t>(0x8000 | dx << 9 | size << 6 | dy)};  // OR Dy,Dx
    case 5: return {static_cast<uint16_t>(0xB100 | dx << 9 | size << 6 | dy)};  // EOR Dx,Dy
    case 6: return {static_cast<uint16_t>(0xD100 | dx << 9 | size << 6 | dy)};  // ADDX Dy,Dx
    case 7: return {static_cast<uint16_t>(0x9100 | dx << 9 | size << 6 | dy)};  // SUBX Dy,Dx
    case 8: return {static_cast<uint16_t>(0x4000 | pick(4) << 9 | size << 6 | dy)};  // NEGX CLR NEG NOT
    case 9: return {static_cast<uint16_t>(0x4A00 | size << 6 | dy)};                   // TST Dy
    case 10:  // shifts and rotates by 1-8 or by Dx, both directions, all four types
      return {static_cast<uint16_t>(0xE000 | dx << 9 | pick(2) << 8 | size << 6 | pick(2) << 5 | pick(4) << 3 | dy)};
    case 11: return {static_cast<uint16_t>(0x1000 * (1 + pick(3)) | dx << 9 | dy)};  // MOVE Dy,Dx
    case 12: return {static_cast<uint16_t>(0x7000 | dx << 9 | pick(256))};            // MOVEQ
    case 13: return {static_cast<uint16_t>(0x5000 | dx << 9 | pick(2) << 8 | size << 6 | dy)};  // ADDQ SUBQ
    case 14: return {static_cast<uint16_t>(0x50C0 | cc << 8 | dy)};                   // Scc Dy
    case 15: return {static_cast<uint16_t>(0x40C0 | dy)};                             // MOVE SR,Dy
    case 16: return {static_cast<uint16_t>(0x44C0 | dy)};                             // MOVE Dy,CCR
    case 17: return {static_cast<uint16_t>(0x6002 | (cc == 1 ? 0 : cc) << 8), 0x4687};  // Bcc (not BSR) over NOT.L D7
    case 18: return {static_cast<uint16_t>(0xC0C0 | pick(2) << 8 | dx << 9 | dy)};    // MULU MULS
    case 19: return {static_cast<uint16_t>(pick(2) ? 0xC100 | dx << 9 | dy : 0x8100 | dx << 9 | dy)};  // ABCD SBCD
    case 20: return {static_cast<uint16_t>(0x4880 | pick(2) << 6 | dy)};              // EXT.W EXT.L
    case 21: return {static_cast<uint16_t>(0x4800 | dy)};                             // NBCD Dy
    case 22:  // ORI, ANDI, EORI to CCR
      return {static_cast<uint16_t>(pick(3) == 0 ? 0x003C : pick(2) ? 0x023C : 0x0A3C), pick(32)};
    default: return {static_cast<uint16_t>(0x0100 | dx << 9 | dy), 0x4840};           // BTST Dx,Dy; SWAP D0
  }
}

class Cpu68FlagsTest : public Cpu68Test {
 protected:
  // Loads the program and the same starting registers for either run.
  void prepare(const std::vector<uint16_t>& program, const uint32_t (&d)[8], uint32_t sr) {
    uint32_t at = CODE;
    for (uint16_t w : program) words(at, {w}), at += 2;
    start(CODE, sr);
    for (int i = 0; i < 8; ++i) cpu.d[i] = d[i];
  }
};

TEST_F(Cpu68FlagsTest, RunRoutineMatchesStepByStepExecution) {
  std::mt19937 rng(68000);
  for (int round = 0; round < ROUNDS; ++round) {
    std::vector<uint16_t> program;
    const int count = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < count; ++i)
      for (uint16_t w : random_instruction(rng)) program.push_back(w);
    // The last instruction reads the flags, then the routine returns.
    program.push_back(0x40C6);  // MOVE SR,D6
    program.push_back(0x4E75);  // RTS
    const uint32_t end = CODE + 2 * static_cast<uint32_t>(program.size()) - 2;
    uint32_t d[8];
    for (uint32_t& v : d) v = rng() % 4 ? rng() : (rng() % 2 ? 0 : 0x80 << (8 * (rng() % 4)));
    const uint32_t sr = 0x2300 | (rng() & 0x1F);

    prepare(program, d, sr);
    for (int guard = 0; cpu.pc != end && guard < 200; ++guard) cpu68_execute(&cpu);
    ASSERT_EQ(cpu.pc, end) << "round " << round;
    uint32_t stepped[8];
    for (int i = 0; i < 8; ++i) stepped[i] = cpu.d[i];
    const uint32_t stepped_sr = cpu.sr;

    prepare(program, d, sr);
    cpu68_run_routine(&cpu, 0);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(cpu.d[i], stepped[i]) << "round " << round << " D" << i;
    ASSERT_EQ(cpu.sr, stepped_sr) << "round " << round;
  }
  EXPECT_EQ(cpu68_error_pop(&cpu), nullptr);
}

}  // namespace
