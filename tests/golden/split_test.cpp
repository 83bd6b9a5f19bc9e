// The samples do not depend on how the audio callback cuts its requests: ten
// seconds of every benchmark file, asked for 8192 frames at a time and in
// requests of 1 to 8192 frames that fall anywhere in the engines' frames and
// blocks, are the same samples; and the YM synthesiser gives the same samples
// whatever sizes its render calls have between register writes. Real tunes
// are skipped when ../shared is absent.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/tvox.h"
#include "tests/golden/golden_table.h"
#include "ym/ymSynth.h"

namespace {

constexpr int RATE = 44100;
constexpr int SECONDS = 10;

// The benchmark files of the golden table, demo rows or shared rows.
std::vector<std::string> table_files(bool shared) {
  return golden_table_files(CHIPTIDE_SOURCE_DIR, CHIPTIDE_SHARED, shared ? "shared/" : "demo/");
}

// A YM register dump ticks to its next frame at the start of the request chunk
// that completes the frame, so where its frames change follows the request sizes.
bool is_register_dump(TvoxPlayer* player) {
  TvoxInfo info;
  memset(&info, 0, sizeof info);
  return player->type == TVOX_YM && tvox_get_info(player, &info) == 0 && info.hardware &&
         strncmp(info.hardware, "YM ", 3) == 0;
}

// Ten seconds of path's samples, requested in the given sizes (cycled); nothing
// for a register dump.
std::vector<int16_t> render(const std::string& path, const std::vector<int>& sizes) {
  std::vector<int16_t> out;
  TvoxPlayer* player = tvox_init();
  if (!player) return out;
  if (tvox_open(player, path.c_str()) == 0 && !is_register_dump(player) &&
      tvox_play(player, player->type == TVOX_SC68 ? 0 : 1) == 0) {
    const int channels = player->type == TVOX_SC68 ? 2 : 1;
    std::vector<int16_t> block(size_t(8192) * channels);
    for (int done = 0, i = 0; done < SECONDS * RATE; i++) {
      const int n = std::min(sizes[i % sizes.size()], SECONDS * RATE - done);
      std::fill(block.begin(), block.end(), 0);
      tvox_process(player, block.data(), n);
      out.insert(out.end(), block.begin(), block.begin() + n * channels);
      done += n;
    }
  }
  tvox_quit(player);
  return out;
}

void expect_split_invariant(const std::vector<std::string>& files) {
  static FILE* quiet = fopen("/dev/null", "w");
  tvox_set_output(quiet);
  int played = 0;
  for (const std::string& f : files) {
    const std::vector<int16_t> whole = render(f, {8192});
    const std::vector<int16_t> cut = render(f, {1, 57, 883, 4096, 2, 8192, 300, 882});
    played += !whole.empty();
    EXPECT_TRUE(whole == cut) << f << ": the samples depend on the request sizes";
  }
  EXPECT_GT(played, 0);
  tvox_set_output(nullptr);
}

TEST(SplitRequests, DemoTunesGiveTheSameSamples) {
  const std::vector<std::string> files = table_files(false);
  ASSERT_FALSE(files.empty());
  expect_split_invariant(files);
}

TEST(SplitRequests, RealTunesGiveTheSameSamples) {
  struct stat st;
  if (stat(CHIPTIDE_SHARED, &st) != 0) GTEST_SKIP() << CHIPTIDE_SHARED << " is absent: no real tunes to play";
  const std::vector<std::string> files = table_files(true);
  ASSERT_FALSE(files.empty());
  expect_split_invariant(files);
}


// One synthesiser state change between two stretches of samples.
struct SynthEvent {
  int kind;  // 0: register write, 1: drum, 2: SID, 3: sync buzzer, 4: effects stopped
  int a, b, c;
};

void apply(YmSynth& synth, const SynthEvent& e, const ymu8* drum) {
  switch (e.kind) {
    case 0: synth.writeRegister(e.a, e.b); break;
    case 1: synth.startDrum(e.a, drum, ymu32(e.b), e.c); break;
    case 2: synth.startSid(e.a, e.b, e.c); break;
    case 3: synth.startSyncBuzzer(e.b); break;
    default:
      for (int v = 0; v < 3; v++) synth.stopSid(v);
      synth.stopSyncBuzzer();
  }
}

// Register writes and effects between stretches of 0 to 2999 samples, rendered
// once per stretch and again in calls of 1 to 20 or 1 to 700 samples: the same
// samples and the same final state (noise, envelope, tones, effects, DC ring,
// filter). Fast envelopes and noise make their steps fall at call ends often.
TEST(SplitRequests, SynthesiserGivesTheSameSamplesForAnyCallSizes) {
  std::vector<ymu8> drum(3000);
  uint32_t seed = 12345;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % unsigned(n));
  };
  for (ymu8& x : drum) x = ymu8(next(256));
  for (int round = 0; round < 40; round++) {
    std::vector<SynthEvent> events;
    std::vector<int> stretches;
    for (int i = 0; i < 60; i++) {
      const int kind = next(10) < 6 ? 0 : 1 + next(4);
      SynthEvent e{kind, 0, 0, 0};
      if (kind == 0) {
        e.a = next(14);
        e.b = next(256);
        if (e.a == 7 && next(2)) e.b |= 0x38;      // noise off on every voice
        if (e.a >= 8 && e.a <= 10) e.b = next(5) ? e.b & 15 : 0x10;  // mostly fixed, some envelope
        if ((e.a == 11 || e.a == 12 || e.a == 6) && next(2)) e.b = e.a == 11 ? 1 + next(8) : next(3);  // fast
      } else {
        e.a = next(3);
        e.b = kind == 1 ? 1 + next(3000) : next(8000);
        e.c = kind == 1 ? next(12000) : next(16);
      }
      events.push_back(e);
      stretches.push_back(next(3000));
    }
    std::vector<ymsample> whole, cut;
    YmSynth a, b;
    for (size_t i = 0; i < events.size(); i++) {
      apply(a, events[i], drum.data());
      apply(b, events[i], drum.data());
      const int n = stretches[i];
      std::vector<ymsample> part(size_t(n) + 1);
      a.render(part.data(), n);
      whole.insert(whole.end(), part.begin(), part.begin() + n);
      for (int done = 0; done < n;) {
        const int k = std::min(n - done, 1 + next(round % 2 ? 20 : 700));
        b.render(part.data() + done, k);
        done += k;
      }
      cut.insert(cut.end(), part.begin(), part.begin() + n);
    }
    ASSERT_TRUE(whole == cut) << "round " << round;
    EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << "round " << round << ": the states differ";
  }
}

}  // namespace
