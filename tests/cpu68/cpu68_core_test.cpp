// CPU life cycle, register image and the emulator's error stack.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/cpu68/cpu68_fixture.h"

namespace {

// Accepts 0xDEAD0000 to 0xDEAD0FFF: the high half must be 0xDEAD, which makes the int negative,
// and bits 12 to 15 must be clear.
bool is_error_code(int code) {
  const uint32_t c = static_cast<uint32_t>(code);
  return code < 0 && (c >> 16) == 0xDEAD && (c & 0xF000) == 0;
}

// Each size is meant to fail a different check: 0x60000 is in range but has two bits set, while
// 0x80000 is a power of 2 but not the 4 MB the core is built for.
TEST(Cpu68Init, RefusesUnusableMemoryWithItsMessage) {
  static uint8_t block[CPU68_MEMORY_ALLOC];
  static Cpu68 cpu;
  struct Case {
    uint8_t* memory;
    uint32_t size;
    const char* message;
  } cases[] = {
      {nullptr, 0x400000, "EMU68_init : NULL pointer"},
      {block, 0x10000, "EMU68_init : memory amount must be >= 128Kb"},
      {block, 0x2000000, "EMU68_init : memory amount must be < 16mb"},
      {block, 0x60000, "EMU68_init : memory amount must be a power of 2"},
      {block, 0x80000, "EMU68_init : memory amount incompatible with EMU68 version"},
      {block, 0x1000000, "EMU68_init : memory amount incompatible with EMU68 version"},
  };
  for (const Case& c : cases) {
    int code = EMU68_init(&cpu, c.memory, c.size);
    EXPECT_TRUE(is_error_code(code)) << std::hex << code;
    const char* text = cpu68_error_pop(&cpu);
    EXPECT_STREQ(text ? text : "", c.message) << "size " << std::hex << c.size;
  }
}

TEST_F(Cpu68Test, InitAndResetLeaveThePowerOnState) {
  // The first pass checks the state the fixture leaves. Its tail then dirties the registers and
  // the cycle count and resets, so the second pass proves that the reset itself restores them.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(cpu.d[i], 0u);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(cpu.a[i], 0u);
    // The stack starts one long below the top of the 4 MB RAM: 0x400000 - 4.
    EXPECT_EQ(cpu.a[7], 0x3FFFFCu);
    EXPECT_EQ(cpu.sr, 0x2700u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu68_get_cycle(&cpu), 0u);
    EXPECT_EQ(cpu.memory_mask, 0x3FFFFFu);
    RegisterSet68 r{};
    for (int i = 0; i < 8; ++i) r.d[i] = r.a[i] = 0x1111 * (i + 1);
    r.usp = 0x4444;
    r.pc = 0x1234;
    r.sr = 0x0010;
    cpu68_load_registers(&cpu, &r);
    cpu68_set_cycle(&cpu, 99);
    cpu68_reset(&cpu);
    EXPECT_EQ(cpu.usp, 0x4444u);  // USP is not part of the reset
  }
}

TEST_F(Cpu68Test, RegisterImageRoundTripsAndNullIsIgnored) {
  RegisterSet68 in{}, out{};
  // Every register gets its own value, so a swapped or skipped one shows up in the comparison.
  for (int i = 0; i < 8; ++i) {
    in.d[i] = 0x10000000u + i;
    in.a[i] = 0x20000000u + i;
  }
  in.usp = 0x30000000;
  in.pc = 0x40000000;
  in.sr = 0x271F;
  cpu68_load_registers(&cpu, &in);
  // The null calls sit between the real load and store, so any change they made to the registers
  // would reach the output.
  cpu68_load_registers(&cpu, nullptr);
  cpu68_store_registers(&cpu, nullptr);
  cpu68_store_registers(&cpu, &out);
  EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
  cpu68_clear(&cpu);
  EXPECT_EQ(cpu.memory, nullptr);
  EXPECT_EQ(cpu.a[7], 0u);
  EXPECT_EQ(cpu.memory_size, 0u);
}

TEST_F(Cpu68Test, ErrorStackKeepsTheFourNewest) {
  // Five pushes into four slots drop message 1; pops then run from newest to oldest and end with
  // null.
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(is_error_code(cpu68_error_push(&cpu, "message %d", i)));
  EXPECT_EQ(pop_text(), "message 5");
  EXPECT_EQ(pop_text(), "message 4");
  EXPECT_EQ(pop_text(), "message 3");
  EXPECT_EQ(pop_text(), "message 2");
  EXPECT_EQ(cpu68_error_pop(&cpu), nullptr);
  cpu68_error_push(&cpu, "%s", std::string(300, 'x').c_str());
  EXPECT_EQ(pop_text(), std::string(127, 'x'));
  // Round the four slots several times, with pops between the pushes.
  for (int i = 1; i <= 11; ++i) {
    // Pops follow pushes 3, 6 and 9. Push 7 fills the stack with 2, 4, 5, 7; later pushes drop 2,
    // 4 and 5, leaving 7, 8, 10, 11.
    cpu68_error_push(&cpu, "message %d", i);
    if (i % 3 == 0) {
      EXPECT_EQ(pop_text(), "message " + std::to_string(i));
    }
  }
  for (int i : {11, 10, 8, 7}) EXPECT_EQ(pop_text(), "message " + std::to_string(i));
  EXPECT_EQ(cpu68_error_pop(&cpu), nullptr);
}

// An illegal instruction leaves "Illegal pc:%06x" with the address after it.
TEST_F(Cpu68Test, IllegalInstructionLeavesItsAddress) {
  // Illegal instruction is vector 4, so its handler address is the long at 4 * 4 = 0x10.
  long_at(0x10, 0x3000);
  for (uint32_t at : {0x0u, 0x2000u, 0x3FFFFCu, 0xFFFFFEu, 0x1000000u, 0xABCDEF0u, 0xFFFFFFFCu}) {
    // The opcode is stored at the masked address, because the high addresses are mirrors of the
    // same RAM.
    words(at & (CPU68_MEMORY_SIZE - 1), {0x4AFC});
    start(at, 0x2300, 0x7FF00);
    cpu68_execute(&cpu);
    char text[32];
    // The message keeps the full unmasked address, and %06x only sets a minimum width: 0xABCDEF0
    // gives "abcdef2", seven digits.
    std::snprintf(text, sizeof text, "Illegal pc:%06x", at + 2);
    EXPECT_EQ(pop_text(), text);
    EXPECT_EQ(cpu.pc, 0x3000u);
  }
}

TEST_F(Cpu68Test, IsTheFastBuild) { EXPECT_EQ(cpu68_is_debug_build(), 0); }

}  // namespace
