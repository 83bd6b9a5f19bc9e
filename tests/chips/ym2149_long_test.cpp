// YM-2149 mixes longer than the step buffers (replay rates below 25 Hz): made
// in pieces, they sound as the same stretch made in short mixes, and the engine
// plays a 10 Hz tune at its speed and pitch.
#include "chips/ym2149.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/api68.h"
#include "engine/api68_services.h"

namespace {

// One 50 Hz frame in whole steps: 5000 steps.
constexpr uint32_t SHORT = 160000;
// Five of them: one 10 Hz frame of 25000 steps, three pieces of the step buffers.
constexpr uint32_t LONG = 5 * SHORT;

struct Write {
  uint32_t cycle;
  int reg, value;
};

// Writes spread over the long frame, several of them at the pieces' edges
// (steps 9999-10001 and 19999-20001).
std::vector<Write> frame_writes() {
  std::vector<Write> w = {{0, 7, 0x30},  {0, 8, 15},       {0, 9, 0x10},     {0, 10, 12},
                          {0, 0, 0x40},  {0, 2, 0x1D},     {0, 3, 1},        {0, 4, 3},
                          {0, 6, 5},     {0, 11, 9},       {0, 13, 0x0E},    {9999 * 32, 0, 0x23},
                          {10000 * 32, 13, 0x0A}, {10001 * 32 + 5, 7, 0x28}, {19999 * 32, 6, 0},
                          {20000 * 32, 4, 0x90},  {20001 * 32, 11, 1},       {20001 * 32, 12, 0},
                          {24999 * 32, 7, 0x38}};
  for (uint32_t c = 1000; c < LONG; c += 40009) w.push_back({c, 2, int(c >> 8) & 0xFF});
  // Replay code writes in time order.
  std::stable_sort(w.begin(), w.end(), [](const Write& a, const Write& b) { return a.cycle < b.cycle; });
  return w;
}

// One YM-2149 record (large, and pointing into itself: on the heap, never copied).
class YmLongMix : public ::testing::Test {
 protected:
  std::unique_ptr<Ym2149> chip = std::make_unique<Ym2149>();
  Ym2149* const ym = chip.get();

  void setup(int rate) {
    ym_init(ym);
    ym_sampling_rate(ym, rate);
    ym_set_voices(ym, 7);
  }

  std::vector<int32_t> take(int n) { return std::vector<int32_t>(ym_output_buffer(ym), ym_output_buffer(ym) + n); }
};

// The decimation filter's instants and memory run on from piece to piece as from
// mix to mix, so one long mix and five short ones make the same samples.
TEST_F(YmLongMix, MatchesTheSameStretchInShortMixes) {
  const std::vector<Write> writes = frame_writes();
  setup(50000);
  for (const Write& w : writes) ym_write_register(ym, w.reg, w.value, w.cycle);
  const std::vector<int32_t> whole = take(ym_mix(ym, LONG));
  ym->io.adjust_cycles(&ym->io, LONG);

  setup(50000);
  std::vector<int32_t> pieces;
  for (uint32_t f = 0; f < 5; f++) {
    for (const Write& w : writes)
      if (w.cycle / SHORT == f) ym_write_register(ym, w.reg, w.value, w.cycle - f * SHORT);
    const std::vector<int32_t> part = take(ym_mix(ym, SHORT));
    pieces.insert(pieces.end(), part.begin(), part.end());
    ym->io.adjust_cycles(&ym->io, SHORT);
  }
  ASSERT_EQ(whole.size(), 5000u);
  ASSERT_EQ(pieces.size(), 5000u);
  for (size_t i = 0; i < whole.size(); i++) ASSERT_EQ(whole[i], pieces[i]) << "sample " << i;
}

// A mix ending between steps leaves its cycles to the next: one step and 16
// cycles, then the long mix's 25000 steps from there. At 50000 Hz a sample falls
// every 5 steps from step 0: one in the first mix, 5000 in the long one, whose
// pieces keep the instants running.
TEST_F(YmLongMix, InstantsRunOnFromPieceToPiece) {
  setup(50000);
  ym_write_register(ym, 7, 0x3F, 0);
  ym_write_register(ym, 8, 15, 0);
  EXPECT_EQ(ym_mix(ym, 48), 1);  // one step made, 16 cycles left over
  ym->io.adjust_cycles(&ym->io, 48);
  const std::vector<int32_t> s = take(ym_mix(ym, LONG));
  ASSERT_EQ(s.size(), 5000u);
  // The level from step 0 on, once the filter has taken it in (56 steps).
  for (size_t i = 11; i < s.size(); i++) ASSERT_EQ(s[i], ymLevelTable[0xF00]) << i;
  // At 44100 Hz: the instants n x 250000 / 44100 steps below 25000, n = 0..4409.
  setup(44100);
  EXPECT_EQ(ym_mix(ym, LONG), 4410);
}

// Stretches beyond the output buffer run the chip through to their end (the
// late write lands) but keep only the samples that fit.
TEST_F(YmLongMix, SamplesPastTheOutputBufferAreDropped) {
  setup(50000);
  ym_write_register(ym, 7, 0x3F, 0);
  ym_write_register(ym, 8, 15, 0);
  ym_write_register(ym, 8, 3, 60000 * 32);
  EXPECT_EQ(ym_mix(ym, 62500 * 32), YM_MAX_STEPS);  // 12500 samples made
  EXPECT_EQ(ym_read_register(ym, 8), 3);
  ym->io.adjust_cycles(&ym->io, 62500 * 32);
  ym_write_register(ym, 7, 0x3F, 0);
  ym_mix(ym, SHORT);
  for (int32_t v : take(1000)) ASSERT_EQ(v, ymLevelTable[0x300]);
}

// A write stamped in the first piece but queued after a write in the second
// piece, which rewrote a register with its own value, lands where that write did.
TEST_F(YmLongMix, WriteStampedEarlierWaitsForTheWriteBeforeIt) {
  auto render = [this](bool unchanged) {
    setup(50000);
    ym_write_register(ym, 7, 0x3E, 0);
    ym_write_register(ym, 8, 15, 0);
    ym_write_register(ym, 0, 200, 0);
    if (unchanged) {
      ym_write_register(ym, 0, 200, 15000 * 32);
      ym_write_register(ym, 8, 6, 5000 * 32);
    } else {
      ym_write_register(ym, 8, 6, 15000 * 32);
    }
    return take(ym_mix(ym, LONG));
  };
  const std::vector<int32_t> late = render(false);
  ASSERT_EQ(late.size(), 5000u);
  EXPECT_EQ(render(true), late);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Renders the first tune of the three-tone fixture (voice A, period 64: 1953 Hz)
// with its "TC" tag set to the given replay rate; one second of stereo words.
std::vector<StereoWord> render_tone(const char* rate, unsigned* frame_samples, std::string* error = nullptr) {
  std::string bytes = slurp(std::string(CHIPTIDE_SOURCE_DIR) + "/tests/fixtures/app/three_tones.sndh");
  // The digits of "TC50".
  constexpr size_t RATE_AT = 0x33;
  if (bytes.size() < RATE_AT + 2 || bytes.compare(RATE_AT - 2, 4, "TC50") != 0) return {};
  bytes.replace(RATE_AT, 2, rate);
  char home[] = "/tmp/ym2149_long_XXXXXX";
  if (!mkdtemp(home)) return {};
  Api68Init init{};
  init.alloc = [](size_t n) { return std::malloc(n); };
  init.free = [](void* p) { std::free(p); };
  init.user_path = home;
  init.shared_path = CHIPTIDE_SOURCE_DIR "/data";
  std::vector<StereoWord> out;
  Api68Engine* engine = api68_init(&init);
  if (engine && api68_load_memory(engine, bytes.data(), int(bytes.size())) == 0 && api68_play(engine, 1) == 0) {
    out.assign(44100, 0);
    if (api68_process(engine, out.data(), int(out.size())) < 0) out.clear();
    *frame_samples = engine->frame_samples;
  }
  if (error && out.empty()) {
    const char* message = api68_error(engine);
    *error = message ? message : "";
  }
  api68_close(engine);
  api68_shutdown(engine);
  std::remove((std::string(home) + "/sc68.cfg").c_str());
  std::remove(home);
  return out;
}

int sign_changes(const std::vector<StereoWord>& s) {
  int n = 0;
  for (size_t i = 1; i < s.size(); i++) n += (int16_t(s[i] & 0xFFFF) >= 0) != (int16_t(s[i - 1] & 0xFFFF) >= 0);
  return n;
}

TEST_F(YmLongMix, TenHertzTunePlaysAtItsSpeedAndPitch) {
  unsigned words50 = 0, words10 = 0;
  const std::vector<StereoWord> at50 = render_tone("50", &words50);
  std::string error;
  const std::vector<StereoWord> at10 = render_tone("10", &words10, &error);
  ASSERT_FALSE(at50.empty());
  ASSERT_FALSE(at10.empty()) << error;
  EXPECT_EQ(words10, 4410u);  // 800000 cycles of 8 MHz at 44100 Hz
  EXPECT_EQ(words50, 882u);
  // 1953 Hz: two sign changes a period, as at 50 Hz.
  EXPECT_NEAR(sign_changes(at10), 2 * 1953, 8);
  EXPECT_NEAR(sign_changes(at10), sign_changes(at50), 4);
}

}  // namespace
