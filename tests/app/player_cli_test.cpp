// chiptide's command line and start-up failures, run without a display: SDL's
// dummy video and disk audio drivers stand in for the handheld.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/app/scratch.h"
#include "tests/app/ym3_fixture.h"

namespace {

const std::string PLAYER = std::string(CHIPTIDE_BINARY_DIR) + "/chiptide";

class PlayerCli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(PLAYER.c_str(), X_OK) != 0) {
      GTEST_SKIP() << "chiptide was not built (no SDL)";
    }
    dir = scratch_dir("cli");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/music").c_str(), 0755), 0);
    ASSERT_TRUE(write_ym3(dir + "/music/tune.ym", 100));
  }
  void TearDown() override {
    if (!dir.empty()) {
      EXPECT_TRUE(remove_tree(dir));
    }
  }
  // Runs chiptide in the temporary folder (which has no picture or font), with
  // a shared data directory that has none either.
  int run(const std::string& args) {
    std::string cmd = "cd '" + dir + "' && SC68_DATA='" + dir + "/empty' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk "
                      "SDL_DISKAUDIOFILE=/dev/null " + program(PLAYER) + " " + args +
                      " >out.txt 2>err.txt </dev/null";
    int status = run_status(cmd);
    out = slurp(dir + "/out.txt");
    err = slurp(dir + "/err.txt");
    return status;
  }
  std::string dir, out, err;
};

TEST_F(PlayerCli, UsageErrorsPrintTheUsageAndExit1) {
  // -z takes a whole number from 1 to 4.
  for (const char* args : {"-h", "", "empty music", "-z music", "-b", "-k music", "-z 0 music", "-z 5 music",
                           "-z 2x music", "-z"}) {
    EXPECT_EQ(run(args), 1) << args;
    EXPECT_EQ(out.rfind("Usage: chiptide [OPTIONS] PATH\n\nWhere options include:\n", 0), 0u)
        << args << ": " << out;
    EXPECT_NE(out.find("PATH specifies where to look for music files.\n\n"), std::string::npos);
    EXPECT_NE(out.find("\n  -z       window scale, whole pixels [1-4]"), std::string::npos) << args << ": " << out;
  }
}

TEST_F(PlayerCli, NoPlayableFileIsAClearFailure) {
  EXPECT_EQ(run("-b 0 -v 500 empty"), 1);
  EXPECT_NE(out.find("-- Buffer size: 0\n-- Frame delay: 50\n-- Volume:      500\n"
                     "-- YM volume adjustment: 20\n"),
            std::string::npos)
      << out;
  EXPECT_NE(err.find("No music files"), std::string::npos) << err;

  EXPECT_EQ(run("missing"), 1);
  EXPECT_NE(err.find("Unable to read the music folder missing"), std::string::npos) << err;
}

TEST_F(PlayerCli, MissingBackgroundEndsTheProgram) {
  // At every window scale the screen opens and the picture is what is missing.
  for (const char* args : {"music", "-z 1 music", "-z 2 music", "-z 4 music"}) {
    EXPECT_EQ(run(args), 1) << args;
    EXPECT_NE(err.find("Unable to load tvoxgui.bmp"), std::string::npos) << args << ": " << err;
    EXPECT_NE(out.find("-- audio_init: channels: 1\n"), std::string::npos) << args << ": " << out;
  }
}

}  // namespace
