// chiptide-render driven as a user would: WAV length and header, output to a
// pipe, default output name, information lines and exit statuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/app/scratch.h"
#include "tests/app/ym3_fixture.h"

namespace {

const std::string RENDER = std::string(CHIPTIDE_BINARY_DIR) + "/chiptide-render";

uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
unsigned le16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_dir("render");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(write_ym3(dir + "/tune.ym", 150));  // 3 s at 50 Hz
  }
  void TearDown() override {
    EXPECT_TRUE(remove_tree(dir));
  }
  // Runs the renderer in the temporary folder; its exit status, with out and err filled.
  int run(const std::string& args) {
    std::string cmd = "cd '" + dir + "' && '" + RENDER + "' " + args + " >out.bin 2>err.txt";
    int status = run_status(cmd);
    out = slurp(dir + "/out.bin");
    err = slurp(dir + "/err.txt");
    return status;
  }
  std::string dir, out, err;
};

TEST_F(Render, TwoSecondsOfAYmTuneMakeAMonoWav) {
  ASSERT_EQ(run("-s 2 -o x.wav tune.ym"), 0) << err;
  EXPECT_EQ(out, "");
  std::string wav = slurp(dir + "/x.wav");
  const uint32_t data = 2 * 44100 * 2;
  ASSERT_EQ(wav.size(), 44 + data);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 4), 36 + data);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(wav, 16), 16u);
  EXPECT_EQ(le16(wav, 20), 1u);  // PCM
  EXPECT_EQ(le16(wav, 22), 1u);  // mono
  EXPECT_EQ(le32(wav, 24), 44100u);
  EXPECT_EQ(le32(wav, 28), 88200u);
  EXPECT_EQ(le16(wav, 32), 2u);
  EXPECT_EQ(le16(wav, 34), 16u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(wav, 40), data);
  EXPECT_NE(wav.find_first_not_of('\0', 44), std::string::npos) << "the tune rendered silence";

  // The same bytes through a pipe, with nothing else on standard output.
  ASSERT_EQ(run("-s 2 -o - tune.ym"), 0) << err;
  EXPECT_EQ(out, wav);
}

TEST_F(Render, DefaultLengthAndName) {
  ASSERT_EQ(run("tune.ym"), 0) << err;
  EXPECT_EQ(slurp(dir + "/tune.wav").size(), 44u + 3 * 44100 * 2);
}

TEST_F(Render, InfoLines) {
  ASSERT_EQ(run("--info tune.ym"), 0) << err;
  for (const char* key : {"\ntitle: ", "\nauthor: ", "\ncomment: ", "\nformat: ", "\nplayer: ",
                          "\ntracks: 1\n", "\nlength: 0:03 (3000 ms)\n"})
    EXPECT_NE(("\n" + out).find(key), std::string::npos) << key << " missing in\n" << out;
}

TEST_F(Render, ExitStatuses) {
  struct Case {
    const char* args;
    int status;
  } cases[] = {{"", 2},          {"-x tune.ym", 2},    {"-s", 2},         {"-s abc tune.ym", 2},
               {"-t 0 tune.ym", 2}, {"-s 20001 tune.ym", 2}, {"tune.ym tune.ym", 2}, {"missing.ym", 1}, {"--bogus tune.ym", 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.args << "\n" << err;
    EXPECT_EQ(out, "") << c.args;
  }
  run("missing.ym");
  EXPECT_NE(err.find("chiptide-render: missing.ym: "), std::string::npos) << err;
}

}  // namespace
