// Hostile replay code: small 68000 programs (tests/fixtures/hostile/*.s) that
// never return, flood the CPU with interrupts, smash the stack and the vectors,
// write over every I/O page, aim the sound DMA past the end of RAM, loop over
// RESET and STOP, or name a replay outside the replay directory. The engine
// must keep producing audio frames, bound the work of each frame, and leave a
// message where it gave up on the code.
#include <string>
#include <vector>

#include "tests/engine/engine_test_util.h"

namespace {

using engine_test::EngineTest;
using engine_test::Sc68Builder;

std::vector<uint8_t> hostile(const std::string& name) {
  return engine_test::read_file(std::string(CHIPTIDE_SOURCE_DIR) + "/tests/fixtures/hostile/" + name);
}

// Every message on the 68000's own stack, newest first.
std::string cpu_messages(Api68Engine* engine) {
  std::string all;
  while (const char* m = cpu68_error_pop(&engine->cpu)) all += std::string(m) + "\n";
  return all;
}

class HostileTest : public EngineTest {
 protected:
  // Loads the code as a one-track disk and starts its track.
  void start(const std::string& bin, uint32_t hardware) {
    const std::vector<uint8_t> code = hostile(bin);
    ASSERT_FALSE(code.empty()) << bin;
    ASSERT_EQ(load(Sc68Builder().track().value("TY", hardware).value("FR", 1000).data(code)), 0);
    ASSERT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
  }

  // Asks for `frames` frames of audio, one request each; every request must be
  // answered with a status and its words. Answers the words produced.
  size_t play_frames(int frames) {
    size_t words = 0;
    for (int i = 0; i < frames; ++i) {
      const int n = int(engine->frame_samples);
      const int status = api68_process(engine, out.data(), n);
      EXPECT_GE(status, 0) << "frame " << i;
      if (status < 0) break;
      words += size_t(n);
    }
    return words;
  }

  std::vector<StereoWord> out = std::vector<StereoWord>(10001);
};

// Hardware that each program is played on; the DMA program runs on both sound DMAs.
struct Case {
  const char* bin;
  uint32_t hardware;
  const char* message;  // expected on the 68000's stack, or null
  // The play routine outlives every frame. Not so for the stack through the
  // vectors: its interrupts land in whatever the swept vectors point at, and that
  // code may write over the play routine, depending on how long it runs.
  bool play_survives = true;
};

TEST_F(HostileTest, EngineKeepsPlayingAndReportsWhereItGaveUp) {
  const Case cases[] = {
      {"never_returns.bin", SC68_HW_YM, "runaway routine"},
      {"irq_never_returns.bin", SC68_HW_YM, "runaway interrupt handler"},
      {"mfp_storm.bin", SC68_HW_YM, "runaway interrupt handler"},
      {"stack_through_vectors.bin", SC68_HW_YM, nullptr, false},
      {"io_sweep.bin", SC68_HW_YM | SC68_HW_STE | SC68_HW_AMIGA, nullptr},
      {"io_sweep.bin", SC68_HW_YM | SC68_HW_STE, nullptr},
      {"vectors_into_io.bin", SC68_HW_YM, nullptr},
      {"dma_at_ram_end.bin", SC68_HW_YM | SC68_HW_STE, nullptr},
      {"dma_at_ram_end.bin", SC68_HW_STE, nullptr},
      {"dma_at_ram_end.bin", SC68_HW_AMIGA, nullptr},
      {"reset_stop_loop.bin", SC68_HW_YM, nullptr},
  };
  constexpr int frames = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bin) + " on hardware " + std::to_string(c.hardware));
    cpu_messages(engine);
    start(c.bin, c.hardware);
    EXPECT_EQ(play_frames(frames), size_t(frames) * engine->frame_samples);
    EXPECT_EQ(engine->frame, unsigned(frames));
    // Each frame entered the play routine again, whatever the last one did.
    if (c.play_survives) {
      EXPECT_EQ(peek_long(0x500), uint32_t(frames));
    } else {
      EXPECT_GE(peek_long(0x500), 1u);
    }
    const std::string messages = cpu_messages(engine);
    if (c.message) {
      EXPECT_NE(messages.find(c.message), std::string::npos) << messages;
    }
    api68_close(engine);
  }
}

TEST_F(HostileTest, InterruptStormIsCutToTheFrameAllowance) {
  start("mfp_storm.bin", SC68_HW_YM);
  play_frames(1);
  // Four timers at 614400 Hz ask for about 49000 interrupts in a 50 Hz frame,
  // each handler running over 100 instructions: the frame stops serving them
  // within the few million instructions one routine call may run.
  constexpr uint32_t most_per_frame = 4000000 / 100;
  const uint32_t served = peek_long(0x504);
  EXPECT_GT(served, 100u);
  EXPECT_LT(served, most_per_frame);
  play_frames(1);
  EXPECT_LT(peek_long(0x504) - served, most_per_frame);
}

TEST_F(HostileTest, CodeThatNeverReturnsAtAHighRateCostsItsBudgetAFrame) {
  // 20000 frames a second of 400 cycles: once the first frame has spent the
  // spare, each stops after its budget, not after some fixed floor per frame.
  const std::vector<uint8_t> code = hostile("never_returns.bin");
  ASSERT_EQ(load(Sc68Builder().track().value("FQ", 20000).value("FR", 100000).data(code)), 0);
  ASSERT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
  ASSERT_EQ(engine->frame_cycles, 400u);
  play_frames(3);
  const std::string messages = cpu_messages(engine);
  EXPECT_NE(messages.find("stopped after 400 instructions"), std::string::npos) << messages;
  EXPECT_NE(messages.find("stopped after 65936 instructions"), std::string::npos) << messages;
}

TEST_F(HostileTest, StackRunsDownThroughTheVectorsIntoIoSpace) {
  start("stack_through_vectors.bin", SC68_HW_YM);
  play_frames(2);
  for (uint32_t vector = 0x8; vector < 0x400; vector += 4) ASSERT_EQ(peek_long(vector), 0xFFFF8800u) << vector;
}

TEST_F(HostileTest, InitThatNeverReturnsStillStartsTheTrack) {
  // Track 2 loops over STOP in its init routine.
  const std::vector<uint8_t> code = hostile("reset_stop_loop.bin");
  ASSERT_EQ(load(Sc68Builder().track().value("FR", 1000).data(code).track().value("D0", 1).value("FR", 1000)), 0);
  cpu_messages(engine);
  ASSERT_EQ(api68_play(engine, 2), 0);
  ASSERT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
  EXPECT_NE(cpu_messages(engine).find("runaway routine"), std::string::npos);
  EXPECT_EQ(engine->track, 2);
  EXPECT_EQ(play_frames(4), 4 * size_t(engine->frame_samples));
  EXPECT_EQ(peek_long(0x500), 4u);
}

TEST_F(HostileTest, ReplayNamesCannotLeaveTheReplayDirectory) {
  // A program beside the replay directory, which a name with ".." would reach.
  engine_test::write_file(user.path + "/outside.bin", hostile("never_returns.bin"));
  const std::vector<uint8_t> data(64, 0x4E);
  const char* names[] = {"../outside", "../../outside", "/etc/passwd", "..", "Replay/../../outside",
                         "sub/sndh_ice"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    while (api68_error(engine)) {
    }
    ASSERT_EQ(load(Sc68Builder().track().text("RE", name).value("FR", 100).data(data)), 0);
    EXPECT_EQ(api68_process(engine, out.data(), 16), -1);
    EXPECT_EQ(engine->music, nullptr);
    std::string messages;
    while (const char* m = api68_error(engine)) messages += std::string(m) + "\n";
    EXPECT_NE(messages.find(name), std::string::npos) << messages;
    EXPECT_NE(peek_long(0x8000), 0x52B80500u);  // addq.l #1,0x500.w of the outside program
    api68_close(engine);
  }
  // The same disk naming the real replay plays.
  ASSERT_EQ(load(Sc68Builder().track().text("RE", "sndh_ice").value("FR", 100).data(data)), 0);
  EXPECT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
}

}  // namespace
