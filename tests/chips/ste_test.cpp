// STE DMA sound and MicroWire, through their bus plug-in.
#include "chips/ste.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class Ste : public ::testing::Test {
 protected:
  // The 68000 RAM block the engine allocates: 4 MB and its spare bytes.
  std::vector<uint8_t> ram = std::vector<uint8_t>(CPU68_MEMORY_ALLOC);
  // The chip's record (the fixture's name hides the type's).
  ::Ste chip;
  ::Ste* const ste = &chip;

  void SetUp() override {
    ste_init(ste);
    ste_sampling_rate(ste, 44100);
  }
  void microwire(uint32_t mask, uint32_t data) {
    ste->io.write_word(&ste->io, 0xFFFF8924, mask, 0);
    ste->io.write_word(&ste->io, 0xFFFF8922, data, 0);
  }
  void set_address(uint32_t first, uint32_t address, uint32_t cycle = 0) {
    for (int i = 0; i < 3; i++) ste->io.write_byte(&ste->io, first + 2 * i, address >> (16 - 8 * i), cycle);
  }
  // Programs a sound from start to end with the given mode and control.
  void play(uint32_t start, uint32_t end, int mode, int control, uint32_t cycle = 0) {
    set_address(0xFFFF8903, start, cycle);
    set_address(0xFFFF890F, end, cycle);
    ste->io.write_byte(&ste->io, 0xFFFF8921, mode, cycle);
    ste->io.write_byte(&ste->io, 0xFFFF8901, control, cycle);
  }
  uint32_t current_address() {
    return ste->io.read_byte(&ste->io, 0xFFFF8909, 0) << 16 | ste->io.read_byte(&ste->io, 0xFFFF890B, 0) << 8 |
           ste->io.read_byte(&ste->io, 0xFFFF890D, 0);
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
    EXPECT_EQ(ste_mixer_settings(ste)->*c.field, c.expected) << std::hex << c.data;
  }
  // A mask further left moves the command with it.
  microwire(0x7FF0, 0x04E0 << 4 | 0x00);
  EXPECT_EQ(ste_mixer_settings(ste)->masterDb, -16);  // master 32
}

TEST_F(Ste, MicroWireIgnoresOtherAddressesAndEmptyMask) {
  // With an 11-bit mask the address is data bits 10-9, which must be 1 and 0.
  for (uint32_t data : {0x0602u, 0x0002u, 0x0202u}) {
    microwire(0x07FF, data);
    EXPECT_EQ(ste_mixer_settings(ste)->mixMode, 1) << std::hex << data;
  }
  microwire(0x0000, 0x0402);
  EXPECT_EQ(ste_mixer_settings(ste)->mixMode, 1);
}

TEST_F(Ste, MicroWireTransferRotatesMaskAndDataThenEndsAsWritten) {
  microwire(0x07FF, 0x0400);
  // Each read is one clock of the 16-bit transfer: rotated left 1 to 15 bits, then as written.
  for (int k = 1; k <= 16; k++) {
    const uint32_t mask = (0x07FFu << (k & 15) | 0x07FFu >> (16 - (k & 15))) & 0xFFFF;
    ASSERT_EQ(ste->io.read_word(&ste->io, 0xFFFF8924, 0), mask) << k;
  }
  EXPECT_EQ(ste->io.read_word(&ste->io, 0xFFFF8924, 0), 0x07FFu);
  // Byte and long reads clock it too; the data register turns with the mask.
  microwire(0x07FF, 0x0400);
  EXPECT_EQ(ste->io.read_byte(&ste->io, 0xFFFF8925, 0), 0xFEu);
  EXPECT_EQ(ste->io.read_long(&ste->io, 0xFFFF8922, 0), 0x10001FFCu);
  EXPECT_EQ(ste_mixer_settings(ste)->mixMode, 0);  // the command took effect at the write
}

TEST_F(Ste, DmaFrameEndTimes) {
  struct Case {
    int mode, control;
    uint32_t length;
    uint64_t first, period;  // cycles; period 0: one end only
  } cases[] = {
      {0x83, 3, 100, 100 * 160, 100 * 160},   // mono 50066 Hz: 160 cycles a byte
      {0x80, 3, 100, 100 * 1280, 100 * 1280}, // mono 6258 Hz
      {0x01, 3, 100, 100 * 320, 100 * 320},   // stereo 12517 Hz: two bytes a sample
      {0x83, 1, 100, 100 * 160, 0},           // one shot
  };
  for (const Case& c : cases) {
    ste_reset(ste);
    play(0x10000, 0x10000 + c.length, c.mode, c.control, 1000);
    EXPECT_EQ(ste_dma_end_time(ste, 1), 1000 + c.first) << c.mode;
    EXPECT_EQ(ste_dma_end_time(ste, 3), c.period ? 1000 + c.first + 2 * c.period : STE_NEVER) << c.mode;
    EXPECT_EQ(ste_dma_ends_before(ste, 1000 + c.first), 0u);
    EXPECT_EQ(ste_dma_ends_before(ste, 1001 + c.first + c.period), c.period ? 2u : 1u);
  }
  // A new end written mid-sound is taken at the next loop point; the frame
  // boundary keeps every time.
  ste_reset(ste);
  play(0x10000, 0x10064, 0x83, 3);  // 16000 cycles a loop
  ste->io.adjust_cycles(&ste->io, 20000);
  set_address(0xFFFF890F, 0x10032, 5000);
  EXPECT_EQ(ste_dma_ends_before(ste, 25001), 1u);
  EXPECT_EQ(ste_dma_end_time(ste, 2), 32000u);
  EXPECT_EQ(ste_dma_end_time(ste, 3), 40000u);
  EXPECT_EQ(current_address(), 0x10000u + (20000 - 16000) / 160);  // the mix goes on from there
  // Stopping ends them; a loop without length has one end, then none.
  ste->io.write_byte(&ste->io, 0xFFFF8901, 0, 6000);
  EXPECT_EQ(ste_dma_end_time(ste, 2), STE_NEVER);
  play(0x10000, 0x10000, 0x83, 3, 7000);
  EXPECT_EQ(ste_dma_end_time(ste, 2), 27000u);
  EXPECT_EQ(ste_dma_end_time(ste, 3), STE_NEVER);
}

TEST_F(Ste, RunningSoundGoesOnFromTheMixAtTheFrameEnd) {
  play(0x10000, 0x10064, 0x83, 3);  // 100 bytes, mono 50066 Hz, loop
  ste->io.adjust_cycles(&ste->io, 0);
  std::vector<int32_t> s(882, 0);
  ste_mix(ste, s.data(), ram.data(), 882);  // 882 x 290 / 256 = 999.1 bytes: nine ends
  const uint32_t mixed = current_address();
  EXPECT_EQ(mixed, 0x10000u + 99);
  // The line had the tenth end at 160000 (1000 bytes at 160 cycles); the mix
  // has it a fraction of a byte later, and that is where both go on.
  ste->io.adjust_cycles(&ste->io, 160000);
  EXPECT_EQ(current_address(), mixed);
  EXPECT_EQ(ste_dma_ends_before(ste, 160000), 9u);
  EXPECT_GT(ste_dma_end_time(ste, 10), 160000u);
  EXPECT_LE(ste_dma_end_time(ste, 10), 160000u + 160);
}

TEST_F(Ste, MixModesSetTheYmLevel) {
  struct Case {
    uint32_t command;
    int16_t ym;
  } cases[] = {{0x0402, 0}, {0x0401, 1000}, {0x0400, 250}, {0x0403, 250}};  // mix 00: -12 dB
  for (const Case& c : cases) {
    microwire(0x07FF, c.command);
    int32_t s[4] = {1000, 1000, 1000, 1000};
    ste_mix(ste, s, ram.data(), 4);
    for (int32_t w : s) {
      EXPECT_EQ(left(w), c.ym) << std::hex << c.command;
      EXPECT_EQ(right(w), c.ym) << std::hex << c.command;
    }
  }
}

TEST_F(Ste, LmcStagesClipValuesFarOutOfRange) {
  // Words that are no YM samples (a mix run twice over its own output) go through the
  // shelves and volumes at full boost without overflowing: they come out at the limits.
  for (uint32_t command : {0x044Cu, 0x048Cu, 0x04E6u}) microwire(0x07FF, command);  // bass, treble +12, master -4 dB
  for (int round = 0; round < 3; round++) {
    std::vector<int32_t> s(400);
    for (size_t i = 0; i < s.size(); i++) s[i] = i % 200 < 100 ? INT32_MAX : INT32_MIN;
    ste_mix(ste, s.data(), ram.data(), static_cast<int>(s.size()));
    EXPECT_EQ(left(s[90]), 32767);
    EXPECT_EQ(right(s[190]), -32768);
  }
}

TEST_F(Ste, MonoRunsMatchTheStagesSampleBySample) {
  // A looping mono sound over YM values (some far out of range) through boosted
  // shelves, then the YM alone. With both channels at one volume the stages run once
  // for both; with the right channel 2 dB down each sample goes through them on its
  // own. The left channels must agree sample for sample.
  for (int i = 0; i < 0x400; i++) ram[0x10000 + i] = static_cast<uint8_t>(i * 37 ^ i >> 3);
  std::vector<int32_t> ym(4000);
  for (size_t i = 0; i < ym.size(); i++) ym[i] = static_cast<int32_t>(i * 7919 % 50000) - 25000;
  for (size_t i : {100u, 1500u, 3000u}) {
    ym[i] = INT32_MAX;
    ym[i + 1] = INT32_MIN;
    ym[i + 2] = (1 << 20) + 1;
  }
  auto run = [&](uint32_t volumeB) {
    ste_init(ste);
    ste_sampling_rate(ste, 44100);
    for (uint32_t command : {0x044Cu, 0x048Au, volumeB}) microwire(0x07FF, command);  // bass +12, treble +8
    play(0x10000, 0x10400, 0x82, 3);  // mono 25033 Hz, loop: an end every 1808 samples
    std::vector<int32_t> s = ym;
    for (size_t at = 0; at < s.size(); at += 882)
      ste_mix(ste, s.data() + at, ram.data(), static_cast<int>(std::min<size_t>(882, s.size() - at)));
    ste->io.write_byte(&ste->io, 0xFFFF8901, 0, 0);
    std::vector<int32_t> alone = ym;
    ste_mix(ste, alone.data(), ram.data(), static_cast<int>(alone.size()));
    s.insert(s.end(), alone.begin(), alone.end());
    return s;
  };
  const std::vector<int32_t> both = run(0x0514), apart = run(0x0513);  // volume B 0 and -2 dB
  int differentRight = 0;
  for (size_t i = 0; i < both.size(); i++) {
    ASSERT_EQ(left(both[i]), left(apart[i])) << i;
    ASSERT_EQ(right(both[i]), left(both[i])) << i;
    differentRight += right(apart[i]) != left(apart[i]);
  }
  EXPECT_GT(differentRight, 6000);
}

TEST_F(Ste, YmPassesAsItIsOnlyWhenTheMixWouldLeaveIt) {
  // Where ste_mix_ym_as_is says so, ste_mix makes the stereo words of the samples'
  // low 16 bits; every setting that changes them says no.
  struct Case {
    uint32_t command;  // MicroWire command, 0 for none
    int control;       // DMA control
    bool asIs;
  } cases[] = {{0, 0, true},       {0x0401, 0, true},  {0, 3, false},      {0x0400, 0, false},
               {0x0402, 0, false}, {0x04E6, 0, false}, {0x0447, 0, false}, {0x0513, 0, false}};
  for (const Case& c : cases) {
    ste_init(ste);
    ste_sampling_rate(ste, 44100);
    if (c.command) microwire(0x07FF, c.command);
    play(0x10000, 0x10100, 0x81, c.control);
    for (int i = 0; i < 0x100; i++) ram[0x10000 + i] = static_cast<uint8_t>(i);
    EXPECT_EQ(ste_mix_ym_as_is(ste, 100), c.asIs) << std::hex << c.command << " " << c.control;
    if (!c.asIs) continue;
    std::vector<int32_t> s(100);
    for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<int32_t>(i * 40503 % 90000) - 45000;
    std::vector<int32_t> mixed = s;
    ste_mix(ste, mixed.data(), ram.data(), static_cast<int>(mixed.size()));
    for (size_t i = 0; i < s.size(); i++) {
      ASSERT_EQ(left(mixed[i]), static_cast<int16_t>(s[i])) << i;
      ASSERT_EQ(right(mixed[i]), static_cast<int16_t>(s[i])) << i;
    }
  }
}

TEST_F(Ste, RegisterMap) {
  ste->io.write_byte(&ste->io, 0xFFFF8904, 0x12, 0);  // even offsets below 0x22: not there
  EXPECT_EQ(ste->io.read_byte(&ste->io, 0xFFFF8904, 0), 0u);
  ste->io.write_long(&ste->io, 0xFFFF8930, 0x11223344, 0);  // 0x22-0x3F read back
  EXPECT_EQ(ste->io.read_long(&ste->io, 0xFFFF8930, 0), 0x11223344u);
  ste->io.write_byte(&ste->io, 0xFFFF8909, 0x07, 0);  // the current address is read only
  EXPECT_EQ(ste->io.read_byte(&ste->io, 0xFFFF8909, 0), 0u);
  ste->io.write_word(&ste->io, 0xFFFF8920, 0x0081, 0);
  EXPECT_EQ(ste->io.read_word(&ste->io, 0xFFFF8920, 0), 0x0081u);
  ste_reset(ste);
  EXPECT_EQ(ste->io.read_byte(&ste->io, 0xFFFF8921, 0), 0u);
  EXPECT_EQ(ste->io.read_byte(&ste->io, 0xFFFF8930, 0), 0x11u);  // beyond 0x25: kept
}

TEST_F(Ste, OneShotSoundEndsMidFrame) {
  for (int i = 0; i < 0x40; i++) ram[0x10000 + i] = 64;
  play(0x10000, 0x10040, 0x81, 1);  // mono, 12516 Hz: step (12516 << 8) / 44100 = 72
  EXPECT_EQ(current_address(), 0x10000u);
  std::vector<int32_t> s(883, 1000);  // a steady YM level under the sound
  ste_mix(ste, s.data(), ram.data(), 883);
  // 0x40 bytes x 256 / 72 per sample: the 228th sample reaches the end. Mode 1 mixes
  // (64 x 65536 + 1000 x 1024) >> 10, then the YM alone as it came.
  for (int i = 0; i < 883; i++) {
    int16_t expected = i < 228 ? 64 * 64 + 1000 : 1000;
    ASSERT_EQ(left(s[i]), expected) << i;
    ASSERT_EQ(right(s[i]), expected) << i;
  }
  EXPECT_EQ(ste->io.read_byte(&ste->io, 0xFFFF8901, 0), 0u);
  EXPECT_EQ(current_address(), 0x10000u);
}

TEST_F(Ste, StereoAtFullRateStepsBySixHundredEightyOne) {
  for (int i = 0; i < 0x1000; i += 2) {
    ram[0x20000 + i] = 10;
    ram[0x20001 + i] = static_cast<uint8_t>(-20);
  }
  play(0x20000, 0x21000, 0x03, 3);  // stereo, 50066 Hz, loop
  std::vector<int32_t> s(100, 0);
  ste_mix(ste, s.data(), ram.data(), 100);
  for (int32_t w : s) {
    ASSERT_EQ(left(w), 10 * 64);
    ASSERT_EQ(right(w), -20 * 64);
  }
  // Position advances (50066 << 9) / 44100 = 581 per sample, in 1/256 bytes.
  EXPECT_EQ(current_address(), 0x20000u + 100 * 581 / 256);
  EXPECT_EQ(ste->io.read_byte(&ste->io, 0xFFFF8908, 0), 0u);
}

TEST_F(Ste, LoopTakesTheNewEndAtTheLoopPoint) {
  for (int i = 0; i < 0x100; i++) ram[0x30000 + i] = i < 0x80 ? 1 : 2;
  play(0x30000, 0x30080, 0x80, 3);  // mono 6258 Hz, loop: step (6258 << 8) / 44100 = 36
  set_address(0xFFFF890F, 0x30100);  // the new end waits for the loop point
  std::vector<int32_t> s(3000, 0);
  ste_mix(ste, s.data(), ram.data(), 3000);
  // First pass: 0x80 bytes = 911 samples; the second pass plays the longer block.
  EXPECT_EQ(left(s[900]), 64);
  EXPECT_EQ(left(s[1500]), 64);
  EXPECT_EQ(left(s[2500]), 128);
  EXPECT_EQ(ste->io.read_byte(&ste->io, 0xFFFF8901, 0), 3u);
}

TEST_F(Ste, AddressesBeyondRamStayInside) {
  for (int control : {1, 3}) {
    play(0xFFFFF0, 0xFFFFFF, 0x03, control);
    std::vector<int32_t> s(2000, 0);
    ste_mix(ste, s.data(), ram.data(), 2000);
    play(0x3FFFFF, 0x490000, 0x83, control);
    ste_mix(ste, s.data(), ram.data(), 2000);
  }
  ste_mix(ste, nullptr, ram.data(), 0);
}

}  // namespace
