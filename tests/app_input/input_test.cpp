// One input pass at a time: events pushed into SDL's queue, then handle_events,
// on the demo folder (or two tunes written here) with SDL's dummy drivers.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "app/sdl/sdl_front.h"
#include "tests/app/scratch.h"
#include "tests/app/ym3_fixture.h"
#include "ym/ymMusic.h"

namespace {

// Program start-up once for the whole test program: player, playlist, device, screen.
class FrontEnd : public ::testing::Environment {
 public:
  void SetUp() override {
    // The driver variables have to be set before SDL opens its screen and sound device, so they
    // come first. Sound is written to /dev/null, and no real device is needed.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    folder = scratch_dir("input");
    ASSERT_FALSE(folder.empty());
    // 3000 frames at 50 Hz are a minute of music each, so a tune does not run out in the middle of
    // a test; the tests end tunes themselves.
    for (const char* name : {"a.ym", "b.ym", "c.ym"}) ASSERT_TRUE(write_ym3(folder + "/" + name, 3000));
    // Relative paths now start in the data folder. The scratch folder has an absolute path and is
    // not affected.
    ASSERT_EQ(chdir(CHIPTIDE_SOURCE_DIR "/data"), 0);
    player = tvox_init();
    // The playlist has to be filled before its first entry can be loaded into the player. The
    // tests rely on these three files in this order, with a.ym loaded.
    ASSERT_EQ(list_ym_files(folder.c_str()), 3);
    ASSERT_EQ(load_tvox_file(playlist[0]), 0);
    video_init();
  }
  void TearDown() override {
    // Pausing keeps the audio thread from asking a player that is being freed for samples, so it
    // comes before tvox_quit.
    SDL_PauseAudio(1);
    tvox_quit(player);
    player = nullptr;
    audio_shutdown();
    free_playlist();
    EXPECT_TRUE(remove_tree(folder));
  }
  std::string folder;
};

// Registered while the program's globals are set up, before the tests run. GoogleTest takes
// ownership of the object and deletes it, so nothing here may do so.
const auto* environment = ::testing::AddGlobalTestEnvironment(new FrontEnd);

// Only queues the event; nothing happens until handle_events runs. The pressed or released state
// is derived from the type so that the two agree.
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
  // The release is queued before the pass runs, so a tap acts once and leaves no key held for the
  // next pass.
  key(sym, SDL_KEYDOWN);
  key(sym, SDL_KEYUP);
  handle_events();
}

class Input : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test and are reset here. The volume, the modes, the muted voices and
    // the loaded file are not, so a test that changes them puts them back.
    cursor_index = 0;
    quit_requested = 0;
    help_shown = 0;
    page_dirty = time_dirty = 0;
  }
};

TEST_F(Input, TapsAndHeldKeysMoveTheCursorWithWrapAround) {
  tap(SDLK_DOWN);
  EXPECT_EQ(cursor_index, 1);
  // page_dirty is 0 after a tap because the key is already up when the pass ends; it is 1 while a
  // cursor key is held, as checked below.
  EXPECT_EQ(page_dirty, 0);
  tap(SDLK_UP);
  tap(SDLK_UP);
  EXPECT_EQ(cursor_index, 2) << "Up on the first entry wraps to the last";
  // Held: one entry per pass until the release.
  key(SDLK_DOWN, SDL_KEYDOWN);
  handle_events();
  EXPECT_EQ(cursor_index, 0) << "Down on the last entry wraps to the first";
  EXPECT_EQ(page_dirty, 1);
  // No new event is queued: the held key alone moves the cursor from 0 to 1 and then to 2.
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
  // More taps than the way from 10 down to 0 needs, so the last ones test the lower limit.
  for (int i = 0; i < 4; i++) tap(SDLK_MINUS);
  EXPECT_EQ(volume, 0);
  volume = 120;
  // Plus and x both raise the volume. Together they would pass the upper limit from 120, and the
  // value stops at 128.
  tap(SDLK_PLUS);
  tap(SDLK_x);
  EXPECT_EQ(volume, 128);
  EXPECT_EQ(effective_volume.load(), 128);
  // Writing the variable bypasses the key handling, so update_volume is called to bring the
  // effective volume in line for the later tests.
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
  // The text expected once per start. The search for the second one begins after the first, so a
  // single block cannot count twice.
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
  // Each switch is tapped twice, so its starting value does not matter and is back in place for
  // the tests that follow.
  int loop = loop_track;
  tap(SDLK_l);
  EXPECT_EQ(loop_track, !loop);
  // The front end and the player each hold the loop setting; -1 asks the player for its own, which
  // must agree.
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
  // The key waits in the queue behind the window-close event: the first pass does not reach it,
  // the second one does.
  key(SDLK_q, SDL_KEYDOWN);
  handle_events();
  EXPECT_EQ(quit_requested, 0) << "the pass ends at the window-close event";
  handle_events();
  EXPECT_EQ(quit_requested, 1);
  // Cleared so that the check after Escape cannot pass on the value q left behind.
  quit_requested = 0;
  tap(SDLK_ESCAPE);
  EXPECT_EQ(quit_requested, 1);
  // The answer 0 goes with the quit command; a number that is no command changes nothing here and
  // answers 1.
  EXPECT_EQ(execute_command(CMD_QUIT), 0);
  EXPECT_EQ(execute_command(99), 1);
}

TEST_F(Input, DeviceReopensOnlyOnAChannelChange) {
  testing::internal::CaptureStdout();
  // The YM tune loaded before has left a device with one channel, so this call prints nothing. Of
  // the four calls, the first 2 and the last 1 reopen it, which also leaves it as the YM files
  // need it.
  audio_init(1);
  audio_init(2);
  audio_init(2);
  audio_init(1);
  std::string out = testing::internal::GetCapturedStdout();
  std::string four = "-- audio_init: freq: 44100\n-- audio_init: format: 32784\n-- audio_init: channels: ";
  EXPECT_EQ(out, four + "2\n-- audio_init: samples: 8192\n" + four + "1\n-- audio_init: samples: 8192\n");
  EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED) << "a reopened device starts paused";
}

// The end of a tune as the layer marks it: the player goes inactive.
void end_tune() {
  // The lock keeps the audio thread from rendering while the player is being stopped.
  SDL_LockAudio();
  tvox_stop(player);
  SDL_UnlockAudio();
}

TEST_F(Input, EndedTunesAdvanceWithWrapAroundOrStop) {
  testing::internal::CaptureStdout();
  tap(SDLK_b);
  ASSERT_EQ(started, 1);
  struct Step {
    int cursor_after;
  } steps[] = {{1}, {2}, {0}};
  // Starting at entry 0, the three ends lead to 1, 2 and back to 0, the last step being the
  // wrap-around.
  for (const Step& st : steps) {
    end_tune();
    // Cleared before each pass so that the 1 checked below comes from this pass.
    redraw_all = 0;
    follow_playlist();
    EXPECT_EQ(cursor_index, st.cursor_after);
    EXPECT_EQ(shown_index, st.cursor_after);
    EXPECT_EQ(player->active, 1);
    EXPECT_EQ(redraw_all.load(), 1) << "the page shows the next file";
  }
  // With playlist mode off, the end of the tune stops playback and pauses the device instead of
  // loading the next file. The mode is set back at the end.
  playlist_mode = 0;
  end_tune();
  redraw_all = 0;
  follow_playlist();
  EXPECT_EQ(started, 0);
  EXPECT_EQ(SDL_GetAudioStatus(), SDL_AUDIO_PAUSED);
  EXPECT_EQ(redraw_all.load(), 1);
  EXPECT_STREQ(state_word(), "Stopped ");
  playlist_mode = 1;
  testing::internal::GetCapturedStdout();
}

#if CHIPTIDE_HAVE_ZIP
TEST_F(Input, AutomaticAdvanceRunsThroughAZipAndPassesOverABadMember) {
  if (system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "python3 is missing: no ZIP to test";
  // The folder is copied from the first entry now, since listing the archive replaces the
  // playlist; it is needed at the end to list the three files again.
  std::string folder = std::string(playlist[0]);
  folder.resize(folder.rfind('/'));
  std::string dir = scratch_dir("input-zip");
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(write_ym3(dir + "/t.ym", 3000));
  FILE* m = fopen((dir + "/manifest").c_str(), "w");
  ASSERT_NE(m, nullptr);
  // The members are written out of order. Sorted, they are A/one.ym, A/sub/two.ym, B/bad.ym and
  // C/three.ym, entries 0 to 3; the last line damages the checksum of B/bad.ym.
  fprintf(m, "stored\tC/three.ym\t%s/t.ym\ndeflated\tA/sub/two.ym\t%s/t.ym\n"
             "stored\tB/bad.ym\t%s/t.ym\ndeflated\tA/one.ym\t%s/t.ym\nbadcrc\tB/bad.ym\n",
          dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str());
  fclose(m);
  ASSERT_EQ(system(("python3 '" CHIPTIDE_SOURCE_DIR "/tests/app/make_zip.py' '" + dir + "/t.zip' '" + dir +
                    "/manifest'").c_str()),
            0);
  // The damaged member is counted too: its checksum fails when it is read, not when it is listed.
  ASSERT_EQ(list_playlist((dir + "/t.zip").c_str(), 0), 4);

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  tap(SDLK_b);
  ASSERT_EQ(started, 1);
  // The bad member fails to load, the player stays inactive, and the next pass
  // moves on to the entry after it.
  struct Step {
    int cursor_after, active;
  } steps[] = {{1, 1}, {2, 0}, {3, 1}, {0, 1}};
  for (const Step& st : steps) {
    // After the bad member the player is already inactive, so no tune is ended and this pass moves
    // on from entry 2 to 3 by itself.
    if (player->active) end_tune();
    follow_playlist();
    EXPECT_EQ(cursor_index, st.cursor_after);
    EXPECT_EQ(player->active, st.active) << "entry " << st.cursor_after;
    // After a failed load the cursor stands on the bad entry, but shown_index is left unchecked.
    if (st.active) {
      EXPECT_EQ(shown_index, st.cursor_after);
    }
  }
  std::string err = testing::internal::GetCapturedStderr();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "Unable to read " + dir + "/t.zip/B/bad.ym: CRC error\n");
  EXPECT_NE(out.find("load_tvox_file: error tvox_open\n"), std::string::npos) << out;
  EXPECT_EQ(playlist_label(shown_index), std::string("A/one.ym"));

  // The later tests expect the three YM files with the first one loaded and playback stopped. The
  // playlist and the player leave the archive before its folder is removed.
  end_tune();
  started = 0;
  SDL_PauseAudio(1);
  cursor_index = 0;
  ASSERT_EQ(list_ym_files(folder.c_str()), 3);
  ASSERT_EQ(load_tvox_file(playlist[0]), 0);
  EXPECT_TRUE(remove_tree(dir));
}
#endif

TEST_F(Input, NumberKeysMuteVoicesForThisTuneAndTheNext) {
  testing::internal::CaptureStdout();
  tap(SDLK_b);
  EXPECT_EQ(started, 1);
  // The cast holds because a YM file is loaded; for a disk, engine would point to something else.
  const YmMusic* music = static_cast<const YmMusic*>(player->engine);
  struct Step {
    SDLKey key;
    int muted;
  } steps[] = {{SDLK_1, TVOX_VOICE_A},
               {SDLK_3, TVOX_VOICE_A | TVOX_VOICE_C},
               {SDLK_4, TVOX_VOICE_A | TVOX_VOICE_C | TVOX_VOICE_D},
               {SDLK_1, TVOX_VOICE_C | TVOX_VOICE_D},
               {SDLK_2, TVOX_VOICE_B | TVOX_VOICE_C | TVOX_VOICE_D}};
  for (const Step& st : steps) {
    // Each key flips its own voice. The muted sets run 1, 5, 13, 12, 14 and the YM engine's voices
    // 6, 2, 2, 3, 1: muting D changes nothing there, as it has no such voice.
    tap(st.key);
    EXPECT_EQ(tvox_set_mute(player, -1), st.muted) << st.key;
    // The YM engine hears the other voices of A, B and C.
    EXPECT_EQ(ymMusicGetVoices(music), ~st.muted & 7) << st.key;
  }
  // The tune ends and the playlist moves on: the next tune plays with the same voices muted.
  end_tune();
  follow_playlist();
  EXPECT_EQ(player->active, 1);
  EXPECT_EQ(shown_index, 1) << "the next file";
  // The engine is read from the player again, because moving on has loaded another file.
  EXPECT_EQ(ymMusicGetVoices(static_cast<const YmMusic*>(player->engine)), TVOX_VOICE_A);
  EXPECT_EQ(tvox_set_mute(player, -1), TVOX_VOICE_B | TVOX_VOICE_C | TVOX_VOICE_D);
  // B, C and D are the voices still muted, so one more tap on each leaves all of them heard for
  // the tests that follow.
  for (SDLKey k : {SDLK_2, SDLK_3, SDLK_4}) tap(k);
  EXPECT_EQ(tvox_set_mute(player, -1), 0);
  EXPECT_EQ(ymMusicGetVoices(static_cast<const YmMusic*>(player->engine)), 7);
  testing::internal::GetCapturedStdout();
}

// An emulation engine that plays one endless track and answers a set position.
namespace scripted {
Api68Engine engine;
// What seek answers, in milliseconds; -1 makes the layer report a failure.
int position = 0;
Api68Engine* init(Api68Init*) { return &engine; }
void shutdown(Api68Engine*) {}
int verify(const char*) { return 0; }
int load(Api68Engine*, const char*) { return 0; }
void close(Api68Engine*) {}
int ok(Api68Engine*, int) { return 0; }
int stop(Api68Engine*) { return 0; }
// Atomic because process runs on the audio thread while the test reads the count from its own.
std::atomic<int> renders{0};
int process(Api68Engine*, void*, int) {
  renders++;
  return 0;
}
int tracks(Api68Engine*) { return 1; }
int seek(Api68Engine*, int) { return position; }
int info(Api68Engine*, Api68MusicInfo* i, int track, const SC68disk*) {
  i->track = track;
  i->tracks = 1;
  return 0;
}
const char* error(Api68Engine*) { return nullptr; }
int verify_memory(const void*, int) { return 0; }
int load_memory(Api68Engine*, const void*, int) { return 0; }
// Matched by position: ok fills the slot for play. The last slot, the one for the voices, is null,
// so this engine is not told which voices are muted.
const TvoxEmulator ops = {init,  shutdown, verify, load,          close,      ok,
                          stop,  process,  tracks, seek,          info,       error,
                          verify_memory,   load_memory, nullptr};
}  // namespace scripted

TEST_F(Input, ClockKeepsItsValueWhenTheEngineCannotTell) {
  // The call returns the table used before. It is put back at the end, once the YM file has
  // replaced the disk that was opened through the scripted one.
  const TvoxEmulator* real = tvox_set_emulator(&scripted::ops);
  testing::internal::CaptureStdout();
  ASSERT_EQ(load_tvox_file("disk.sc68"), 0);
  ASSERT_EQ(tvox_play(player, 1), 0);
  scripted::position = 65000;
  EXPECT_EQ(poll_player(), 1);
  // 65000 ms are shown as 1 minute and 5 seconds, 65 seconds in all. After the failed query the
  // clock must still show the same.
  EXPECT_EQ(elapsed_minutes * 60 + elapsed_seconds, 65);
  scripted::position = -1;  // a track step is pending: no track runs
  EXPECT_EQ(poll_player(), 1);
  EXPECT_EQ(elapsed_minutes * 60 + elapsed_seconds, 65);
  tvox_stop(player);
  EXPECT_EQ(load_tvox_file(playlist[0]), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tvox_tell: api68_seek\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-- audio_init: channels: 2\n"), std::string::npos) << out;
  tvox_set_emulator(real);
}

TEST_F(Input, DeviceReopenedUnderTheLockPlaysOnceReleased) {
  const TvoxEmulator* real = tvox_set_emulator(&scripted::ops);
  testing::internal::CaptureStdout();
  audio_lock();
  // The disk needs two channels and the YM file before it used one, so the device is closed and
  // reopened while this thread holds the audio lock.
  ASSERT_EQ(load_tvox_file("disk.sc68"), 0);
  ASSERT_EQ(tvox_play(player, 1), 0);
  audio_unlock();
  // Reset while the new device is still paused, so any count seen later comes from its audio
  // thread.
  scripted::renders = 0;
  SDL_PauseAudio(0);
  // Waits up to 200 x 10 ms, two seconds, and stops at the first render.
  for (int i = 0; i < 200 && scripted::renders == 0; i++) SDL_Delay(10);
  SDL_PauseAudio(1);
  EXPECT_GT(scripted::renders.load(), 0) << "the audio thread never got the new device's lock";
  // Going back to the YM file changes the channel count again, so this reopens the device under
  // the lock a second time.
  audio_lock();
  tvox_stop(player);
  EXPECT_EQ(load_tvox_file(playlist[0]), 0);
  audio_unlock();
  testing::internal::GetCapturedStdout();
  tvox_set_emulator(real);
}

}  // namespace
