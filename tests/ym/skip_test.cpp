// YM skip: moving a tune on without making its samples leaves it exactly where
// rendering them would, whatever the frame plays (noise, envelopes, SID voices,
// digi-drums, sync buzzer) and wherever the skip ends; the tune's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "tests/ym/music_fixture.h"
#include "tools/ymTuneWriter.h"
#include "ym/ymMusic.h"

using namespace ymwrite;

namespace {

// count samples rendered in calls of at most call samples.
std::vector<ymsample> rendered(YmMusic* m, size_t count, size_t call) {
  std::vector<ymsample> out(count);
  for (size_t at = 0; at < count; at += call) ymMusicRender(m, out.data() + at, int(std::min(call, count - at)));
  return out;
}

// A YM6 tune of frames drawn from a fixed pseudo-random sequence: every register
// and both effect slots change from frame to frame, so a skip ends amid tones
// with and without noise, envelopes of every shape, SID voices slow and fast,
// digi-drums below and above the output rate, and the sync buzzer.
Bytes busyTune(int frames) {
  Ym5Tune t;
  t.tag = "YM6!";
  for (int d = 0; d < 2; d++) {
    Bytes drum;
    for (int i = 0; i < 3000 + 2000 * d; i++) drum.push_back(uint8_t((i * (7 + d)) & 0xFF));
    t.drums.push_back(drum);
  }
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  // Effect codes: SID, digi-drum, sinus SID (nothing), sync buzzer, on voices 1 to 3.
  const uint8_t kinds[4] = {0x00, 0x40, 0x80, 0xC0};
  for (int f = 0; f < frames; f++) {
    Frame r{};
    for (int i = 0; i < 14; i++) r[i] = uint8_t(next());
    // Periods up to 5 hold a voice high: some of each.
    if (f % 7 == 0) r[0] = 3, r[1] = 0;
    r[7] = uint8_t(next() & 0x3F);
    if (f % 5 == 0) r[13] = 0xFF;  // the envelope runs on
    for (int slot = 0; slot < 2; slot++) {
      const uint32_t roll = next();
      if (roll % 3 == 0) continue;
      const int code = kinds[(roll >> 2) & 3] | int(1 + (roll >> 4) % 3) << 4;
      r[slot ? 3 : 1] = uint8_t((r[slot ? 3 : 1] & 0x0F) | code);
      // Predivisor 1 (4) with counts 1..255: timer rates from 2.4 kHz to 614 kHz;
      // predivisor 7 (200): 48 Hz to 12 kHz.
      const int predivisor = (roll >> 8) & 1 ? 1 : 7;
      r[slot ? 8 : 6] = uint8_t((r[slot ? 8 : 6] & 0x1F) | predivisor << 5);
      r[slot ? 15 : 14] = uint8_t(1 + (roll >> 9) % 255);
    }
    t.frames.push_back(r);
  }
  return ym5Dump(t);
}

// Everything in the synthesiser that moves as it plays, but the drums' data
// pointers (each loaded copy of a tune has its own); with history false, not
// the DC adjuster's samples and sum or the filter's.
std::vector<int64_t> synthState(const YmSynth& y, bool history = true) {
  std::vector<int64_t> v;
  for (int r = 0; r < 14; r++) v.push_back(y.registers[r]);
  for (int k = 0; k < 3; k++) {
    v.insert(v.end(), {y.toneStep[k], y.tonePosition[k], y.fixedVolume[k], y.toneMask[k], y.noiseMask[k],
                       y.volumeSource[k], y.drum[k].active, y.drum[k].size, y.drum[k].position, y.drum[k].step,
                       y.sid[k].active, y.sid[k].position, y.sid[k].step, y.sid[k].volume});
  }
  v.insert(v.end(), {y.envelopeVolume, y.noiseStep, y.noisePosition, y.noiseLfsr, y.noiseOutput, y.envelopeStep,
                     y.envelopePosition, y.envelopePhase, y.envelopeShape, y.syncBuzzer.active, y.syncBuzzer.step,
                     y.syncBuzzer.position, y.dc.index});
  if (!history) return v;
  v.insert(v.end(), {y.filterX1, y.filterX2, y.dc.sum});
  v.insert(v.end(), std::begin(y.dc.ring), std::end(y.dc.ring));
  return v;
}

// The player's state and its synthesiser's.
std::vector<int64_t> playerState(const YmMusic* m) {
  std::vector<int64_t> v = {m->endReached,   m->currentFrame,  m->samplesInFrame, m->repeatsLeft,
                            m->currentBlock, m->blockPosition, m->samplesLeftInFrame};
  for (const TrackerVoice& t : m->voices) v.insert(v.end(), {t.position, t.volume, t.frequency, t.running});
  const std::vector<int64_t> y = synthState(m->synth);
  v.insert(v.end(), y.begin(), y.end());
  return v;
}

// count samples skipped as requests of request samples (0: one request).
struct Skip {
  int count, request;
};

// Skips in turn (skip true), or renders of the same requests; the player's
// state after them, then kAfter samples rendered in requests of 1000.
constexpr size_t kAfter = 3000;
std::vector<ymsample> after(const Bytes& image, const std::vector<Skip>& skips, bool skip, int* skipped,
                            std::vector<int64_t>* state) {
  Music m = loaded(image);
  ymMusicStart(m.get());
  *skipped = 1;
  for (const Skip& k : skips) {
    if (skip) {
      *skipped &= ymMusicSkip(m.get(), k.count, k.request);
      continue;
    }
    const int request = k.request > 0 ? k.request : k.count;
    std::vector<ymsample> unused(size_t(request) + 1);
    for (int done = 0; done < k.count; done += request)
      ymMusicRender(m.get(), unused.data(), std::min(request, k.count - done));
  }
  *state = playerState(m.get());
  return rendered(m.get(), kAfter, 1000);
}

// Skipping leaves the tune where rendering the same requests does, at any
// count: within and across frames, below, at and above the synthesiser's
// history, and with the history across requests.
void expectSkipsExact(const Bytes& image, const std::string& name, const std::vector<std::vector<Skip>>& cases) {
  for (const std::vector<Skip>& skips : cases) {
    std::string what = name + " skip";
    for (const Skip& k : skips) what += " " + std::to_string(k.count) + "/" + std::to_string(k.request);
    int skipped = 0, unused = 0;
    std::vector<int64_t> madeState, movedState;
    const std::vector<ymsample> made = after(image, skips, false, &unused, &madeState);
    const std::vector<ymsample> moved = after(image, skips, true, &skipped, &movedState);
    EXPECT_EQ(skipped, 1) << what;
    EXPECT_EQ(movedState, madeState) << what;
    const auto first = std::mismatch(moved.begin(), moved.end(), made.begin()).first;
    EXPECT_EQ(first, moved.end()) << what << ": first difference " << (first - moved.begin()) << " samples after it";
  }
}

// The synthesiser on its own, with no frame writes to cover what the effects
// leave in the registers: advance equals render in every generator, and
// advance then render the history equals render in all its state and in what
// follows, for each way a voice can play.
TEST(YmSkip, SynthAdvanceMovesEveryGenerator) {
  static const ymu8 drum[200000] = {};
  struct Setup {
    const char* what;
    int mixer, volume;  // register 7, registers 8-10
    void (*start)(YmSynth&);
  } setups[] = {
      {"tones, noise, envelope", 0x00, 0x10, [](YmSynth&) {}},
      {"slow SID", 0x3F, 0x0F, [](YmSynth& y) { y.startSid(0, 150, 13); }},
      {"fast SID over tone", 0x3E, 0x0F, [](YmSynth& y) { y.startSid(0, 30000, 11); }},
      {"stepwise drum", 0x3F, 0x08, [](YmSynth& y) { y.startDrum(1, drum, 5000, 11025); }},
      {"fast drum", 0x3F, 0x08, [](YmSynth& y) { y.startDrum(1, drum, 60000, 96000); }},
      {"long drum", 0x3F, 0x08, [](YmSynth& y) { y.startDrum(2, drum, 200000, 8000); }},
      {"sync buzzer", 0x38, 0x1F, [](YmSynth& y) { y.startSyncBuzzer(97); }},
  };
  for (const Setup& setup : setups) {
    for (int count : {600, 2000, 30011}) {
      YmSynth made, moved, advanced;
      for (YmSynth* y : {&made, &moved, &advanced}) {
        const int registers[14] = {0x1C, 0x01, 0x77, 0x00, 0x07, 0x02, 0x05, setup.mixer, setup.volume, setup.volume,
                                   setup.volume, 0x40, 0x00, 0x0E};
        for (int r = 0; r < 14; r++) y->writeRegister(r, registers[r]);
        setup.start(*y);
      }
      std::vector<ymsample> out(size_t(count) + 1000);
      made.render(out.data(), count);
      advanced.advance(count);
      EXPECT_EQ(synthState(advanced, false), synthState(made, false)) << setup.what << ", " << count;
      moved.advance(count - YmSynth::historySamples);
      moved.render(out.data(), YmSynth::historySamples);
      EXPECT_EQ(synthState(moved), synthState(made)) << setup.what << ", " << count;
      std::vector<ymsample> a(1000), b(1000);
      made.render(a.data(), 1000);
      moved.render(b.data(), 1000);
      EXPECT_EQ(a, b) << setup.what << ", " << count;
    }
  }
}

TEST(YmSkip, BusyYm6TuneLandsExactly) {
  std::vector<std::vector<Skip>> cases;
  for (int n : {1, 300, 512, 513, 514, 881, 882, 883, 1765, 4096, 10007, 44100, 176400, 200001})
    cases.push_back({{n, 0}});
  // Runs of requests, as a renderer skips block by block: the last one
  // shorter, shorter than the history, or the history across several.
  cases.push_back({{20580, 4096}});
  cases.push_back({{176400, 4096}, {3000, 1000}});
  cases.push_back({{2000, 300}, {1000, 7}});
  cases.push_back({{100, 0}, {200, 0}, {700, 0}, {1, 0}, {882, 0}, {5000, 0}});
  // 300 frames: 6 s, past the longest skip and what follows.
  expectSkipsExact(busyTune(300), "busy YM6", cases);
}

TEST(YmSkip, DemoTunesLandExactly) {
  const std::string dir = std::string(CHIPTIDE_SOURCE_DIR) + "/demo";
  const std::vector<std::string> names = demoYmNames(dir);
  if (names.empty()) GTEST_SKIP() << "no demo folder";
  EXPECT_GE(names.size(), 9u);
  for (const std::string& n : names) {
    FILE* f = fopen((dir + "/" + n).c_str(), "rb");
    ASSERT_NE(f, nullptr) << n;
    Bytes image;
    for (int c; (c = fgetc(f)) != EOF;) image.push_back(uint8_t(c));
    fclose(f);
    expectSkipsExact(image, n, {{{1, 0}}, {{513, 0}}, {{883, 0}}, {{441017, 0}}, {{441017, 4096}}, {{13288, 4096}}});
  }
}

TEST(YmSkip, EndOfTheTune) {
  // 10 frames of 882 samples. As with rendering, the end comes with the request
  // that completes the slot after the last frame.
  const Bytes image = busyTune(10);
  Music m = loaded(image);
  ymMusicStart(m.get());
  EXPECT_EQ(ymMusicSkip(m.get(), 8820, 0), 1);
  EXPECT_EQ(ymMusicSkip(m.get(), 881, 0), 1);
  ymsample s[100];
  EXPECT_EQ(ymMusicRender(m.get(), s, 1), 1);
  EXPECT_EQ(ymMusicRender(m.get(), s, 100), 0);
  EXPECT_EQ(ymMusicSkip(m.get(), 100, 0), 0);

  Music past = loaded(image);
  ymMusicStart(past.get());
  EXPECT_EQ(ymMusicSkip(past.get(), 9702, 0), 0);
  EXPECT_EQ(ymMusicRender(past.get(), s, 100), 0);

  // Paused, nothing moves.
  Music held = loaded(image);
  ymMusicHold(held.get());
  EXPECT_EQ(ymMusicSkip(held.get(), 100000, 0), 1);
  EXPECT_EQ(held->currentFrame, 0);
}

}  // namespace
