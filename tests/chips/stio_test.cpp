// The ST's other I/O registers that replay code reads: the keyboard and MIDI
// ACIAs, the video registers and the memory configuration, driven by the
// assembled routines of asm/stio.s and through their bus plug-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "chips/acia6850.h"
#include "chips/shifter.h"
#include "chips/stglue.h"
#include "cpu68/cpu68.h"
#include "tests/chips/cpu_program.h"

namespace {

using namespace chips_test;

// Where the program's routines leave what they read.
constexpr uint32_t RESULT = 0x1000;

// The routines of asm/stio.s, by their place in its branch table.
enum Routine { MIDI_SEND, ACIA_STATUS, VIDEO_BASE, VIDEO_COUNTER, PALETTE, MEMORY_CONFIG };

// An ST with nothing but the three plug-ins, running routines the way the engine
// runs a replay's entries.
class StIo : public ::testing::Test {
 protected:
  std::vector<uint8_t> ram = std::vector<uint8_t>(CPU68_MEMORY_ALLOC);

  Cpu68 machine{};
  Cpu68* const cpu = &machine;
  Acia aciaChips{};
  Acia* const acia = &aciaChips;
  Shifter shifter{};
  Shifter* const video = &shifter;
  StGlue mmu{};
  StGlue* const glue = &mmu;

  void SetUp() override {
    acia_init(acia);
    video_init(video);
    mmu_init(glue);
    boot_program(cpu, ram, {&video->io, &glue->io, &acia->io}, "stio");
  }
  void TearDown() override { cpu68_clear(cpu); }

  // Runs one routine to its return in a run of `budget` cycles; fails on any
  // message, such as the runaway stop of a routine that never returns.
  void run(Routine r, uint32_t budget = 0) { call_routine(cpu, r, {}, budget); }

  uint32_t byte(uint32_t at) const { return ram[at]; }
  uint32_t word(uint32_t at) const { return ram[at] << 8 | ram[at + 1]; }
  uint32_t lng(uint32_t at) const { return word(at) << 16 | word(at + 2); }
};

TEST_F(StIo, MidiSendLoopReturnsWithItsBytesSent) {
  run(MIDI_SEND);
  EXPECT_EQ(lng(RESULT), 0xFFFFFFFFu);
  const AciaState* midi = acia_state(acia, ACIA_MIDI);
  EXPECT_EQ(midi->sentCount, 6u);
  EXPECT_EQ(midi->sent, 0x00u);  // the note off's velocity, last of the message
  const AciaState* keyboard = acia_state(acia, ACIA_KEYBOARD);
  EXPECT_EQ(keyboard->sentCount, 1u);
  EXPECT_EQ(keyboard->sent, 0x12u);
  EXPECT_STREQ(acia->io.name, "ACIA 6850");
}

TEST_F(StIo, AciaStatusShowsReadyToSendAndNothingReceived) {
  run(ACIA_STATUS);
  EXPECT_EQ(byte(RESULT), ACIA_TDRE);
  EXPECT_EQ(word(RESULT + 2), 0x02FFu);  // the ACIA drives the high byte alone
  EXPECT_EQ(byte(RESULT + 4), ACIA_TDRE);
  EXPECT_EQ(byte(RESULT + 5), ACIA_TDRE);  // still after a master reset
  EXPECT_EQ(byte(RESULT + 6), 0u);
  EXPECT_EQ(lng(RESULT + 8), 0x02FF00FFu);
  EXPECT_EQ(acia_state(acia, ACIA_MIDI)->control, 0x95u);
  EXPECT_EQ(acia_state(acia, ACIA_KEYBOARD)->control, 0u);
  EXPECT_EQ(acia_state(acia, ACIA_MIDI)->sentCount, 0u);  // control writes send nothing
}

TEST_F(StIo, AciaRegistersByAddress) {
  struct Case {
    uint32_t address;
    uint32_t value;
  };
  // Status at 0 and 4, data at 2 and 6, the undriven odd bytes, nothing past 7.
  for (const Case c : {Case{0xFFFFFC00, 0x02}, Case{0xFFFFFC01, 0xFF}, Case{0xFFFFFC02, 0x00}, Case{0xFFFFFC03, 0xFF},
                       Case{0xFFFFFC04, 0x02}, Case{0xFFFFFC05, 0xFF}, Case{0xFFFFFC06, 0x00}, Case{0xFFFFFC07, 0xFF},
                       Case{0xFFFFFC08, 0x00}, Case{0xFFFFFC20, 0x00}, Case{0xFFFFFCFF, 0x00}}) {
    EXPECT_EQ(bus_read_byte(cpu, c.address), c.value) << std::hex << c.address;
  }
  EXPECT_EQ(bus_read_word(cpu, 0xFFFFFC06), 0x00FFu);
  EXPECT_EQ(bus_read_long(cpu, 0xFFFFFC04), 0x02FF00FFu);
  // Only the even bytes of a wider write reach a chip.
  bus_write_word(cpu, 0xFFFFFC02, 0x1234);
  bus_write_long(cpu, 0xFFFFFC04, 0x03AA55BB);
  bus_write_byte(cpu, 0xFFFFFC07, 0x77);
  EXPECT_EQ(acia_state(acia, ACIA_KEYBOARD)->sent, 0x12u);
  EXPECT_EQ(acia_state(acia, ACIA_KEYBOARD)->sentCount, 1u);
  EXPECT_EQ(acia_state(acia, ACIA_MIDI)->control, 0x03u);
  EXPECT_EQ(acia_state(acia, ACIA_MIDI)->sent, 0x55u);
  EXPECT_EQ(acia_state(acia, ACIA_MIDI)->sentCount, 1u);
  EXPECT_EQ(acia->io.next_interrupt(&acia->io, 0), NO_INTERRUPT);
  EXPECT_EQ(acia->io.interrupt_at(&acia->io, 0), nullptr);
}

TEST_F(StIo, VideoBaseReadsBackAsWritten) {
  run(VIDEO_BASE);
  // After reset the screen is the last 32 KB of the 4 MB.
  EXPECT_EQ(byte(RESULT), 0x3Fu);
  EXPECT_EQ(byte(RESULT + 1), 0x80u);
  EXPECT_EQ(byte(RESULT + 2), 0x00u);
  EXPECT_EQ(word(RESULT + 4), 0x1234u);
  EXPECT_EQ(byte(RESULT + 6), 0x56u);
  EXPECT_EQ(byte(RESULT + 7), 0x00u);  // a new middle byte clears the STE low byte
  EXPECT_EQ(word(RESULT + 8), 0x0012u);
}

// The counter's place in the screen: base 0x3F8000 and 32000 bytes.
constexpr uint32_t SCREEN = VIDEO_BASE_AT_RESET;
::testing::AssertionResult in_screen(uint32_t counter) {
  if (counter < SCREEN || counter >= SCREEN + VIDEO_SCREEN_BYTES || (counter & 1))
    return ::testing::AssertionFailure() << std::hex << counter << " is not a word of the screen";
  return ::testing::AssertionSuccess();
}

// The counter read byte by byte as code does, from a handler running at cycle.
uint32_t counter_at(Shifter* video, uint32_t cycle) {
  return video->io.read_byte(&video->io, 0xFFFF8205, cycle) << 16 | video->io.read_byte(&video->io, 0xFFFF8207, cycle) << 8 |
         video->io.read_byte(&video->io, 0xFFFF8209, cycle);
}

TEST_F(StIo, VideoCounterMovesBetweenTwoReads) {
  run(VIDEO_COUNTER);
  const uint32_t first = lng(RESULT), second = lng(RESULT + 4);
  EXPECT_TRUE(in_screen(first));
  EXPECT_TRUE(in_screen(second));
  EXPECT_GT(second, first);
  // Both sync loops return after one pass: every read finds the counter moved on.
  EXPECT_EQ(lng(RESULT + 8), 1u);
  EXPECT_GE(lng(RESULT + 12), 1u);
  EXPECT_LE(lng(RESULT + 12), 2u);
}

TEST_F(StIo, VideoCounterFollowsTheFramePosition) {
  struct Case {
    uint8_t sync;
    uint32_t cycles;  // since reset, at the start of the routine
    uint32_t offset;  // expected share of the screen
  };
  // 160256 cycles a frame at 50 Hz, 133604 at 60 Hz, each over 32000 bytes; the
  // routine's own reads come a few bytes later.
  for (const Case c : {Case{0xFE, 0, 0}, Case{0xFE, 5008, 1000}, Case{0xFE, 80128, 16000}, Case{0xFE, 160000, 31948},
                       Case{0xFE, 160256 + 40064, 8000}, Case{0xFE, 3 * 160256 + 120192, 24000},
                       Case{0xFC, 66802, 16000}, Case{0xFC, 133604 + 33401, 8000}}) {
    SetUp();
    bus_write_byte(cpu, 0xFFFF820A, c.sync);
    cpu68_set_cycle(cpu, c.cycles);  // the previous run's length, added at the next run
    run(VIDEO_COUNTER);
    const uint32_t counter = lng(RESULT);
    EXPECT_TRUE(in_screen(counter)) << c.cycles;
    EXPECT_GE(counter - SCREEN, c.offset) << c.cycles;
    EXPECT_LE(counter - SCREEN, c.offset + 8) << c.cycles;
  }
}

TEST_F(StIo, VideoCounterMovesAtTheCycleAnInterruptRunsAt) {
  // The bus hands each access its cycle in the frame: a handler at cycle t sees t.
  const uint32_t early = counter_at(video, 1000);
  const uint32_t late = counter_at(video, 100000);
  EXPECT_TRUE(in_screen(early));
  EXPECT_TRUE(in_screen(late));
  // Three reads of 12 cycles each separate the two besides the cycles.
  EXPECT_NEAR(static_cast<double>(late - early), (100000 - 1000 + 36) * 32000.0 / 160256, 4);
  // Across runs the frame position keeps going: a 100 Hz replay's run of 80128
  // cycles is half a frame, and 50 of them end where they began, 25 frames on.
  const uint32_t before = counter_at(video, 0);
  video->io.adjust_cycles(&video->io, 80128);
  const uint32_t half = counter_at(video, 0);
  for (int i = 1; i < 50; i++) video->io.adjust_cycles(&video->io, 80128);
  const uint32_t after = counter_at(video, 0);
  EXPECT_NEAR(static_cast<double>(half - before), (80128 + 36) * 32000.0 / 160256, 4);
  EXPECT_NEAR(static_cast<double>(after - before), 72 * 32000.0 / 160256, 4);
}

TEST_F(StIo, PaletteRoundTripKeepsTwelveBits) {
  run(PALETTE);
  for (int i = 0; i < 16; i++) EXPECT_EQ(word(RESULT + 2 * i), 0u) << i;
  const uint32_t colours[16] = {0x000, 0xFFF, 0x777, 0x123, 0x456, 0x789, 0xABC, 0xDEF,
                                0xFFF, 0x700, 0x070, 0x007, 0x111, 0x888, 0x555, 0x333};
  for (int i = 0; i < 16; i++) EXPECT_EQ(word(RESULT + 0x20 + 2 * i), colours[i]) << i;
  EXPECT_EQ(word(RESULT + 0x40), 0x00ABu);
}

TEST_F(StIo, VideoRegistersByOffset) {
  struct Case {
    uint32_t address;
    uint32_t written;
    uint32_t read;
  };
  // Each register keeps its bits; the counter ignores writes; the rest holds nothing.
  const Case cases[] = {
      {0xFFFF8201, 0xFF, 0x3F}, {0xFFFF8203, 0xFF, 0xFF}, {0xFFFF820D, 0xFF, 0xFE}, {0xFFFF820F, 0xFF, 0xFF},
      {0xFFFF820A, 0xFC, 0xFC}, {0xFFFF8260, 0x02, 0x02}, {0xFFFF8264, 0xFF, 0x0F}, {0xFFFF8265, 0xFF, 0x0F},
      {0xFFFF8240, 0xFF, 0x0F}, {0xFFFF8241, 0xFF, 0xFF}, {0xFFFF825E, 0xFF, 0x0F}, {0xFFFF825F, 0x5A, 0x5A},
      {0xFFFF8200, 0x77, 0x00}, {0xFFFF820B, 0x77, 0x00}, {0xFFFF8211, 0x77, 0x00}, {0xFFFF8261, 0x77, 0x00},
      {0xFFFF8280, 0x77, 0x00}, {0xFFFF82FF, 0x77, 0x00},
  };
  for (const Case& c : cases) {
    video->io.write_byte(&video->io, c.address, c.written, 0);
    EXPECT_EQ(video->io.read_byte(&video->io, c.address, 0), c.read) << std::hex << c.address;
  }
  const uint32_t base = video->io.read_long(&video->io, 0xFFFF8200, 0);
  video->io.write_byte(&video->io, 0xFFFF8205, 0x12, 0);
  video->io.write_word(&video->io, 0xFFFF8209, 0x3456, 0);
  EXPECT_EQ(video->io.read_long(&video->io, 0xFFFF8200, 0), base);
  EXPECT_EQ(video->io.read_byte(&video->io, 0xFFFF820A, 0), 0x56u);  // the word's low byte lands on sync
}

TEST_F(StIo, VideoResetGivesTheShifterTosLeaves) {
  for (uint32_t a = 0xFFFF8200; a < 0xFFFF8300; a++) video->io.write_byte(&video->io, a, 0xFF, 0);
  video->io.adjust_cycles(&video->io, 12345);
  video_reset(video);
  EXPECT_EQ(video->io.read_byte(&video->io, 0xFFFF820A, 0), 0xFEu);  // 50 Hz
  EXPECT_EQ(video->io.read_byte(&video->io, 0xFFFF8260, 0), 0u);     // low resolution
  EXPECT_EQ(video->io.read_word(&video->io, 0xFFFF8260, 0), 0x0000u);
  video->io.write_byte(&video->io, 0xFFFF8260, 1, 0);
  EXPECT_EQ(video->io.read_word(&video->io, 0xFFFF8260, 0), 0x0100u);
  // Sync and the words around it; the counter's low byte sits in 0xFF8209.
  EXPECT_EQ(video->io.read_long(&video->io, 0xFFFF8208, 0) & 0xFF00FFFF, 0x0000FE00u);
  EXPECT_EQ(video->io.read_long(&video->io, 0xFFFF8200, 0), 0x003F0080u);
  EXPECT_EQ(video->io.read_byte(&video->io, 0xFFFF820D, 0), 0u);
  for (uint32_t a = 0xFFFF8240; a < 0xFFFF8260; a += 2) EXPECT_EQ(video->io.read_word(&video->io, a, 0), 0u);
  EXPECT_EQ(video->io.read_long(&video->io, 0xFFFF8264, 0), 0u);
  EXPECT_EQ(video->io.read_byte(&video->io, 0xFFFF820F, 0), 0u);
  EXPECT_TRUE(in_screen(counter_at(video, 0)));
  EXPECT_STREQ(video->io.name, "Shifter");
  EXPECT_EQ(video->io.next_interrupt(&video->io, 0), NO_INTERRUPT);
}

TEST_F(StIo, MemoryConfigurationOfAFourMegabyteMachine) {
  run(MEMORY_CONFIG);
  EXPECT_EQ(byte(RESULT), MMU_CONFIG_4MB);
  EXPECT_EQ(byte(RESULT + 1), 0x05u);
  EXPECT_EQ(word(RESULT + 2), 0x0005u);
  EXPECT_EQ(bus_read_long(cpu, 0xFFFF8000), 0x00050000u);
  bus_write_word(cpu, 0xFFFF8000, 0xFFFF);  // the even byte holds nothing
  EXPECT_EQ(bus_read_byte(cpu, 0xFFFF8000), 0u);
  EXPECT_EQ(bus_read_byte(cpu, 0xFFFF8001), 0xFFu);
  EXPECT_STREQ(glue->io.name, "MMU");
}

TEST_F(StIo, RegistersAnswerAtTheirStAddressesOnly) {
  // The bus sends every address with bit 23 set to a page by bits 8-15 alone; on
  // an ST only 0xFFxxxx holds these registers, whatever bits 24-31 say. Away from
  // it the Shifter page shows sync and resolution alone, both ways.
  bus_write_byte(cpu, 0xFFFF8260, 1);
  struct Case {
    uint32_t address;
    uint32_t value;
  };
  for (const Case c : {Case{0x00FF8201, 0x3F}, Case{0x12FF8203, 0x80}, Case{0x00FFFC04, ACIA_TDRE}, Case{0x00FF8001, 0x0A},
                       Case{0xFFFA8201, 0x00}, Case{0xFFFA8209, 0x00}, Case{0xFFFA8240, 0x00}, Case{0xFFE5FC00, 0x00},
                       Case{0xFFF0FC11, 0x00}, Case{0xFF8D8001, 0x00}, Case{0xFFFA820A, 0xFE}, Case{0xFFF78260, 0x01}}) {
    EXPECT_EQ(bus_read_byte(cpu, c.address), c.value) << std::hex << c.address;
  }
  EXPECT_EQ(bus_read_long(cpu, 0xFFFA8208), 0x0000FE00u);
  bus_write_byte(cpu, 0xFFFA8203, 0x12);
  bus_write_word(cpu, 0xFFFA8240, 0x0777);
  bus_write_byte(cpu, 0xFFFAFC06, 0x90);
  bus_write_byte(cpu, 0xFFFA8001, 0x05);
  bus_write_byte(cpu, 0xFFFA820A, 0xFC);
  EXPECT_EQ(bus_read_byte(cpu, 0xFFFF8203), 0x80u);
  EXPECT_EQ(bus_read_word(cpu, 0xFFFF8240), 0u);
  EXPECT_EQ(acia_state(acia, ACIA_MIDI)->sentCount, 0u);
  EXPECT_EQ(bus_read_byte(cpu, 0xFFFF8001), MMU_CONFIG_4MB);
  EXPECT_EQ(bus_read_byte(cpu, 0xFFFF820A), 0xFCu);
}

TEST_F(StIo, CpuResetPutsEveryRegisterBack) {
  run(MIDI_SEND);
  run(VIDEO_BASE);
  run(PALETTE);
  run(MEMORY_CONFIG);
  cpu68_reset(cpu);
  EXPECT_EQ(bus_read_long(cpu, 0xFFFF8200), 0x003F0080u);
  EXPECT_EQ(bus_read_byte(cpu, 0xFFFF820D), 0u);
  for (uint32_t a = 0xFFFF8240; a < 0xFFFF8260; a += 4) EXPECT_EQ(bus_read_long(cpu, a), 0u);
  EXPECT_EQ(bus_read_byte(cpu, 0xFFFF8001), MMU_CONFIG_4MB);
  EXPECT_EQ(acia_state(acia, ACIA_MIDI)->sentCount, 0u);
  EXPECT_EQ(acia_state(acia, ACIA_KEYBOARD)->sentCount, 0u);
}

}  // namespace
