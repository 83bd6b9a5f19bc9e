// Tracks and frames on a disk of the tests' own 68000 code: track requests,
// the timing of a track, the replay and data placement, seeking, the status
// answers of api68_process, and the stereo mixers.
#include "engine/tos68.h"
#include "tests/engine/engine_test_util.h"

using namespace engine_test;

namespace {

// Three tracks of the shared test code; per track: rate, frames, seconds, hardware.
struct TrackSpec {
  uint32_t rate, frames, seconds, hardware;
};

Sc68Builder three_tracks(const std::vector<TrackSpec>& specs, uint32_t default_track = 0) {
  const std::vector<uint8_t> code = read_file(fixture_path("tracks.bin"));
  Sc68Builder b;
  b.text("FN", "engine test disk").value("DF", default_track);
  bool first = true;
  for (const TrackSpec& s : specs) {
    b.track();
    if (s.rate) b.value("FQ", s.rate);
    if (s.frames) b.value("FR", s.frames);
    if (s.seconds) b.value("TI", s.seconds);
    b.value("TY", s.hardware);
    b.value("D0", 0x1234);
    if (first) b.data(code);
    first = false;
  }
  return b;
}

class EngineTrackTest : public EngineTest {
 protected:
  // Applies the pending request; the status of a 0-word process call.
  int start() { return api68_process(engine, out.data(), 0); }
  std::vector<StereoWord> out = std::vector<StereoWord>(4096, 0xDEADBEEF);
};

TEST_F(EngineTrackTest, AttachRequestsTheForcedOrTheDefaultTrack) {
  struct Case {
    int force_track, expected;
  };
  for (const Case c : {Case{1, 1}, Case{0, 2}, Case{5, 2}, Case{3, 3}}) {
    engine->force_track = c.force_track;
    ASSERT_EQ(load(three_tracks({{50, 0, 10, 1}, {50, 0, 10, 1}, {50, 0, 10, 1}}, 1)), 0);
    EXPECT_EQ(engine->pending_track, c.expected) << "force_track " << c.force_track;
    api68_close(engine);
  }
}

TEST_F(EngineTrackTest, PlayZeroIsTheDefaultTrackAndBadTracksAreRefused) {
  ASSERT_EQ(load(three_tracks({{50, 0, 10, 1}, {50, 0, 10, 1}, {50, 0, 10, 1}}, 2)), 0);
  EXPECT_EQ(api68_play(engine, 0), 0);
  EXPECT_EQ(engine->pending_track, 3);
  EXPECT_EQ(api68_play(engine, 4), -1);
  EXPECT_STREQ(api68_error(engine), "track [4] out of range [3]");
  EXPECT_EQ(api68_play(engine, -1), 0);  // nothing runs yet
  EXPECT_EQ(api68_tracks(engine), 3);
  EXPECT_EQ(start(), API68_TRACK_CHANGED);
  EXPECT_EQ(api68_play(engine, -1), 3);
  const Sc68Builder second = three_tracks({{50, 0, 10, 1}});
  EXPECT_EQ(load(second), -1);
  EXPECT_STREQ(api68_error(engine), "disk is already loaded");
}

TEST_F(EngineTrackTest, TrackStartSetsTimingRegistersAndMemory) {
  struct Case {
    int track;
    unsigned cycles, samples, frames;
  };
  // 50 Hz with a frame count, 60 Hz with seconds, 200 Hz, and 50 Hz of unknown length.
  ASSERT_EQ(load(three_tracks({{50, 100, 0, 1}, {60, 0, 3, 1}, {200, 0, 2, 1}, {50, 0, 0, 1}})), 0);
  // Whole cycles and words of a frame: 8000000 / rate and 44100 / rate.
  for (const Case c : {Case{1, 160000, 882, 100}, Case{2, 133333, 735, 180}, Case{3, 40000, 220, 400},
                       Case{4, 160000, 882, 9000}}) {
    ASSERT_EQ(api68_play(engine, c.track), 0);
    ASSERT_EQ(apply_change_track(engine), API68_TRACK_CHANGED);
    EXPECT_EQ(engine->frame_cycles, c.cycles) << "track " << c.track;
    EXPECT_EQ(engine->frame_samples, c.samples) << "track " << c.track;
    EXPECT_EQ(engine->frames, c.frames) << "track " << c.track;
    EXPECT_EQ(engine->frame, 0u);
    // The init code saw the track's D0, D1 = 1 without STE, D2 = data size, A0 = data.
    EXPECT_EQ(peek_long(0x500), 0x1234u);
    EXPECT_EQ(peek_long(0x508), 1u);
    EXPECT_EQ(peek_long(0x50C), uint32_t(read_file(fixture_path("tracks.bin")).size()));
    EXPECT_EQ(peek_long(0x510), 0x8000u);
    EXPECT_EQ(engine->regs.pc, 0x8008u);
  }
  // Low memory: RTE at 0, the word at 0x41A, the GEMDOS, BIOS and XBIOS traps
  // into the operating system's ROM.
  const uint8_t* m = engine->cpu.memory;
  EXPECT_EQ(m[0], 0x4E);
  EXPECT_EQ(m[1], 0x73);
  EXPECT_EQ(m[0x41A] << 8 | m[0x41B], 0x10);
  for (uint32_t vector : {0x84u, 0xB4u, 0xB8u}) {
    EXPECT_GT(peek_long(vector), TOS68_ROM) << std::hex << vector;
    EXPECT_LT(peek_long(vector), TOS68_SCREEN) << std::hex << vector;
  }
  // Two frames run the play entry twice.
  ASSERT_EQ(api68_process(engine, out.data(), 882 * 2), 0);
  EXPECT_EQ(peek_long(0x504), 2u);
}

TEST_F(EngineTrackTest, FramesFollowTheRateTheChipsRenderAt) {
  // The Paula renders at the rate in effect: a 50 Hz frame at 22050 Hz is 441 words.
  ASSERT_EQ(api68_sampling_rate(engine, 22050), 22050);
  ASSERT_EQ(load(three_tracks({{50, 10, 0, SC68_HW_AMIGA}})), 0);
  ASSERT_EQ(start(), API68_TRACK_CHANGED);
  EXPECT_EQ(engine->frame_samples, 441u);
  EXPECT_EQ(engine->sampling_rate, 22050);
  EXPECT_EQ(api68_process(engine, out.data(), 441), 0);
  EXPECT_EQ(engine->mix_left, 0);
}

// Frames run exactly 8000000 / rate cycles and make exactly 44100 / rate words on
// average: the fractions carry from frame to frame, with the YM-2149 (whose mix
// counts its own samples) as without it.
TEST_F(EngineTrackTest, FramesCarryTheirFractionsOfCyclesAndWords) {
  struct Case {
    uint32_t rate, hardware;
    int words;
    unsigned frames;
  } cases[] = {
      {200, SC68_HW_AMIGA, 441, 2},  // 220.5 words a frame: 220 and 221
      {200, SC68_HW_YM, 441, 2},
      {60, SC68_HW_YM, 3 * 735, 3},  // 133333 1/3 cycles a frame
      {50, SC68_HW_YM, 4 * 882, 4},
      {100, SC68_HW_STE, 4 * 441, 4},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(load(three_tracks({{c.rate, 0, 10, c.hardware}})), 0);
    ASSERT_EQ(start(), API68_TRACK_CHANGED);
    EXPECT_EQ(api68_process(engine, out.data(), c.words), 0) << c.rate;
    EXPECT_EQ(engine->frame, c.frames) << c.rate << " Hz, hardware " << c.hardware;
    EXPECT_EQ(engine->mix_left, 0) << c.rate << " Hz, hardware " << c.hardware;
    api68_close(engine);
  }
}

TEST_F(EngineTrackTest, ExternalReplayGoesFirstAndTheDataFollowsAtAnEvenAddress) {
  // A 1001-byte replay: +0 moves A0 to 0x510 and returns, +8 returns.
  std::vector<uint8_t> replay(1001, 0);
  const uint8_t code[] = {0x21, 0xC8, 0x05, 0x10, 0x4E, 0x75, 0, 0, 0x4E, 0x75};
  std::memcpy(replay.data(), code, sizeof code);
  ASSERT_EQ(std::system(("mkdir -p '" + user.path + "/Replay'").c_str()), 0);
  write_file(user.path + "/Replay/engine_test.bin", replay);

  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  Sc68Builder b;
  b.track().text("RE", "Engine_Test").value("FR", 10).data(data);
  ASSERT_EQ(load(b), 0);
  ASSERT_EQ(start(), API68_TRACK_CHANGED);
  EXPECT_EQ(peek_long(0x510), 0x83EAu);
  EXPECT_EQ(std::memcmp(engine->cpu.memory + 0x8000, replay.data(), replay.size()), 0);
  EXPECT_EQ(std::memcmp(engine->cpu.memory + 0x83EA, data.data(), data.size()), 0);
  Api68MusicInfo info{};
  ASSERT_EQ(api68_music_info(engine, &info, 1, nullptr), 0);
  EXPECT_STREQ(info.replay, "Engine_Test");
}

TEST_F(EngineTrackTest, FailedTrackStartLeavesNothingRunning) {
  Sc68Builder b;
  b.track().text("RE", "no_such_replay").value("FR", 10).data({0x4E, 0x75});
  b.track().value("FR", 10);
  ASSERT_EQ(load(b), 0);
  ASSERT_EQ(api68_play(engine, 2), 0);
  ASSERT_EQ(start(), API68_TRACK_CHANGED);
  ASSERT_EQ(api68_play(engine, 1), 0);
  EXPECT_EQ(api68_process(engine, out.data(), 100), -1);
  EXPECT_EQ(engine->music, nullptr);
  EXPECT_EQ(engine->track, 0);
  EXPECT_EQ(api68_process(engine, out.data(), 100), -1);
}

TEST_F(EngineTrackTest, TooLowReplayRateIsRefusedBeforeTheMachineIsTouched) {
  ASSERT_EQ(load(three_tracks({{50, 10, 0, 4}, {4, 10, 0, 4}})), 0);
  ASSERT_EQ(start(), API68_TRACK_CHANGED);
  ASSERT_EQ(api68_play(engine, 2), 0);
  EXPECT_EQ(api68_process(engine, out.data(), 10), -1);
  EXPECT_STREQ(api68_error(engine), "track [2] : replay rate 4 Hz out of range");
  EXPECT_EQ(engine->track, 1);
}

TEST_F(EngineTrackTest, HostileTracksAreRefusedOrBounded) {
  struct Case {
    const char* what;
    uint32_t rate, address, size, hardware;
    int expected;  // answer of the first frame request
  };
  const Case cases[] = {
      {"huge rate", 0xFFFFFFFFu, 0, 16, SC68_HW_AMIGA, -1},
      {"1 Hz", 1, 0, 16, SC68_HW_AMIGA, -1},
      {"YM-2149 at 5 Hz, 8820 words a frame", 5, 0, 16, SC68_HW_YM, API68_TRACK_CHANGED},
      {"data past the end of RAM", 50, 0x3FFFF0, 64, SC68_HW_YM, -1},
      {"data ending at the top of RAM", 50, 0x3FFF00, 0x100, SC68_HW_YM, -1},
      {"address outside RAM", 50, 0xFFFFFFF0u, 16, SC68_HW_YM, -1},
      {"code that never returns", 50, 0, 16, SC68_HW_YM, API68_TRACK_CHANGED},
      {"Paula at 5 Hz, 8820 words a frame", 5, 0, 16, SC68_HW_AMIGA, API68_TRACK_CHANGED},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> code(c.size, 0);
    const uint8_t loop[] = {0x60, 0xFE};  // bra.s * at the init and play entries
    std::memcpy(code.data(), loop, 2);
    std::memcpy(code.data() + 8, loop, 2);
    Sc68Builder b;
    b.track().value("FQ", c.rate).value("FR", 5).value("TY", c.hardware).data(code);
    if (c.address) b.value("AT", c.address);
    ASSERT_EQ(load(b), 0) << c.what;
    EXPECT_EQ(api68_process(engine, out.data(), 10), c.expected) << c.what;
    if (c.expected >= 0) {
      EXPECT_GE(api68_process(engine, out.data(), int(out.size())), 0) << c.what;
      EXPECT_NE(cpu68_error_pop(&engine->cpu), nullptr) << c.what;  // the runaway routine was stopped
    }
    while (cpu68_error_pop(&engine->cpu)) {
    }
    api68_close(engine);
  }
}

TEST_F(EngineTrackTest, SeekAnswersAndRequests) {
  ASSERT_EQ(load(three_tracks({{50, 0, 10, 1}, {50, 0, 20, 1}, {50, 0, 30, 1}})), 0);
  EXPECT_EQ(api68_seek(engine, -1), -1);  // nothing runs yet
  ASSERT_EQ(start(), API68_TRACK_CHANGED);
  ASSERT_EQ(api68_process(engine, out.data(), 882 * 3), 0);
  EXPECT_EQ(api68_seek(engine, -1), 60);  // 3 frames of 20 ms
  EXPECT_EQ(api68_seek(engine, 0), -1);   // already my track
  EXPECT_EQ(api68_seek(engine, 10000), 10000);
  EXPECT_EQ(engine->pending_track, 2);
  EXPECT_EQ(api68_seek(engine, 59999), 30000);
  EXPECT_EQ(api68_seek(engine, 60000), -1);
  EXPECT_EQ(api68_seek(engine, -5), -1);
  ASSERT_EQ(api68_process(engine, out.data(), 10), API68_TRACK_CHANGED);
  EXPECT_EQ(engine->track, 3);
  EXPECT_EQ(api68_seek(engine, -1), 30000);
}

TEST_F(EngineTrackTest, MusicInfoOfTracksAndDisk) {
  ASSERT_EQ(load(three_tracks({{50, 0, 75, 1}, {60, 0, 20, 3}, {200, 0, 30, 7}})), 0);
  struct Case {
    int track;
    const char* time_text;
    const char* hwname;
    unsigned rate, start_ms;
  };
  for (const Case c : {Case{0, "03 02:05", "Yamaha-2149 & MicroWire (STE) & Amiga/Paula", 50, 0},
                       Case{1, "01 01:15", "Yamaha-2149", 50, 0},
                       Case{2, "02 00:20", "Yamaha-2149 & MicroWire (STE)", 60, 75000},
                       Case{3, "03 00:30", "Yamaha-2149 & MicroWire (STE) & Amiga/Paula", 200, 95000}}) {
    Api68MusicInfo info{};
    ASSERT_EQ(api68_music_info(engine, &info, c.track, nullptr), 0);
    EXPECT_EQ(info.track, c.track);
    EXPECT_EQ(info.tracks, 3);
    EXPECT_STREQ(info.time_text, c.time_text);
    EXPECT_STREQ(info.hwname, c.hwname);
    EXPECT_STREQ(info.replay, "built-in");
    EXPECT_STREQ(info.title, "engine test disk");
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.start_ms, c.start_ms);
  }
  Api68MusicInfo info{};
  EXPECT_EQ(api68_music_info(engine, &info, 4, nullptr), -1);
  EXPECT_EQ(api68_music_info(nullptr, &info, 0, nullptr), -1);
  EXPECT_EQ(api68_music_info(nullptr, &info, -1, engine->disk), 0);
  EXPECT_EQ(info.track, 1);
}

TEST_F(EngineTrackTest, ProcessCarriesWordsOverBetweenCalls) {
  ASSERT_EQ(load(three_tracks({{50, 10, 0, SC68_HW_AMIGA}})), 0);
  EXPECT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
  EXPECT_EQ(api68_process(engine, out.data(), 0), API68_NO_FRAME);
  EXPECT_EQ(api68_process(engine, out.data(), 500), 0);
  EXPECT_EQ(engine->mix_left, 382);
  EXPECT_EQ(api68_process(engine, out.data(), 500), 0);
  EXPECT_EQ(engine->mix_left, 764);
  EXPECT_EQ(api68_process(engine, out.data(), 500), API68_NO_FRAME);
  EXPECT_EQ(engine->frame, 2u);
  EXPECT_EQ(api68_process(engine, out.data(), -1), -1);
  EXPECT_EQ(api68_process(engine, nullptr, 1), -1);
  EXPECT_EQ(api68_process(nullptr, out.data(), 1), -1);
}

TEST_F(EngineTrackTest, TrackEndsChangeAndStop) {
  // Every track one frame long, no YM: 882 words per frame.
  ASSERT_EQ(load(three_tracks({{50, 1, 0, 4}, {50, 1, 0, 4}, {50, 1, 0, 4}})), 0);
  ASSERT_EQ(start(), API68_TRACK_CHANGED);
  EXPECT_EQ(api68_process(engine, out.data(), 882), API68_TRACK_ENDED);
  EXPECT_EQ(engine->pending_track, 2);
  std::fill(out.begin(), out.end(), 0xDEADBEEF);
  EXPECT_EQ(api68_process(engine, out.data(), 100), API68_TRACK_CHANGED);
  EXPECT_EQ(out[0], 0xDEADBEEFu);
  EXPECT_EQ(engine->track, 2);
  // A request beyond the last frame answers the change and leaves the rest unwritten.
  EXPECT_EQ(api68_process(engine, out.data(), 1000), API68_TRACK_CHANGED);
  EXPECT_EQ(engine->track, 3);
  EXPECT_NE(out[881], 0xDEADBEEFu);
  EXPECT_EQ(out[882], 0xDEADBEEFu);
  EXPECT_EQ(api68_process(engine, out.data(), 882), API68_TRACK_ENDED);
  EXPECT_EQ(engine->pending_track, -1);
  EXPECT_EQ(api68_process(engine, out.data(), 10), API68_TRACK_CHANGED | API68_PLAY_STOPPED);
  EXPECT_EQ(engine->track, 0);
  EXPECT_EQ(api68_process(engine, out.data(), 10), -1);
  // A new request plays again; a stop request takes effect at the next frame.
  EXPECT_EQ(api68_play(engine, 1), 0);
  EXPECT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
  EXPECT_EQ(api68_stop(engine), 0);
  EXPECT_EQ(api68_process(engine, out.data(), 10), API68_TRACK_CHANGED | API68_PLAY_STOPPED);
}

TEST(EngineMixTest, Mixers) {
  const StereoWord src[5] = {0x0FA0u, 0x80007FFFu, 0xFFFF0001u, 0x12345678u, 0x00010000u};
  StereoWord dst[5];
  mix_blend(dst, src, 1, 16384, 0, 0);
  EXPECT_EQ(left_of(dst[0]), 3000);
  EXPECT_EQ(right_of(dst[0]), 1000);
  mix_blend(dst, src, 5, 65536, 0, 0);  // exchanged
  mix_swap(dst + 0, dst, 5, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dst[i], src[i]) << i;
  mix_blend(dst, src, 5, -5, 0, 0);  // clamped to 0: unchanged
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dst[i], src[i]) << i;
  mix_dup_left(dst, src, 5, 0x80008000u);
  EXPECT_EQ(dst[1], 0xFFFFFFFFu);
  mix_dup_right(dst, src, 5, 0);
  EXPECT_EQ(dst[3], 0x12341234u);
  mix_copy(dst, src, 5, 0x80008000u);
  EXPECT_EQ(dst[4], 0x80018000u);
  mix_scale(dst, src, 5, 32768, 65536, 0, 0);
  EXPECT_EQ(left_of(dst[0]), 2000);
  EXPECT_EQ(right_of(dst[1]), -32768);
  mix_scale(dst, src, 5, 0, 0, 0, 0x80008000u);
  EXPECT_EQ(dst[2], 0x80008000u);
  float f[10];
  mix_to_float(f, src, 5, 0, 1.0f);
  EXPECT_FLOAT_EQ(f[2], 32767.0f / 32768.0f);
  EXPECT_FLOAT_EQ(f[3], -1.0f);
  mix_fill(dst, 5, 7);
  EXPECT_EQ(dst[4], 7u);
}

}  // namespace

namespace {

// A "TIME" of one second is taken while the tune is silent at its end, and
// counts as unknown while STE DMA sound still plays there.
TEST_F(EngineTrackTest, ShortSndhLengthWithDmaStillPlayingCountsAsUnknown) {
  const std::vector<uint8_t> sndh = read_file(fixture_path("sndh_short.bin"));
  struct Case {
    int track;
    bool dma;
  };
  for (const Case c : {Case{1, true}, Case{2, false}}) {
    ASSERT_EQ(api68_load_memory(engine, sndh.data(), int(sndh.size())), 0);
    ASSERT_EQ(api68_play(engine, c.track), 0);
    ASSERT_EQ(start(), API68_TRACK_CHANGED);
    EXPECT_EQ(engine->frames, 50u);
    int ended_at = -1;
    for (int f = 0; f < 150 && ended_at < 0; ++f) {
      const int status = api68_process(engine, out.data(), 882);
      ASSERT_GE(status, 0);
      if (status & API68_TRACK_ENDED) ended_at = f + 1;
    }
    if (c.dma) {
      EXPECT_EQ(ended_at, -1);
      EXPECT_EQ(engine->frames, 50u * engine->default_time_ms / 1000u);
    } else {
      EXPECT_EQ(ended_at, 50);
    }
    api68_close(engine);
  }
}

}  // namespace

namespace {

// Tunes up to the 4 MB of RAM load above the old 512 KB; a larger one fails its
// start with a message that names its size.
TEST_F(EngineTrackTest, TunesFillFourMegabytesAndLargerOnesAreRefusedBySize) {
  struct Case {
    uint32_t size;
    const char* message;  // null: the track starts
  };
  for (const Case c : {Case{0x1B0000, nullptr}, Case{0x500000, "Not enought 68K memory ($500000>$400000)"}}) {
    std::vector<uint8_t> code(c.size, 0);
    const uint8_t rts[] = {0x4E, 0x75};
    std::memcpy(code.data(), rts, 2);
    std::memcpy(code.data() + 8, rts, 2);
    code.back() = 0xA5;
    Sc68Builder b;
    b.track().value("TY", SC68_HW_YM).value("TI", 10).data(code);
    ASSERT_EQ(load(b), 0);
    const int status = api68_process(engine, out.data(), 0);
    if (c.message) {
      EXPECT_EQ(status, -1);
      const char* msg = api68_error(engine);
      EXPECT_STREQ(msg ? msg : "", c.message);
    } else {
      EXPECT_EQ(status, API68_TRACK_CHANGED);
      EXPECT_EQ(engine->cpu.memory[0x8000 + c.size - 1], 0xA5);
      EXPECT_GT(tos68_heap_start(&engine->tos), 0x8000 + c.size);  // Malloc takes nothing of the tune
    }
    api68_close(engine);
  }
}

}  // namespace
