// The 68000 binaries in the repository match their sources, the sndh_ice
// replay runs an SNDH file's init with the sub-tune and its play every frame,
// and a real SNDH file plays the same once saved as an SC68 disk.
#include <algorithm>

#include "tests/engine/engine_test_util.h"

using namespace engine_test;

namespace {

bool have_assembler() { return std::system("m68k-linux-gnu-as --version >/dev/null 2>&1") == 0; }

TEST(EngineReplayTest, BinariesMatchTheirSources) {
  if (!have_assembler()) GTEST_SKIP() << "m68k-linux-gnu-as not installed";
  const std::string src = CHIPTIDE_SOURCE_DIR;
  struct Pair {
    std::string source, binary, address;  // address: where the code is linked to run, if anywhere
  };
  std::vector<Pair> pairs = {{src + "/replay/sndh_ice.s", src + "/data/Replay/sndh_ice.bin", ""},
                             {src + "/engine/tos68.s", src + "/engine/tos68.bin", "0x3F7000"}};
  for (const char* name : {"tracks", "ym_timer", "ste_dma", "paula", "sndh_probe", "xbios", "tos_memory",
                           "tos_sound", "tos_calls", "sndh_short", "paula_voices"}) {
    pairs.push_back({fixture_path(std::string(name) + ".s"), fixture_path(std::string(name) + ".bin"), ""});
  }
  // The SNDH files of the player's and renderer's tests.
  for (const char* name : {"three_tones.sndh", "voices.sndh"}) {
    const std::string file = src + "/tests/fixtures/app/" + name;
    pairs.push_back({file + ".s", file, ""});
  }
  TempDir tmp;
  for (const Pair& p : pairs) {
    const std::string out = tmp.path + "/out.bin";
    const std::string cmd =
        "sh '" + src + "/replay/assemble.sh' '" + p.source + "' '" + out + "' " + p.address;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(read_file(out), read_file(p.binary)) << p.binary << " is stale: rebuild it from " << p.source;
  }
}

TEST_F(EngineTest, SndhIceRunsTheSubTuneAndThePlayEntry) {
  const std::vector<uint8_t> sndh = read_file(fixture_path("sndh_probe.bin"));
  ASSERT_EQ(api68_load_memory(engine, sndh.data(), int(sndh.size())), 0);
  ASSERT_EQ(api68_tracks(engine), 2);
  struct Case {
    int track;
    const char* replay;
    uint32_t data_address;
  };
  // The first tune goes through sndh_ice with the file right after it; the
  // others name no replay and run the file's own entries at the load address.
  for (const Case c : {Case{1, "sndh_ice", 0x8028}, Case{2, nullptr, 0x8000}}) {
    ASSERT_EQ(api68_play(engine, c.track), 0);
    ASSERT_EQ(apply_change_track(engine), API68_TRACK_CHANGED);
    EXPECT_EQ(engine->frame_cycles, 80000u);  // "TC100": 100 Hz
    EXPECT_EQ(peek_long(0x500), uint32_t(c.track));
    if (c.replay) {
      EXPECT_STREQ(engine->music->replay, c.replay);
    } else {
      EXPECT_EQ(engine->music->replay, nullptr);
    }
    EXPECT_EQ(std::memcmp(engine->cpu.memory + c.data_address, sndh.data(), sndh.size()), 0);
    // Without a "FLAG" tag the tune gets an STE: D1 = 0 and the STE cookie jar.
    EXPECT_EQ(engine->music->hardware, SC68_HW_YM | SC68_HW_STE);
    EXPECT_EQ(peek_long(0x508), 0u);
    const uint32_t jar = peek_long(0x5A0);
    ASSERT_NE(jar, 0u);
    EXPECT_EQ(peek_long(jar), 0x5F4D4348u);  // "_MCH"
    EXPECT_EQ(peek_long(jar + 4), 0x00010000u);
    std::vector<StereoWord> out(441 * 10);
    ASSERT_EQ(api68_process(engine, out.data(), int(out.size())), 0);
    EXPECT_EQ(peek_long(0x504), engine->frame);
    EXPECT_GE(engine->frame, 10u);
    EXPECT_EQ(cpu68_error_pop(&engine->cpu), nullptr);
  }
}

}  // namespace

namespace {

// The first seconds of the running track as stereo words.
std::vector<StereoWord> render(Api68Engine* engine, int words) {
  std::vector<StereoWord> out(size_t(words), 0);
  EXPECT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
  EXPECT_GE(api68_process(engine, out.data(), words), 0);
  return out;
}

TEST_F(EngineTest, RealSndhSavedAsSc68DiskPlaysTheSame) {
  const std::string path = std::string(CHIPTIDE_SHARED) + "/corpus/sndh/Mad_Max/Loading.sndh";
  const std::vector<uint8_t> file = read_file(path);
  if (file.empty()) GTEST_SKIP() << "no SNDH corpus at " << path;
  ASSERT_EQ(api68_load_memory(engine, file.data(), int(file.size())), 0);
  const std::vector<StereoWord> direct = render(engine, 44100 * 2);

  std::vector<uint8_t> disk(file.size() * 2 + 4096);
  const int saved = SC68file_save_mem(disk.data(), int(disk.size()), engine->disk);
  ASSERT_EQ(saved, 0);
  api68_close(engine);
  ASSERT_EQ(api68_load_memory(engine, disk.data(), int(disk.size())), 0);
  EXPECT_STREQ(engine->disk->tracks[0].replay, "sndh_ice");
  const std::vector<StereoWord> reloaded = render(engine, 44100 * 2);
  EXPECT_TRUE(direct == reloaded);
  int peak = 0;
  for (StereoWord w : direct) peak = std::max(peak, std::abs(int(left_of(w))));
  EXPECT_GT(peak, 1000);
}

}  // namespace
