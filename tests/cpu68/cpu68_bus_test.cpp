// The bus: RAM mirroring and the spare bytes, I/O page decoding, attach and detach,
// and the block checks used to place code in RAM.
#include <vector>

#include "tests/cpu68/cpu68_fixture.h"

namespace {

struct Access {
  char kind;
  uint32_t address, value, cycle;
};
std::vector<Access> seen;

uint32_t rec_rb(IoPlugin*, uint32_t a, uint32_t c) {
  seen.push_back({'b', a, 0, c});
  return 0xA5;
}
uint32_t rec_rw(IoPlugin*, uint32_t a, uint32_t c) {
  seen.push_back({'w', a, 0, c});
  return 0xBEEF;
}
void rec_wb(IoPlugin*, uint32_t a, uint32_t v, uint32_t c) { seen.push_back({'B', a, v, c}); }
void rec_wl(IoPlugin*, uint32_t a, uint32_t v, uint32_t c) { seen.push_back({'L', a, v, c}); }

// A chip on page 0x88 with byte and word reads and byte and long writes only.
IoPlugin make_chip() {
  IoPlugin p{};
  p.addr_lo = 0xFFFF8800;
  p.addr_hi = 0xFFFF88FF;
  p.read_byte = rec_rb;
  p.read_word = rec_rw;
  p.write_byte = rec_wb;
  p.write_long = rec_wl;
  return p;
}

TEST_F(Cpu68Test, RamMirrorsEvery4MbAndUsesTheSpareBytes) {
  bus_write_byte(&cpu, 0x400000, 0x5A);
  EXPECT_EQ(ram[0], 0x5A);
  EXPECT_EQ(bus_read_byte(&cpu, 0x01000000), 0x5Au);
  EXPECT_EQ(bus_read_byte(&cpu, 0x7F400000), 0x5Au);  // bit 23 clear: still RAM
  bus_write_byte(&cpu, 0x080000, 0x77);  // above the old 512 KB: plain RAM now
  EXPECT_EQ(ram[0x80000], 0x77);
  EXPECT_EQ(ram[0], 0x5A);
  ram[0x3FFFFF] = 0x12;
  ram[0x400000] = 0x34;
  EXPECT_EQ(bus_read_word(&cpu, 0x3FFFFF), 0x1234u);
  bus_write_long(&cpu, 0x3FFFFE, 0xA1B2C3D4);
  EXPECT_EQ(ram[0x3FFFFE], 0xA1);
  EXPECT_EQ(ram[0x400000], 0xC3);
  EXPECT_EQ(ram[0x400001], 0xD4);
  EXPECT_EQ(ram[0], 0x5A);  // no wrap to address 0
  bus_write_word(&cpu, 0x1001, 0x8001);  // odd addresses are served too
  EXPECT_EQ(bus_read_word(&cpu, 0x1001), 0x8001u);
}

TEST_F(Cpu68Test, IoPageIsChosenByBits8To15WhenBit23IsSet) {
  static IoPlugin chip = make_chip();
  cpu68_attach_io(&cpu, &chip);
  cpu68_set_cycle(&cpu, 321);
  seen.clear();
  for (uint32_t a : {0xFF8800u, 0xDF8800u, 0x808802u, 0xFFFF8801u}) EXPECT_EQ(bus_read_byte(&cpu, a), 0xA5u);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].address, 0xDF8800u);
  EXPECT_EQ(seen[3].address, 0xFFFF8801u);  // the full address, bits 24-31 kept
  EXPECT_EQ(seen[3].cycle, 321u);
  bus_write_long(&cpu, 0xFF8804, 0x01020304);
  EXPECT_EQ(seen.back().kind, 'L');
  EXPECT_EQ(seen.back().value, 0x01020304u);
  // Absent operations answer with the defaults; so do pages nobody serves.
  seen.clear();
  EXPECT_EQ(bus_read_long(&cpu, 0xFF8800), 0u);
  bus_write_word(&cpu, 0xFF8800, 0xFFFF);
  EXPECT_EQ(bus_read_word(&cpu, 0xFF8900), 0u);
  bus_write_long(&cpu, 0xFF8900, 0xFFFFFFFF);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(ram[0xFF8900 & 0x3FFFFF], 0);  // I/O writes never reach RAM
}

TEST_F(Cpu68Test, AttachOnceDetachRestoresDefaults) {
  static IoPlugin chip = make_chip();
  cpu68_attach_io(&cpu, &chip);
  cpu68_attach_io(&cpu, &chip);
  EXPECT_EQ(cpu.io_count, 1u);
  EXPECT_EQ(cpu.io_list, &chip);
  EXPECT_EQ(chip.next, nullptr);
  static IoPlugin other = make_chip();
  other.addr_lo = 0xFFFFFA00;
  cpu68_attach_io(&cpu, &other);
  EXPECT_EQ(cpu.io_list, &other);
  EXPECT_EQ(other.next, &chip);
  cpu68_set_interrupt_source(&cpu, &other);
  cpu68_detach_all_io(&cpu);
  EXPECT_EQ(cpu.io_count, 0u);
  EXPECT_EQ(cpu.io_list, nullptr);
  EXPECT_EQ(cpu68_set_interrupt_source(&cpu, nullptr), &other);  // detach leaves the source
  seen.clear();
  EXPECT_EQ(bus_read_word(&cpu, 0xFF8800), 0u);
  EXPECT_EQ(bus_read_byte(&cpu, 0xFFFA01), 0u);
  EXPECT_TRUE(seen.empty());
}

TEST_F(Cpu68Test, CheckBlockRefusesWhatDoesNotFit) {
  struct Case {
    uint32_t address, length;
    const char* message;
  } cases[] = {
      {0x3F0000, 0x10000, "68K memory overflow :($3F0000-$0)"},
      {0, 0x400000, nullptr},
      {0, 0x400001, "Not enought 68K memory ($400001>$400000)"},
      {0x3FFFF0, 0x10, "68K memory overflow :($3FFFF0-$0)"},
      {0x3FFFF0, 0xF, nullptr},
      {0x70000, 0x1B0000, nullptr},  // a 1.7 MB tune at its load address
      {0x490000, 0x10, "68K memory overflow :($490000-$90010)"},
      // The whole RAM size from anywhere but 0 would run past the buffer.
      {0x10, 0x400000, "68K memory overflow :($10-$10)"},
  };
  for (const Case& c : cases) {
    drain_errors();
    int r = cpu68_check_block(&cpu, c.address, c.length);
    if (!c.message) {
      EXPECT_EQ(r, 0) << std::hex << c.address << "+" << c.length;
      continue;
    }
    EXPECT_LT(r, 0);
    EXPECT_EQ(pop_text(), c.message);
  }
  const uint8_t code[] = {0x4E, 0x75};
  EXPECT_EQ(cpu68_copy_to_memory(&cpu, 0x3FFFFC, code, 2), 0);
  EXPECT_EQ(word(0x3FFFFC), 0x4E75u);
  // Ending exactly at the top of RAM masks the end to 0: refused, nothing copied.
  EXPECT_LT(cpu68_copy_to_memory(&cpu, 0x3FFFFE, code, 2), 0);
  EXPECT_EQ(word(0x3FFFFE), 0u);
}

}  // namespace
