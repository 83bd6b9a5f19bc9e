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
    std::string cmd = "cd '" + dir + "' && SC68_DATA='" + dir + "/empty' SC68_HOME='" + dir +
                      "/empty' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk "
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

TEST_F(PlayerCli, TreeOptionAndArchives) {
  EXPECT_EQ(run("-h"), 1);
  EXPECT_NE(out.find("\n  -r       "), std::string::npos) << out;
  EXPECT_NE(out.find("ZIP archive"), std::string::npos) << out;

  // A tree without music fails as an empty folder does.
  ASSERT_EQ(mkdir((dir + "/empty/sub").c_str(), 0755), 0);
  EXPECT_EQ(run("-r empty"), 1);
  EXPECT_NE(err.find("No music files"), std::string::npos) << err;
  EXPECT_EQ(run("-r missing"), 1);
  EXPECT_NE(err.find("Unable to read the music folder missing"), std::string::npos) << err;

  // The first entry is loaded before the screen is set up (which fails here for
  // want of the picture): with -r it is the tree's first file, A/x.sndh, else
  // the folder's own b.ym (which prints no file name).
  ASSERT_EQ(mkdir((dir + "/deep").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/deep/A").c_str(), 0755), 0);
  ASSERT_TRUE(write_ym3(dir + "/deep/A/x.sndh", 10));
  ASSERT_TRUE(write_ym3(dir + "/deep/b.ym", 10));
  EXPECT_EQ(run("--verbose -r deep"), 1);
  EXPECT_NE(out.find("filename: deep/A/x.sndh\n"), std::string::npos) << out;
  EXPECT_EQ(run("--verbose deep"), 1);
  EXPECT_EQ(out.find("filename:"), std::string::npos) << out;
  EXPECT_NE(out.find("-- audio_init: channels: 1\n"), std::string::npos) << out;
  EXPECT_NE(err.find("Unable to load tvoxgui.bmp"), std::string::npos) << err;

#if CHIPTIDE_HAVE_ZIP
  if (run_status("cd '" + dir + "/deep' && python3 -c 'import zipfile,sys; z=zipfile.ZipFile(\"../deep.zip\",\"w\"); "
                 "[z.write(n) for n in (\"b.ym\",\"A/x.sndh\")]'") != 0) {
    GTEST_SKIP() << "python3 is missing: no ZIP to test";
  }
  for (const char* args : {"--verbose deep.zip", "--verbose -r deep.zip"}) {
    EXPECT_EQ(run(args), 1);
    EXPECT_NE(out.find("filename: deep.zip/A/x.sndh\n"), std::string::npos) << args << ": " << out;
  }
#else
  EXPECT_EQ(run("deep/b.ym"), 1);
  EXPECT_NE(err.find("this build has no ZIP support"), std::string::npos) << err;
#endif
}

TEST_F(PlayerCli, TraceLinesOnlyWithVerbose) {
  // The first file is opened before the screen is set up, which then fails here.
  const std::string sndh = std::string(CHIPTIDE_SOURCE_DIR) + "/tests/fixtures/app/three_tones.sndh";
  ASSERT_EQ(mkdir((dir + "/sndh").c_str(), 0755), 0);
  ASSERT_EQ(run_status("cp '" + sndh + "' '" + dir + "/sndh/tune.sndh'"), 0);
  const std::string trace = "--foo--\nfilename: sndh/tune.sndh\n";
  EXPECT_EQ(run("sndh"), 1);
  EXPECT_EQ(out.find("--foo--"), std::string::npos) << out;
  EXPECT_EQ(out.find("filename:"), std::string::npos) << out;
  // -v is still the volume, beside the long option.
  EXPECT_EQ(run("-v 7 --verbose sndh"), 1);
  EXPECT_NE(out.find("-- Volume:      7\n"), std::string::npos) << out;
  EXPECT_NE(out.find(trace), std::string::npos) << out;
  EXPECT_EQ(run("-h"), 1);
  EXPECT_NE(out.find("\n  --verbose "), std::string::npos) << out;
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
