// Amiga Paula: control words, channel starts and the four-channel mix.
#include "chips/paula.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the emulated chip through the register writes of its IoPlugin, then judges it by the
// frames paula_mix renders, the registers read back and the voice state behind paula_voice.
// Registers are set first, a DMACON write at 0x96 starts the channels, and each mix moves the
// running voices on. Voice positions are byte addresses in RAM times 8192, so 13 fraction bits lie
// below the address. Register offsets are added to this base.
constexpr uint32_t CUSTOM = 0xFFDFF000;

class Paula : public ::testing::Test {
 protected:
  std::vector<uint8_t> ram = std::vector<uint8_t>(CPU68_MEMORY_ALLOC);
  // The chip's record (the fixture's name hides the type's).
  ::Paula chip;
  ::Paula* const paula = &chip;

  // Gives the record its reset state at 44100 Hz with all four voices heard; a test may call it
  // again to start over, but RAM keeps its contents.
  void SetUp() override {
    paula_init(paula);
    paula_sampling_rate(paula, 44100);
    paula_set_voices(paula, 15);
  }
  void word(uint32_t offset, uint32_t value) { paula->io.write_word(&paula->io, CUSTOM + offset, value, 0); }
  // Sets a channel's location, length in words, period and volume.
  void channel(int c, uint32_t location, uint32_t length, uint32_t period, uint32_t volume) {
    // Channel registers repeat every 16 bytes, so channel 2 has its location at 0xC0 and its
    // volume at 0xC8.
    paula->io.write_long(&paula->io, CUSTOM + 0xA0 + 16 * c, location, 0);
    word(0xA4 + 16 * c, length);
    word(0xA6 + 16 * c, period);
    word(0xA8 + 16 * c, volume);
  }
  void fill(uint32_t at, uint32_t n, int8_t value) {
    for (uint32_t i = 0; i < n; i++) ram[at + i] = static_cast<uint8_t>(value);
  }
  std::vector<uint32_t> mix(int count) {
    // The filler makes a frame the mix leaves unwritten show up, even where silence is expected.
    std::vector<uint32_t> f(count, 0xDEADBEEF);
    paula_mix(paula, f.data(), ram.data(), count);
    return f;
  }
  // A frame packs two signed 16-bit samples, left in the low half and right in the high half; the
  // casts restore the sign.
  static int16_t left(uint32_t w) { return static_cast<int16_t>(w & 0xFFFF); }
  static int16_t right(uint32_t w) { return static_cast<int16_t>(w >> 16); }
};

TEST_F(Paula, ResetStateAndControlWords) {
  EXPECT_EQ(paula->io.read_word(&paula->io, CUSTOM + 0x02, 0), 0x200u);  // DMAEN alone
  EXPECT_EQ(paula->io.read_word(&paula->io, CUSTOM + 0x1C, 0), 0x4000u);  // INTEN alone
  word(0x9A, 0x8081);
  word(0x9A, 0x0001);  // bit 15 clear: clears
  EXPECT_EQ(paula->io.read_word(&paula->io, CUSTOM + 0x1C, 0), 0x4080u);
  EXPECT_EQ(paula->io.read_byte(&paula->io, CUSTOM + 0x1C, 0), 0x40u);
  // Bit 15 only selects set or clear, so setting everything reads back as 0x7FFF.
  word(0x9E, 0xFFFF);
  EXPECT_EQ(paula->io.read_word(&paula->io, CUSTOM + 0x9E, 0), 0x7FFFu);
  EXPECT_EQ(paula->io.read_byte(&paula->io, CUSTOM + 0x10, 0), 0x7Fu);
  paula->io.write_byte(&paula->io, CUSTOM + 0x96, 0x82, 0);  // a byte write starts nothing
  EXPECT_EQ(paula->io.read_word(&paula->io, CUSTOM + 0x02, 0), 0x200u);
  paula->io.write_long(&paula->io, CUSTOM + 0xA0, 0x00012346, 0);
  EXPECT_EQ(paula->io.read_long(&paula->io, CUSTOM + 0xA0, 0), 0x00012346u);
  EXPECT_STREQ(paula->io.name, "AMIGA Paula");
}

TEST_F(Paula, DmaconStartsOnlyTheChannelsItEnables) {
  fill(0x1000, 0x200, 64);
  for (int c = 0; c < 4; c++) channel(c, 0x1000, 0x100, 428, 64);
  std::vector<uint32_t> f = mix(10);
  EXPECT_EQ(f, std::vector<uint32_t>(10, 0));  // nothing runs after reset
  word(0x96, 0x8201);
  f = mix(10);
  for (uint32_t w : f) {
    EXPECT_EQ(left(w), 8192);  // 64 x 65536 >> 9
    EXPECT_EQ(right(w), 0);
  }
  // Period 428 at 44100 Hz: 664947 / 428 = 1553 position units per frame.
  EXPECT_EQ(paula_voice(paula, 0)->position, 0x1000u * 8192 + 10 * 1553);
  // Channel 1 had its registers written too, but its position is loaded only by a start.
  EXPECT_EQ(paula_voice(paula, 1)->position, 0u);
}

TEST_F(Paula, LengthZeroIsTheLongestBlock) {
  channel(0, 0x4000, 0, 428, 64);
  word(0x96, 0x8001);
  // A length of 0 counts as 65536 words, hence 131072 bytes.
  EXPECT_EQ(paula_voice(paula, 0)->block_end - paula_voice(paula, 0)->position, 131072u * 8192);
}

TEST_F(Paula, VolumeScaling) {
  fill(0x1000, 0x200, 64);
  struct Case {
    uint32_t volume;
    int16_t level;
  } cases[] = {{64, 8192}, {100, 8192}, {0x00C0, 8192}, {32, 64 * 35966 >> 9}, {1, 64 * 1772 >> 9}, {0, 0}};
  for (const Case& c : cases) {
    channel(2, 0x1000, 0x100, 428, c.volume);
    word(0x96, 0x8204);
    std::vector<uint32_t> f = mix(4);
    EXPECT_EQ(left(f[3]), c.level) << c.volume;
    EXPECT_EQ(right(f[3]), 0) << c.volume;
    // Stops the channel so that the next case's 0x8204 is a fresh start with its own registers,
    // not a queue behind a playing block.
    word(0x96, 0x0004);
  }
}

TEST_F(Paula, QueuedRegistersTakeEffectAtTheBlockEnd) {
  fill(0x1000, 2, 10);
  fill(0x2000, 0x100, 20);
  channel(0, 0x1000, 1, 100, 64);  // one word; 664947 / 100 = 6649 per frame
  // Bit 9 is not needed here because DMAEN is already on after reset.
  word(0x96, 0x8001);
  channel(0, 0x2000, 0x80, 100, 64);  // queued while playing
  std::vector<uint32_t> f = mix(3);
  // The frames fall at 0, 6649 and 13298 units of a 16384-unit block. The first two lie between
  // its two equal bytes; the third is 5106 units past the second byte, and blends to 132980 / 8192
  // = 16, times 128.
  EXPECT_EQ(left(f[0]), 10 * 128);
  EXPECT_EQ(left(f[1]), 10 * 128);
  // The block's last sample leans toward the first of the queued block.
  EXPECT_EQ(left(f[2]), ((8192 - 5106) * 10 + 5106 * 20) / 8192 * 128);
  // The block ended 3 x 6649 - 16384 = 3563 past its end; the next mix starts there.
  EXPECT_EQ(paula_voice(paula, 0)->position, 0x2000u * 8192 + 3563);
  f = mix(2);
  EXPECT_EQ(left(f[0]), 20 * 128);
  EXPECT_EQ(paula_voice(paula, 0)->position, 0x2000u * 8192 + 3563 + 2 * 6649);
  EXPECT_EQ(paula_voice(paula, 0)->block_end, (0x2000u + 0x100) * 8192);
  EXPECT_EQ(paula->io.read_byte(&paula->io, CUSTOM + 0xAA, 0), 20u);  // last sample fetched
}

TEST_F(Paula, DmaconToggleRestartsTheBlock) {
  channel(0, 0x3000, 0x100, 200, 64);
  word(0x96, 0x8001);
  // At 3324 units a frame this covers about 20 of the block's 512 bytes, so the voice has left the
  // start without wrapping back to it.
  mix(50);
  ASSERT_NE(paula_voice(paula, 0)->position, 0x3000u * 8192);
  word(0x96, 0x0001);
  mix(5);
  EXPECT_NE(paula_voice(paula, 0)->position, 0x3000u * 8192);  // stopped: kept
  word(0x96, 0x8001);
  // The restart happens in the register write itself, with no mix in between.
  EXPECT_EQ(paula_voice(paula, 0)->position, 0x3000u * 8192);
}

TEST_F(Paula, IntreqRestartsUnlessTheInterruptIsEnabledAndNew) {
  channel(0, 0x3000, 0x100, 200, 64);
  word(0x96, 0x8001);
  word(0x9A, 0xC080);  // INTEN and channel 0
  mix(50);
  uint32_t playing = paula_voice(paula, 0)->position;
  // The request is new and its interrupt enabled, so the voice plays on and only the request bit
  // appears.
  word(0x9C, 0x8080);
  EXPECT_EQ(paula_voice(paula, 0)->position, playing);
  EXPECT_EQ(paula->io.read_word(&paula->io, CUSTOM + 0x1E, 0), 0x80u);
  word(0x9C, 0x8080);  // already requested: restarts
  EXPECT_EQ(paula_voice(paula, 0)->position, 0x3000u * 8192);
  mix(50);
  // Clearing the request makes the next one new again, so that only the disabled interrupt can
  // cause the restart below.
  word(0x9C, 0x0080);
  word(0x9A, 0x0080);  // channel interrupt disabled: every request restarts
  mix(50);
  word(0x9C, 0x8080);
  EXPECT_EQ(paula_voice(paula, 0)->position, 0x3000u * 8192);
}

TEST_F(Paula, VhposrCountsByteReads) {
  for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(paula->io.read_byte(&paula->io, CUSTOM + 6, 0), i);
  mix(1);
  // Each byte read returns the count and raises it by one; a mix sets it back to 0.
  EXPECT_EQ(paula->io.read_byte(&paula->io, CUSTOM + 6, 0), 0u);
}

TEST_F(Paula, ChannelsGoToTheirHalves) {
  fill(0x1000, 0x200, 64);
  fill(0x2000, 0x200, -32);
  channel(0, 0x1000, 0x100, 300, 64);
  channel(2, 0x2000, 0x100, 300, 64);
  channel(1, 0x2000, 0x100, 300, 64);
  channel(3, 0x1000, 0x100, 300, 64);
  // Channels 0 and 2 sum on the left, 64 x 128 - 32 x 128 = 4096; the second half of the test
  // expects the same sum from 1 and 3 on the right.
  word(0x96, 0x8005);
  for (uint32_t w : mix(20)) {
    EXPECT_EQ(left(w), 8192 - 4096);
    EXPECT_EQ(right(w), 0);
  }
  word(0x96, 0x0005);
  word(0x96, 0x800A);
  for (uint32_t w : mix(20)) {
    EXPECT_EQ(left(w), 0);
    EXPECT_EQ(right(w), 8192 - 4096);
  }
}

TEST_F(Paula, BlocksAtTheTopOfRamStayInside) {
  struct Case {
    uint32_t location, length, period;
  } cases[] = {{0x7FFFE, 1, 1}, {0x7FF00, 0x7F, 1}, {0xFFFFFFFF, 0, 1}, {0x7FFFE, 0xFFFF, 124}};
  for (const Case& c : cases) {
    channel(0, c.location, c.length, c.period, 64);
    // Off and on again, so that each case starts from its own registers instead of queueing them.
    word(0x96, 0x0001);
    word(0x96, 0x8001);
    mix(3000);
    EXPECT_LT(paula_voice(paula, 0)->position >> 13, 0x80000u);
  }
  paula_sampling_rate(paula, 1);  // a huge step per frame
  channel(0, 0x100, 1, 1, 64);
  word(0x96, 0x0001);
  word(0x96, 0x8001);
  // Nothing is compared after this; the mix only has to come back. With a count of 0 the output
  // pointer may be null.
  mix(100);
  paula_mix(paula, nullptr, ram.data(), 0);
}

TEST_F(Paula, MutedChannelsAddNothingAndPlayOn) {
  // Channel c plays a level of its own (64, -32, 16 and 8: 8192, -4096, 2048 and
  // 1024 in its half) in blocks of 8 bytes that end every few frames, channels 2
  // and 3 from a second block queued behind the first.
  const int8_t level[4] = {64, -32, 16, 8};
  const int out[4] = {8192, -4096, 2048, 1024};
  struct State {
    uint32_t position, block_end, dat;
  };
  // Plays the whole scene from reset with the given voice mask, bit c for channel c, and returns
  // where each voice ended. The values are copied out because paula_voice points into the live
  // record, which the next run resets.
  auto play = [&](int heard, std::vector<uint32_t>* frames) {
    SetUp();
    for (int c = 0; c < 4; c++) {
      fill(0x1000 + 0x100 * c, 8, level[c]);
      // The second block holds the same level as the first, so the expected output stays constant
      // across the switch.
      fill(0x3000 + 0x100 * c, 8, level[c]);
      channel(c, 0x1000 + 0x100 * c, 4, 300 + 50 * c, 64);
    }
    word(0x96, 0x820F);
    // Written after the start, so these wait for the end of the first block; channels 0 and 1
    // repeat theirs.
    channel(2, 0x3000 + 0x200, 4, 350, 64);
    channel(3, 0x3000 + 0x300, 4, 450, 64);
    paula_set_voices(paula, heard);
    EXPECT_EQ(paula_get_voices(paula), heard);
    *frames = mix(1000);
    std::vector<State> states;
    for (int c = 0; c < 4; c++)
      states.push_back({paula_voice(paula, c)->position, paula_voice(paula, c)->block_end,
                        paula->io.read_word(&paula->io, CUSTOM + 0xAA + 16 * c, 0) >> 8});
    return states;
  };
  std::vector<uint32_t> all;
  const std::vector<State> heard = play(15, &all);
  // Covers every non-empty set of muted channels; muting 0 and 2 (5), for example, leaves 0 on the
  // left and -4096 + 1024 = -3072 on the right.
  for (int muted = 1; muted < 16; muted++) {
    std::vector<uint32_t> frames;
    const std::vector<State> states = play(15 & ~muted, &frames);
    const int wantLeft = (muted & 1 ? 0 : out[0]) + (muted & 4 ? 0 : out[2]);
    const int wantRight = (muted & 2 ? 0 : out[1]) + (muted & 8 ? 0 : out[3]);
    int wrong = 0;
    // Counts bad frames so that a failure reports one number instead of up to a thousand messages.
    for (uint32_t w : frames) wrong += left(w) != wantLeft || right(w) != wantRight;
    EXPECT_EQ(wrong, 0) << "muted " << muted;
    for (int c = 0; c < 4; c++) {
      // Equal positions, block ends and last samples show that a muted voice still advances,
      // changes blocks and fetches as a heard one does.
      EXPECT_EQ(states[c].position, heard[c].position) << "muted " << muted << ", channel " << c;
      EXPECT_EQ(states[c].block_end, heard[c].block_end) << "muted " << muted << ", channel " << c;
      EXPECT_EQ(states[c].dat, heard[c].dat) << "muted " << muted << ", channel " << c;
    }
  }
  // The queued blocks were reached.
  EXPECT_EQ(heard[2].block_end >> 13, 0x3200u + 8);
}

}  // namespace
