// One input pass at a time: events pushed into SDL's queue, then handle_events,
// on the demo folder (or two tunes written here) with SDL's dummy drivers.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/sdl/sdl_front.h"
#include "tests/app/ym3_fixture.h"

namespace {

// Program start-up once for the whole test program: player, playlist, device, screen.
class FrontEnd : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    char tmpl[] = "/tmp/chiptide-input-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    folder = tmpl;
    for (const char* name : {"a.ym", "b.ym", "c.ym"}) ASSERT_TRUE(write_ym3(folder + "/" + name, 3000));
    ASSERT_EQ(chdir(CHIPTIDE_SOURCE_DIR "/data"), 0);
    player = tvox_init();
    ASSERT_EQ(list_ym_files(folder.c_str()), 3);
    ASSERT_EQ(load_tvox_file(playlist[0]), 0);
    video_init();
  }
  void TearDown() override {
    SDL_PauseAudio(1);
    tvox_quit(player);
    player = nullptr;
    audio_shutdown();
    free_playlist();
    EXPECT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
  }
  std::string folder;
};

const auto* environment = ::testing::AddGlobalTestEnvironment(new FrontEnd);

void key(SDLKey sym, Uint8 type) {
  SDL_Event e = {};
  e.type = type;
  e.key.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.sym = sym;
  ASSERT_EQ(SDL_PushEvent(&e), 0);
}

// A tap: press and release within one pass.
void tap(SDLKey sym) {
  key(sym, SDL_KEYDOWN);
  key(sym, SDL_KEYUP);
  handle_events();
}

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    cursor_index = 0;
    quit_requested = 0;
    help_shown = 0;
    page_dirty = time_dirty = 0;
  }
};

TEST_F(Input, TapsAndHeldKeysMoveTheCursorWithWrapAround) {
  tap(SDLK_DOWN);
  EXPECT_EQ(cursor_index, 1);
  EXPECT_EQ(page_dirty, 0);
  tap(SDLK_UP);
  tap(SDLK_UP);
  EXPECT_EQ(cursor_index, 2) << "Up on the first entry wraps to the last";
  // Held: one entry per pass until the release.
  key(SDLK_DOWN, SDL_KEYDOWN);
  handle_events();
  EXPECT_EQ(cursor_index, 0) << "Down on the last entry wraps to the first";
  EXPECT_EQ(page_dirty, 1);
  handle_events();
  handle_events();
  EXPECT_EQ(cursor_index, 2);
  key(SDLK_DOWN, SDL_KEYUP);
  handle_events();
  EXPECT_EQ(cursor_index, 2);
  EXPECT_EQ(page_dirty, 0);
}

TEST_F(Input, VolumeStopsAtBothEnds) {
  volume = 10;
  for (int i = 0; i < 4; i++) tap(SDLK_MINUS);
  EXPECT_EQ(volume, 0);
  volume = 120;
  tap(SDLK_PLUS);
  tap(SDLK_x);
  EXPECT_EQ(volume, 128);
  EXPECT_EQ(effective_volume.load(), 128);
  volume = 64;
  update_volume();
}

TEST_F(Input, StartTwiceRestartsAndPauseTogglesTheDevice) {
  testing::internal::CaptureStdout();
  tap(SDLK_b);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
  tap(SDLK_b);
  std::string out = testing::internal::GetCapturedStdout();
  std::string block = "\n-- Playing tune from \"" + std::string(playlist[0]) + "\"\n-- Track      : 1/1\n";
  size_t first = out.find(block);
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_NE(out.find(block, first + 1), std::string::npos) << "a fresh block for the restart";
  EXPECT_EQ(out.find("-- audio_init"), std::string::npos) << "a YM file after a YM file keeps the device";

  tap(SDLK_a);
  EXPECT_EQ(paused, 1);
  EXPECT_STREQ(state_word(), "Paused ");
  EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED);
  tap(SDLK_a);
  EXPECT_EQ(paused, 0);
  EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PLAYING);
}

TEST_F(Input, TogglesHelpLoopAndPlaylistMode) {
  tap(SDLK_SPACE);
  EXPECT_NE(help_shown, 0);
  tap(SDLK_SPACE);
  EXPECT_EQ(help_shown, 0);
  int loop = loop_track;
  tap(SDLK_l);
  EXPECT_EQ(loop_track, !loop);
  EXPECT_EQ(tvox_set_loop(player, -1), loop_track);
  tap(SDLK_l);
  int mode = playlist_mode;
  tap(SDLK_r);
  EXPECT_EQ(playlist_mode, !mode);
  tap(SDLK_r);
}

TEST_F(Input, WindowCloseIsIgnoredAndQuitKeysQuit) {
  SDL_Event e = {};
  e.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&e), 0);
  key(SDLK_q, SDL_KEYDOWN);
  handle_events();
  EXPECT_EQ(quit_requested, 0) << "the pass ends at the window-close event";
  handle_events();
  EXPECT_EQ(quit_requested, 1);
  quit_requested = 0;
  tap(SDLK_ESCAPE);
  EXPECT_EQ(quit_requested, 1);
  EXPECT_EQ(execute_command(CMD_QUIT), 0);
  EXPECT_EQ(execute_command(99), 1);
}

TEST_F(Input, DeviceReopensOnlyOnAChannelChange) {
  testing::internal::CaptureStdout();
  audio_init(1);
  audio_init(2);
  audio_init(2);
  audio_init(1);
  std::string out = testing::internal::GetCapturedStdout();
  std::string four = "-- audio_init: freq: 44100\n-- audio_init: format: 32784\n-- audio_init: channels: ";
  EXPECT_EQ(out, four + "2\n-- audio_init: samples: 8192\n" + four + "1\n-- audio_init: samples: 8192\n");
  EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED) << "a reopened device starts paused";
}

}  // namespace
