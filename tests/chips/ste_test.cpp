// STE DMA sound, MicroWire and the Shifter, through their bus plug-ins.
#include "chips/ste.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Ste : public ::testing::Test {
 protected:
  // The 68000 RAM block the engine allocates: 512 KB and three spare bytes.
  std::vector<uint8_t> ram = std::vector<uint8_t>(CPU68_MEMORY_ALLOC);
  void SetUp() override {
    ste_init();
    ste_sampling_rate(44100);
  }
  static void microwire(uint32_t mask, uint32_t data) {
    ste_io.write_word(0xFFFF8924, mask, 0);
    ste_io.write_word(0xFFFF8922, data, 0);
  }
  static void set_address(uint32_t first, uint32_t address) {
    for (int i = 0; i < 3; i++) ste_io.write_byte(first + 2 * i, address >> (16 - 8 * i), 0);
  }
  // Programs a sound from start to end with the given mode and control.
  static void play(uint32_t start, uint32_t end, int mode, int control) {
    set_address(0xFFFF8903, start);
    set_address(0xFFFF890F, end);
    ste_io.write_byte(0xFFFF8921, mode, 0);
    ste_io.write_byte(0xFFFF8901, control, 0);
  }
  static uint32_t current_address() {
    return ste_io.read_byte(0xFFFF8909, 0) << 16 | ste_io.read_byte(0xFFFF890B, 0) << 8 |
           ste_io.read_byte(0xFFFF890D, 0);
  }
  static int16_t left(int32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
  static int16_t right(int32_t w) { return static_cast<int16_t>(static_cast<uint32_t>(w) >> 16); }
};

TEST_F(Ste, MicroWireCommands) {
  struct Case {
    uint32_t data;
    int32_t SteMixerSettings::*field;
    int32_t expected;
  } cases[] = {
      {0x04E8, &SteMixerSettings::masterDb, 0},     // master volume 40
      {0x04D4, &SteMixerSettings::masterDb, -40},   // master volume 20
      {0x04FF, &SteMixerSettings::masterDb, 0},     // above 40 counts as 40
      {0x0446, &SteMixerSettings::bassDb, 0},       // bass 6
      {0x048C, &SteMixerSettings::trebleDb, 12},    // treble 12
      {0x054A, &SteMixerSettings::volumeADb, -20},  // volume A 10
      {0x0514, &SteMixerSettings::volumeBDb, 0},    // volume B 20
      {0x0514, &SteMixerSettings::averageDb, -10},
      {0x0402, &SteMixerSettings::mixMode, 2},
  };
  for (const Case& c : cases) {
    microwire(0x07FF, c.data);
    EXPECT_EQ(ste_mixer_settings()->*c.field, c.expected) << std::hex << c.data;
  }
  // A mask further left moves the command with it.
  microwire(0x7FF0, 0x04E0 << 4 | 0x00);
  EXPECT_EQ(ste_mixer_settings()->masterDb, -16);  // master 32
}

TEST_F(Ste, MicroWireIgnoresOtherAddressesAndEmptyMask) {
  // With an 11-bit mask the address is data bits 10-9, which must be 1 and 0.
  for (uint32_t data : {0x0602u, 0x0002u, 0x0202u}) {
    microwire(0x07FF, data);
    EXPECT_EQ(ste_mixer_settings()->mixMode, 1) << std::hex << data;
  }
  microwire(0x0000, 0x0402);
  EXPECT_EQ(ste_mixer_settings()->mixMode, 1);
}

TEST_F(Ste, MixModesSetTheYmLevel) {
  struct Case {
    uint32_t command;
    int16_t ym;
  } cases[] = {{0x0402, 0}, {0x0401, 750}, {0x0400, 750}, {0x0403, 750}};
  for (const Case& c : cases) {
    microwire(0x07FF, c.command);
    int32_t s[4] = {1000, 1000, 1000, 1000};
    ste_mix(s, ram.data(), 4);
    for (int32_t w : s) {
      EXPECT_EQ(left(w), c.ym) << std::hex << c.command;
      EXPECT_EQ(right(w), c.ym) << std::hex << c.command;
    }
  }
}

TEST_F(Ste, RegisterMap) {
  ste_io.write_byte(0xFFFF8904, 0x12, 0);  // even offsets below 0x22: not there
  EXPECT_EQ(ste_io.read_byte(0xFFFF8904, 0), 0u);
  ste_io.write_long(0xFFFF8930, 0x11223344, 0);  // 0x22-0x3F read back
  EXPECT_EQ(ste_io.read_long(0xFFFF8930, 0), 0x11223344u);
  ste_io.write_byte(0xFFFF8909, 0x07, 0);  // the current address is read only
  EXPECT_EQ(ste_io.read_byte(0xFFFF8909, 0), 0u);
  ste_io.write_word(0xFFFF8920, 0x0081, 0);
  EXPECT_EQ(ste_io.read_word(0xFFFF8920, 0), 0x0081u);
  ste_reset();
  EXPECT_EQ(ste_io.read_byte(0xFFFF8921, 0), 0u);
  EXPECT_EQ(ste_io.read_byte(0xFFFF8930, 0), 0x11u);  // beyond 0x25: kept
}

TEST_F(Ste, OneShotSoundEndsMidFrame) {
  for (int i = 0; i < 0x40; i++) ram[0x10000 + i] = 64;
  play(0x10000, 0x10040, 0x81, 1);  // mono, 12516 Hz: step (12516 << 8) / 44100 = 72
  EXPECT_EQ(current_address(), 0x10000u);
  std::vector<int32_t> s(883, 1000);  // a steady YM level under the sound
  ste_mix(s.data(), ram.data(), 883);
  // 0x40 bytes x 256 / 72 per sample: the 228th sample reaches the end. Mode 1 mixes
  // (64 x 65536 + 1000 x 768) >> 10, then the YM alone at 0.75.
  for (int i = 0; i < 883; i++) {
    int16_t expected = i < 228 ? 64 * 64 + 750 : 750;
    ASSERT_EQ(left(s[i]), expected) << i;
    ASSERT_EQ(right(s[i]), expected) << i;
  }
  EXPECT_EQ(ste_io.read_byte(0xFFFF8901, 0), 0u);
  EXPECT_EQ(current_address(), 0x10000u);
}

TEST_F(Ste, StereoAtFullRateStepsBySixHundredEightyOne) {
  for (int i = 0; i < 0x1000; i += 2) {
    ram[0x20000 + i] = 10;
    ram[0x20001 + i] = static_cast<uint8_t>(-20);
  }
  play(0x20000, 0x21000, 0x03, 3);  // stereo, 50066 Hz, loop
  std::vector<int32_t> s(100, 0);
  ste_mix(s.data(), ram.data(), 100);
  for (int32_t w : s) {
    ASSERT_EQ(left(w), 10 * 64);
    ASSERT_EQ(right(w), -20 * 64);
  }
  // Position advances (50066 << 9) / 44100 = 581 per sample, in 1/256 bytes.
  EXPECT_EQ(current_address(), 0x20000u + 100 * 581 / 256);
  EXPECT_EQ(ste_io.read_byte(0xFFFF8908, 0), 0u);
}

TEST_F(Ste, LoopTakesTheNewEndAtTheLoopPoint) {
  for (int i = 0; i < 0x100; i++) ram[0x30000 + i] = i < 0x80 ? 1 : 2;
  play(0x30000, 0x30080, 0x80, 3);  // mono 6258 Hz, loop: step (6258 << 8) / 44100 = 36
  set_address(0xFFFF890F, 0x30100);  // the new end waits for the loop point
  std::vector<int32_t> s(3000, 0);
  ste_mix(s.data(), ram.data(), 3000);
  // First pass: 0x80 bytes = 911 samples; the second pass plays the longer block.
  EXPECT_EQ(left(s[900]), 64);
  EXPECT_EQ(left(s[1500]), 64);
  EXPECT_EQ(left(s[2500]), 128);
  EXPECT_EQ(ste_io.read_byte(0xFFFF8901, 0), 3u);
}

TEST_F(Ste, AddressesBeyondRamStayInside) {
  for (int control : {1, 3}) {
    play(0xFFFFF0, 0xFFFFFF, 0x03, control);
    std::vector<int32_t> s(2000, 0);
    ste_mix(s.data(), ram.data(), 2000);
    play(0x7FFFF, 0x90000, 0x83, control);
    ste_mix(s.data(), ram.data(), 2000);
  }
  ste_mix(nullptr, ram.data(), 0);
}

TEST_F(Ste, ShifterRegisters) {
  shifter_io.write_byte(0xFFFF8260, 2, 0);
  shifter_io.write_byte(0xFFFF820A, 0xFC, 0);
  shifter_reset();
  EXPECT_EQ(shifter_io.read_byte(0xFFFF820A, 0), 0xFEu);
  EXPECT_EQ(shifter_io.read_byte(0xFFFF8260, 0), 0u);
  shifter_io.write_byte(0xFFFF8260, 1, 0);
  EXPECT_EQ(shifter_io.read_word(0xFFFF8260, 0), 0x0100u);
  EXPECT_EQ(shifter_io.read_long(0xFFFF8208, 0), 0x0000FE00u);
  shifter_io.write_byte(0xFFFF8240, 0x77, 0);  // any other offset: nothing there
  EXPECT_EQ(shifter_io.read_byte(0xFFFF8240, 0), 0u);
  EXPECT_STREQ(shifter_io.name, "Shifter");
}

}  // namespace
