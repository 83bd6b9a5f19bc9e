// The player layer against a scripted emulation engine: error stack, status bits,
// track stepping and the position of a stopped player; trace lines and skipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/tvox.h"
#include "tests/app/scratch.h"
#include "tests/app/ym3_fixture.h"

namespace {

// A scripted engine: a disk of `tracks` tracks whose process answers come from a queue.
struct Script {
  // No scripted function reads this object: s_init hands out its address, so the layer gets a
  // non-null engine to pass back.
  Api68Engine engine;
  int tracks = 3;
  // s_process takes one answer from the front per call. An empty queue answers -1, so a test must
  // queue a status for each call it expects to succeed.
  std::vector<int> answers;
  // Calls in the order they arrive. s_verify, s_load, s_process, s_tracks, s_info and s_error
  // leave no entry, so a list of {"init"} after an open does not mean that nothing else was
  // called.
  std::vector<std::string> calls;
  // The track s_info reports when it is asked for track -1; a test changes it to let the engine
  // move to another track by itself.
  int info_track = 0;
  int seek_answer = 1234;
  std::vector<int> voices;  // each set of voices the layer handed over
};
// The engine functions carry no pointer to the test, so they reach its state through this global.
// It has to be set for as long as the layer may call the engine.
Script* script = nullptr;

Api68Engine* s_init(Api68Init* init) {
  // A missing alloc or free hook is logged as "init-bad", so each test that expects "init" in the
  // list also checks that the layer passes both.
  script->calls.push_back(init && init->alloc && init->free ? "init" : "init-bad");
  return &script->engine;
}
void s_shutdown(Api68Engine*) { script->calls.push_back("shutdown"); }
int s_verify(const char*) { return 0; }
int s_load(Api68Engine*, const char*) { return 0; }
void s_close(Api68Engine*) { script->calls.push_back("close"); }
// The call is logged before its range is checked. With 3 tracks, 0 to 3 are accepted and 4 gives
// -1.
int s_play(Api68Engine*, int t) {
  script->calls.push_back("play " + std::to_string(t));
  return t >= 0 && t <= script->tracks ? 0 : -1;
}
int s_stop(Api68Engine*) {
  script->calls.push_back("stop");
  return 0;
}
// Writes no samples: the tests with this engine look at the status and at what the layer does with
// it.
int s_process(Api68Engine*, void*, int) {
  if (script->answers.empty()) return -1;
  int a = script->answers.front();
  script->answers.erase(script->answers.begin());
  return a;
}
int s_tracks(Api68Engine*) { return script->tracks; }
int s_seek(Api68Engine*, int) {
  script->calls.push_back("seek");
  return script->seek_answer;
}
// A track number is echoed back, while -1 is answered from info_track. That lets a test tell
// whether the layer asked by number or for the running track.
int s_info(Api68Engine*, Api68MusicInfo* info, int track, const SC68disk*) {
  info->track = track == -1 ? script->info_track : track;
  info->tracks = script->tracks;
  info->title = "Title";
  info->time_ms = 60000;
  return 0;
}
const char* s_error(Api68Engine*) { return nullptr; }
// The block's bytes go into the log, cut by size, so the block needs no terminating zero and the
// test sees exactly what was handed over.
int s_verify_memory(const void* data, int size) {
  script->calls.push_back("verify memory " + std::string(static_cast<const char*>(data), size));
  return 0;
}
int s_load_memory(Api68Engine*, const void* data, int size) {
  script->calls.push_back("load memory " + std::string(static_cast<const char*>(data), size));
  return 0;
}

int s_voices(Api68Engine*, int voices) {
  script->voices.push_back(voices);
  return 0;
}

// The entries are matched by position, so their order has to follow the fields of TvoxEmulator.
const TvoxEmulator scripted = {s_init,    s_shutdown, s_verify, s_load,          s_close,
                               s_play,    s_stop,     s_process, s_tracks,       s_seek,
                               s_info,    s_error,    s_verify_memory, s_load_memory, s_voices};

class TvoxLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state and the function table are in place before tvox_init, and TearDown removes them
    // after tvox_quit, so no call of the player finds a null script.
    script = &state;
    tvox_set_emulator(&scripted);
    tvox_set_output(stdout);
    // The error stack belongs to no player: messages left by an earlier test would spoil the count
    // of seven in the overflow test.
    error_stack_clear();
    player = tvox_init();
    ASSERT_NE(player, nullptr);
  }
  void TearDown() override {
    tvox_quit(player);
    tvox_set_emulator(nullptr);
    script = nullptr;
  }
  // Opens a scripted disk and starts track t.
  void open_and_play(int t) {
    // A failed ASSERT leaves this helper but not the test that called it. On success the log is
    // emptied, so a test sees just the calls made after the start.
    ASSERT_EQ(tvox_open(player, "disk.sc68"), 0);
    ASSERT_EQ(tvox_play(player, t), 0);
    state.calls.clear();
  }
  Script state;
  TvoxPlayer* player = nullptr;
  short buffer[64] = {};
};

TEST_F(TvoxLayer, SndhOpenPrintsItsLinesAndSelectsTheEmulator) {
  // Quiet by default: the trace lines only when asked for.
  testing::internal::CaptureStdout();
  ASSERT_EQ(tvox_open(player, "dir/B.sndh"), 0);
  ASSERT_EQ(tvox_close(player), 0);
  ASSERT_EQ(tvox_open(player, "disk.sc68"), 0);
  ASSERT_EQ(tvox_close(player), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  state.calls.clear();

  tvox_set_verbose(1);
  testing::internal::CaptureStdout();
  // The upper-case ending is recognised like the lower-case one. The "--foo--" line comes with
  // this SNDH file and not with the .sc68 file opened below.
  ASSERT_EQ(tvox_open(player, "dir/A.SNDH"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "--foo--\nfilename: dir/A.SNDH\n");
  EXPECT_EQ(player->type, TVOX_SC68);
  EXPECT_EQ(state.calls, std::vector<std::string>{"init"});
  ASSERT_EQ(tvox_close(player), 0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(tvox_open(player, "disk.sc68"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "filename: disk.sc68\n");
  tvox_set_verbose(0);

  testing::internal::CaptureStdout();
  // disk.sc68 is still open from above, so the second open is refused. This message is printed
  // although the trace lines are off again.
  EXPECT_EQ(tvox_open(player, "other.sc68"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tvox_open: file is already open\n");
}

TEST_F(TvoxLayer, MemoryOpenTakesTheEngineFromTheNameAndTheBytesFromTheBlock) {
  tvox_set_verbose(1);
  testing::internal::CaptureStdout();
  // The name is no file on disk: its ending picks the engine, and the four bytes are what the log
  // must show, verified before they are loaded.
  ASSERT_EQ(tvox_open_memory(player, "tunes.zip/Jess/A.sndh", "SNDH", 4), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "--foo--\nfilename: tunes.zip/Jess/A.sndh\n");
  tvox_set_verbose(0);
  EXPECT_EQ(player->type, TVOX_SC68);
  EXPECT_EQ(state.calls, (std::vector<std::string>{"init", "verify memory SNDH", "load memory SNDH"}));
  ASSERT_EQ(tvox_close(player), 0);

  // A YM tune from memory plays as from its file; a block that is no tune fails
  // with the file's message and leaves nothing open.
  std::vector<uint8_t> tune = ym3_tune(50);
  testing::internal::CaptureStdout();
  // 50 frames at 50 Hz last one second, hence the length of 1000 ms below.
  ASSERT_EQ(tvox_open_memory(player, "a.zip/t.YM", tune.data(), tune.size()), 0);
  EXPECT_EQ(player->type, TVOX_YM);
  EXPECT_EQ(tvox_get_length(player), 1000);
  ASSERT_EQ(tvox_close(player), 0);
  EXPECT_EQ(tvox_open_memory(player, "a.zip/bad.ym", "nothing", 7), -1);
  EXPECT_EQ(tvox_open_memory(player, "a.zip/empty.ym", nullptr, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("open_ym: ymMusicLoad failed\n") != std::string::npos, true);
  EXPECT_EQ(player->type, TVOX_NONE);
}

TEST_F(TvoxLayer, UnknownTypeSticksUntilReset) {
  testing::internal::CaptureStdout();
  // The failed open leaves the player marked with an unknown type. Closing it then fails as well,
  // and even a .ym name is refused as if a file were open.
  EXPECT_EQ(tvox_open(player, "x.mod"), -1);
  EXPECT_EQ(tvox_close(player), -1);
  EXPECT_EQ(tvox_open(player, "y.ym"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tvox_open: unknown file type\ntvox_close: unknown file type\n"
            "tvox_open: file is already open\n");
  // tvox_close cannot clear the unknown type, so it is reset by hand before TearDown quits the
  // player.
  player->type = TVOX_NONE;
}

TEST_F(TvoxLayer, ErrorStackKeepsSevenAndMarksTheOverflow) {
  testing::internal::CaptureStdout();
  // Nine failures against a stack of seven: all nine are printed, seven are kept, and the place
  // after them holds the overflow mark while the count stays at 7.
  for (int i = 0; i < 9; i++) EXPECT_EQ(tvox_pause(player), -1);
  std::string printed = testing::internal::GetCapturedStdout();
  std::string line = "tvox_pause: not implemented\n";
  std::string nine;
  for (int i = 0; i < 9; i++) nine += line;
  EXPECT_EQ(printed, nine);
  EXPECT_EQ(error_stack_count(), 7);
  for (int i = 0; i < 7; i++) EXPECT_STREQ(error_stack_at(i), "tvox_pause: not implemented");
  EXPECT_STREQ(error_stack_at(7), "push_error: error_stack overflow");
  EXPECT_EQ(push_error("more"), -1);
}

TEST_F(TvoxLayer, NullPlayerReportsInvalidObject) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(tvox_play(nullptr, 1), -1);
  EXPECT_EQ(tvox_get_info(nullptr, nullptr), -1);
  // Quitting a null player is no error: it returns 0 and adds no line to the expected output.
  EXPECT_EQ(tvox_quit(nullptr), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tvox_play: invalid object\ntvox_get_info: invalid object\n");
}

TEST_F(TvoxLayer, SeekStepsTracksWithoutWrapping) {
  struct Case {
    int from, value, to;
  } cases[] = {{3, +1, 3}, {1, -1, 1}, {2, +1, 3}, {2, -1, 1}, {2, 0, 2}};
  open_and_play(1);
  for (const Case& c : cases) {
    // The track is set directly, so each case starts from its own place without a play call. At
    // either end, as from 3 by +1, the track stays but is still stopped and started again.
    player->track = c.from;
    state.calls.clear();
    EXPECT_EQ(tvox_seek(player, c.value), 0);
    EXPECT_EQ(player->track, c.to);
    EXPECT_EQ(state.calls, (std::vector<std::string>{"stop", "play " + std::to_string(c.to)}))
        << "from " << c.from << " by " << c.value;
  }
}

TEST_F(TvoxLayer, StatusBitsRestartFollowAndStop) {
  open_and_play(2);
  // Track ended with loop set: the same track starts again.
  tvox_set_loop(player, 1);
  // The status is returned unchanged even though the layer has already restarted the track.
  state.answers = {API68_TRACK_ENDED};
  EXPECT_EQ(tvox_process(player, buffer, 32), API68_TRACK_ENDED);
  EXPECT_EQ(state.calls, (std::vector<std::string>{"stop", "play 2"}));
  EXPECT_EQ(player->track, 2);
  EXPECT_EQ(player->active, 1);

  // Without loop, a started track is followed.
  tvox_set_loop(player, 0);
  state.calls.clear();
  // The engine has moved on to track 3 by itself. The layer has to ask it for the number and must
  // not send stop or play, so the log stays empty.
  state.info_track = 3;
  state.answers = {API68_TRACK_CHANGED};
  EXPECT_EQ(tvox_process(player, buffer, 32), API68_TRACK_CHANGED);
  EXPECT_EQ(player->track, 3);
  EXPECT_TRUE(state.calls.empty());

  // End of the disk: 0x24 leaves track 0, the next failing call stops the player.
  state.info_track = 0;
  // Two bits in one status, 0x24 together, and then a failure. The first call leaves the player
  // active; the failure makes it inactive.
  state.answers = {API68_TRACK_CHANGED | API68_PLAY_STOPPED, -1};
  EXPECT_EQ(tvox_process(player, buffer, 32), 0x24);
  EXPECT_EQ(player->track, 0);
  EXPECT_EQ(player->active, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(tvox_process(player, buffer, 32), -1);
  // s_error has no text to give, so the second line ends after its colon.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tvox_process: api68_process failed\ntvox_process: \n");
  EXPECT_EQ(player->active, 0);
  EXPECT_EQ(tvox_process(player, buffer, 32), -1);
}

TEST_F(TvoxLayer, SkipMovesAYmTuneOnAndRefusesADisk) {
  const std::string dir = scratch_dir("tvox");
  ASSERT_FALSE(dir.empty());
  const std::string tune = dir + "/tune.ym";
  ASSERT_TRUE(write_ym3(tune, 100));  // 2 s at 50 Hz
  FILE* quiet = fopen("/dev/null", "w");
  tvox_set_output(quiet);
  // After a skip the samples are those after a request of the same count.
  std::vector<short> after[2];
  // Pass 0 renders 30000 frames in requests, seven of 4096 and one of 1328; pass 1 skips them with
  // the same request size. The 20000 frames rendered next have to be equal.
  for (int skip = 0; skip < 2; skip++) {
    TvoxPlayer* p = tvox_init();
    ASSERT_EQ(tvox_open(p, tune.c_str()), 0);
    EXPECT_EQ(tvox_skip(p, 30000, 0), -1);  // not started
    ASSERT_EQ(tvox_play(p, 1), 0);
    // Requests of 4096 frames, the last one shorter.
    std::vector<short> samples(4096);
    if (skip)
      EXPECT_EQ(tvox_skip(p, 30000, 4096), 0);
    else
      for (int done = 0; done < 30000; done += 4096)
        EXPECT_EQ(tvox_process(p, samples.data(), std::min(4096, 30000 - done)), 0);
    after[skip].resize(20000);
    EXPECT_EQ(tvox_process(p, after[skip].data(), 20000), 0);
    // Past the end the tune stops, as at the end of a render.
    EXPECT_EQ(tvox_skip(p, 88200, 0), 1);
    // 50000 of the tune's 88200 frames were used, so skipping another 88200 runs past the end: the
    // answer is 1 and the player goes inactive.
    EXPECT_EQ(p->active, 0);
    tvox_quit(p);
  }
  EXPECT_EQ(after[1], after[0]);
  // The output goes back to stdout before quiet is closed, so the layer is not left with a closed
  // stream.
  tvox_set_output(stdout);
  fclose(quiet);
  EXPECT_TRUE(remove_tree(dir));

  open_and_play(1);
  testing::internal::CaptureStdout();
  // A disk cannot be skipped: the call fails before it reaches the engine, as the empty log shows.
  EXPECT_EQ(tvox_skip(player, 100, 0), -1);
  EXPECT_EQ(tvox_skip(nullptr, 100, 0), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tvox_skip: unknown file type\ntvox_skip: invalid object\n");
  EXPECT_TRUE(state.calls.empty());
}

TEST_F(TvoxLayer, TellAsksTheEngineOnlyWhilePlaying) {
  ASSERT_EQ(tvox_open(player, "disk.sc68"), 0);
  state.calls.clear();
  // An open player that was not started answers 0 without a seek call; after the start the answer
  // is seek_answer.
  EXPECT_EQ(tvox_tell(player), 0);
  EXPECT_TRUE(state.calls.empty());
  ASSERT_EQ(tvox_play(player, 1), 0);
  EXPECT_EQ(tvox_tell(player), 1234);
}

TEST_F(TvoxLayer, InfoAndCloseOfADisk) {
  open_and_play(2);
  TvoxInfo info = {};
  ASSERT_EQ(tvox_get_info(player, &info), 0);
  // s_info would give 0 for track -1, so the 2 shows that the layer asked for its current track by
  // number.
  EXPECT_EQ(info.track, 2);
  EXPECT_EQ(info.tracks, 3);
  // s_info sets no such text: the single space comes from the layer.
  EXPECT_STREQ(info.misc, " ");
  EXPECT_EQ(info.length_ms, 60000);
  EXPECT_EQ(tvox_get_tracks(player), 3);
  ASSERT_EQ(tvox_close(player), 0);
  EXPECT_EQ(player->type, TVOX_NONE);
  EXPECT_EQ(player->engine, nullptr);
  // The engine is closed before it is shut down; the info and track queries leave no entries.
  EXPECT_EQ(state.calls, (std::vector<std::string>{"close", "shutdown"}));
}

TEST_F(TvoxLayer, MutedVoicesGoToEveryFileOpened) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(tvox_set_mute(player, -1), 0) << "a new player hears everything";
  // Set before any file: kept until one opens; bits beyond D are dropped.
  EXPECT_EQ(tvox_set_mute(player, 0x30 | TVOX_VOICE_A | TVOX_VOICE_C), 0);
  // A value of -1 asks for the muted set without changing it.
  EXPECT_EQ(tvox_set_mute(player, -1), TVOX_VOICE_A | TVOX_VOICE_C);
  EXPECT_TRUE(state.voices.empty());
  ASSERT_EQ(tvox_open(player, "one.sndh"), 0);
  // The engine is told the voices it hears.
  EXPECT_EQ(state.voices, std::vector<int>{TVOX_VOICE_B | TVOX_VOICE_D});
  // A change while the file is open reaches its engine at once.
  EXPECT_EQ(tvox_set_mute(player, TVOX_VOICE_D), 0);
  EXPECT_EQ(state.voices.back(), TVOX_VOICE_A | TVOX_VOICE_B | TVOX_VOICE_C);
  // The next file gets the same set, as the playlist moves on.
  ASSERT_EQ(tvox_close(player), 0);
  ASSERT_EQ(tvox_open(player, "two.sc68"), 0);
  // 10 from the first open, 7 from muting D alone while it was open, and 7 again from opening the
  // second file.
  EXPECT_EQ(state.voices, (std::vector<int>{10, 7, 7}));
  EXPECT_EQ(tvox_set_mute(player, -1), TVOX_VOICE_D);
  EXPECT_EQ(tvox_set_mute(nullptr, 1), -1);
  testing::internal::GetCapturedStdout();
}

}  // namespace
