// YM player: frame ticks against render-call boundaries, end and loop, seek and
// position, YM2 drums and YM5/YM6 effects, digi-mix blocks, tracker voices,
// values a hostile file can hold, and the demo tunes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/ym/music_fixture.h"
#include "tools/ymTuneWriter.h"
#include "ym/ymMusic.h"

using namespace ymwrite;

namespace {

std::vector<ymsample> render(YmMusic* m, int count, int* result = nullptr) {
  std::vector<ymsample> out(count);
  const int r = ymMusicRender(m, out.data(), count);
  if (result) *result = r;
  return out;
}

int peak(const std::vector<ymsample>& s, size_t from = 0, size_t to = SIZE_MAX) {
  int p = 0;
  for (size_t i = from; i < std::min(to, s.size()); i++) p = std::max(p, std::abs(int(s[i])));
  return p;
}

// Rising zero crossings per second.
double frequencyOf(const std::vector<ymsample>& s, size_t from) {
  int crossings = 0;
  for (size_t i = from + 1; i < s.size(); i++) crossings += s[i - 1] < 0 && s[i] >= 0;
  return crossings * 44100.0 / double(s.size() - from);
}

// A silent frame (mixer all off, volumes 0) with register 0 carrying a tag.
Frame quietFrame(int tag) {
  Frame f{};
  f[0] = uint8_t(tag);
  f[7] = 0x3F;
  f[13] = 0xFF;
  return f;
}

// Frame of voice A at full fixed volume, tone off: a constant level.
Frame loudFrame(int tag) {
  Frame f = quietFrame(tag);
  f[8] = 15;
  return f;
}

std::vector<Frame> taggedFrames(int count) {
  std::vector<Frame> frames;
  for (int i = 0; i < count; i++) frames.push_back(quietFrame(i));
  return frames;
}

}  // namespace

TEST(YmPlayer, FramesTickEvery882SamplesAcrossCalls) {
  // Frame 0 quiet, frame 1 a tone: frame 1 ticks at the start of the second
  // call, so the tone starts at sample 1024 of the output.
  std::vector<Frame> frames = {quietFrame(0), quietFrame(1), quietFrame(2)};
  frames[1][0] = 100;  // tone period 100 on voice A, full volume
  frames[1][7] = 0x3E;
  frames[1][8] = 15;
  Music m = loaded(oldDump("YM3!", frames));
  std::vector<ymsample> all = render(m.get(), 1024);
  EXPECT_EQ(m->currentFrame, 1);
  EXPECT_EQ(m->samplesInFrame, 142);
  EXPECT_EQ(ymMusicReadRegister(m.get(), 0), 0);
  const std::vector<ymsample> second = render(m.get(), 1024);
  EXPECT_EQ(m->currentFrame, 2);  // frame 1 ticked at the start of the second call
  EXPECT_EQ(ymMusicReadRegister(m.get(), 0), 100);
  all.insert(all.end(), second.begin(), second.end());
  EXPECT_LT(peak(all, 600, 1024), 100);
  EXPECT_GT(peak(all, 1024, 1040), 2000);
  // A 100-period tone at 2 MHz: 1250 Hz.
  EXPECT_NEAR(frequencyOf(all, 1024), 1250, 60);
}

TEST(YmPlayer, NonLoopingTuneEnds) {
  Music m = loaded(oldDump("YM3!", {loudFrame(0), loudFrame(1), loudFrame(2)}));
  int r = 0;
  for (int call = 0; call < 3; call++) {
    render(m.get(), 882, &r);
    EXPECT_EQ(r, 1);
  }
  // The call in which frame 3 would start still returns 1, from the reset chip.
  render(m.get(), 882, &r);
  EXPECT_EQ(r, 1);
  EXPECT_TRUE(m->endReached);
  EXPECT_EQ(ymMusicReadRegister(m.get(), 8), 0);
  ymMusicHalt(m.get());
  ymMusicStart(m.get());
  const std::vector<ymsample> after = render(m.get(), 500, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(peak(after), 0);
}

TEST(YmPlayer, LoopRestartsAtLoopFrame) {
  Music m = loaded(oldDump("YM3b", taggedFrames(20), 10));
  ymMusicSetLooping(m.get(), 1);
  render(m.get(), 882 * 20);
  EXPECT_EQ(ymMusicReadRegister(m.get(), 0), 19);
  render(m.get(), 882);
  EXPECT_EQ(ymMusicReadRegister(m.get(), 0), 10);
  EXPECT_EQ(m->currentFrame, 11);
  EXPECT_FALSE(m->endReached);

  // A loop frame past the end restarts at frame 0.
  Music bad = loaded(oldDump("YM3b", taggedFrames(4), 1000));
  ymMusicSetLooping(bad.get(), 1);
  render(bad.get(), 882 * 5);
  EXPECT_EQ(ymMusicReadRegister(bad.get(), 0), 0);
}

TEST(YmPlayer, SeekPositionAndHalt) {
  Music m = loaded(oldDump("YM3!", taggedFrames(200)));  // 4 seconds
  YmMusicInfo info;
  ymMusicReadInfo(m.get(), &info);
  EXPECT_EQ(info.lengthMs, 4000);
  EXPECT_EQ(info.lengthSeconds, 4);
  ymMusicSeekMs(m.get(), 1000);
  EXPECT_EQ(m->currentFrame, 50);
  EXPECT_EQ(ymMusicPositionMs(m.get()), 1000u);
  render(m.get(), 882);
  EXPECT_EQ(ymMusicReadRegister(m.get(), 0), 50);
  ymMusicSeekMs(m.get(), 4000);  // at the length: back to the start
  EXPECT_EQ(m->currentFrame, 0);
  ymMusicSeekMs(m.get(), 0xFFFFFFFF);
  EXPECT_EQ(m->currentFrame, 0);

  ymMusicSeekMs(m.get(), 2000);
  ymMusicHold(m.get());
  std::vector<ymsample> held = render(m.get(), 2000);
  EXPECT_EQ(peak(held), 0);
  EXPECT_EQ(m->currentFrame, 100);
  ymMusicStart(m.get());
  render(m.get(), 882);
  EXPECT_EQ(m->currentFrame, 101);
  ymMusicHalt(m.get());
  EXPECT_EQ(m->currentFrame, 0);
  EXPECT_TRUE(m->paused);
}

TEST(YmPlayer, Ym2DrumsAndEnvelope) {
  std::vector<Frame> frames = {quietFrame(0), quietFrame(1), quietFrame(2)};
  frames[0][10] = 0x80 | 3;  // drum 3 on voice C
  frames[0][12] = 255;       // 2457600 / 255 Hz
  frames[0][11] = 0x40;
  frames[0][13] = 0;         // not 0xFF: triangle envelope restarted
  frames[1][10] = 0x80 | 45; // no such drum
  frames[1][12] = 200;
  Music m = loaded(oldDump("YM2!", frames));
  std::vector<ymsample> out = render(m.get(), 882);
  EXPECT_EQ(ymMusicReadRegister(m.get(), 7) & 0x24, 0x24);
  EXPECT_EQ(ymMusicReadRegister(m.get(), 13), 10);
  EXPECT_EQ(ymMusicReadRegister(m.get(), 11), 0x40);
  EXPECT_EQ(ymMusicReadRegister(m.get(), 12), 0);
  EXPECT_EQ(m->synth.drum[2].data, ym2DrumSamples()[3].data);
  EXPECT_EQ(m->synth.drum[2].size, 490u);
  EXPECT_GT(peak(out), 2000);  // the drum is heard
  render(m.get(), 882);
  EXPECT_EQ(m->synth.drum[2].data, ym2DrumSamples()[3].data);

  // The built-in bank: 40 samples of the set sizes, each sounding.
  ymu32 total = 0;
  for (int d = 0; d < ym2DrumCount; d++) {
    const Ym2DrumSample& s = ym2DrumSamples()[d];
    total += s.size;
    EXPECT_GT(*std::max_element(s.data, s.data + s.size), 100) << d;
  }
  EXPECT_EQ(total, 24757u);
  EXPECT_EQ(ym2DrumSamples()[9].size, 4231u);
}

TEST(YmPlayer, Ym6EffectCodes) {
  // Slot 1: code in byte 1, predivisor in byte 6 (bits 5-7), count in byte 14.
  const struct {
    const char* what;
    uint8_t code, predivisor, count, volumeByte;
    int sid, drum, buzzer;  // voice with the effect (-1 none), buzzer on
  } cases[] = {
      {"SID voice A", 0x10, 1 << 5, 100, 12, 0, -1, 0},
      {"SID voice C", 0x30, 3 << 5, 10, 12, 2, -1, 0},
      {"SID predivisor 0", 0x10, 0, 100, 12, -1, -1, 0},
      {"SID count 0", 0x10, 1 << 5, 0, 12, -1, -1, 0},
      {"digi-drum voice B", 0x60, 2 << 5, 50, 1, -1, 1, 0},
      {"digi-drum past the drums", 0x50, 2 << 5, 50, 7, -1, -1, 0},
      {"sinus SID", 0x90, 1 << 5, 100, 12, -1, -1, 0},
      {"sync buzzer", 0xD0, 1 << 5, 100, 0x10, -1, -1, 1},
      {"no voice", 0x40, 1 << 5, 100, 1, -1, -1, 0},
  };
  for (const auto& c : cases) {
    Ym5Tune t;
    t.drums = {Bytes(50, 200), Bytes(60, 100)};
    t.frames = {quietFrame(0), quietFrame(1)};
    Frame& f = t.frames[0];
    f[1] = c.code;
    f[6] = c.predivisor;
    f[14] = c.count;
    f[8] = f[9] = f[10] = c.volumeByte;
    Music m = loaded(ym5Dump(t));
    render(m.get(), 882);  // the first tick completes the first frame
    for (int v = 0; v < 3; v++) {
      EXPECT_EQ(m->synth.sid[v].active != 0, v == c.sid) << c.what << " voice " << v;
      // A short drum may have ended already; its data stays.
      EXPECT_EQ(m->synth.drum[v].data != nullptr, v == c.drum) << c.what << " voice " << v;
    }
    EXPECT_EQ(m->synth.syncBuzzer.active, c.buzzer) << c.what;
    if (c.drum >= 0) {
      EXPECT_EQ(m->synth.drum[c.drum].data, m->drums[1].data) << c.what;
    }
    if (c.sid >= 0) {
      EXPECT_EQ(m->synth.sid[c.sid].volume, 12) << c.what;
    }
    // Effects last one frame.
    render(m.get(), 882);
    for (int v = 0; v < 3; v++) EXPECT_FALSE(m->synth.sid[v].active) << c.what;
    EXPECT_FALSE(m->synth.syncBuzzer.active) << c.what;
  }

  // Slot 2 (bytes 3, 8, 15) and the sound of a SID voice: its level toggles at
  // 2457600 / (4 * 123) Hz, a square wave of half that frequency.
  Ym5Tune t;
  t.frames.assign(60, quietFrame(0));
  for (Frame& f : t.frames) {
    f[3] = 0x10;
    f[8] = (1 << 5) | 15;
    f[15] = 123;
  }
  Music m = loaded(ym5Dump(t));
  std::vector<ymsample> out = render(m.get(), 44100);
  EXPECT_NEAR(frequencyOf(out, 4410), 2457600.0 / (4 * 123) / 2, 40);
}

TEST(YmPlayer, Ym5Effects) {
  Ym5Tune t;
  t.tag = "YM5!";
  t.drums = {Bytes(40, 255)};
  t.frames = {quietFrame(0)};
  Frame& f = t.frames[0];
  f[1] = 0x20;  // SID on voice B
  f[6] = 1 << 5;
  f[14] = 100;
  f[9] = 9;
  f[3] = 0x30;  // drum 0 on voice C
  f[8] = 2 << 5;
  f[10] = 0;
  f[15] = 30;
  Music m = loaded(ym5Dump(t));
  render(m.get(), 882);
  EXPECT_TRUE(m->synth.sid[1].active);
  EXPECT_EQ(m->synth.sid[1].volume, 9);
  EXPECT_EQ(m->synth.drum[2].data, m->drums[0].data);
  EXPECT_EQ(m->synth.drum[2].size, 40u);
}

TEST(YmPlayer, DigiMixBlocksRepeatAndEnd) {
  MixTune t;
  t.samples = Bytes(300, 50);
  // At 44100 Hz one sample per output sample: 100 x 3 plays, then 200 once.
  t.blocks = {{0, 100, 3, 44100}, {100, 200, 0, 44100}};
  Music m = loaded(digiMix(t));
  EXPECT_EQ(ymMusicCanSeek(m.get()), 0);
  int r = 0;
  std::vector<ymsample> out = render(m.get(), 1000, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(std::count(out.begin(), out.end(), ymsample(50 * 256)), 500);
  EXPECT_EQ(out[499], 50 * 256);
  EXPECT_EQ(peak(out, 500), 0);
  render(m.get(), 10, &r);
  EXPECT_EQ(r, 0);
  ymMusicSeekMs(m.get(), 100);
  EXPECT_EQ(ymMusicPositionMs(m.get()), 0u);

  // Looping: back to block 0 for ever; interpolation between neighbours.
  t.samples = Bytes{0, 100};
  t.blocks = {{0, 2, 0, 22050}};
  m = loaded(digiMix(t));
  ymMusicSetLooping(m.get(), 1);
  out = render(m.get(), 8, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_NEAR(out[1], 50 * 256, 64);
  EXPECT_EQ(out[2], 100 * 256);
  EXPECT_EQ(out[4], 0);
  EXPECT_FALSE(m->endReached);

  // A 0 Hz block would never end: it is left out.
  t.samples = Bytes(100, 20);
  t.blocks = {{0, 100, 0, 0}, {0, 10, 0, 44100}};
  m = loaded(digiMix(t));
  out = render(m.get(), 100, &r);
  EXPECT_EQ(std::count(out.begin(), out.end(), ymsample(20 * 256)), 10);
  EXPECT_TRUE(m->endReached);
}

TEST(YmPlayer, TrackerVoices) {
  TrackerTune t;
  t.tag = "YMT1";
  t.attributes = 0;
  t.samples = {{Bytes(100, 255), 0}, {Bytes(100, 128), 0}};
  const int full = 63 * 127 * 256 / 64;
  auto row = [](int sample, int volume, bool loop, int frequency) {
    Bytes r;
    putCell(r, sample, volume, loop, frequency);
    return r;
  };
  // Row 0: a 100-byte sample at one byte per output sample, not looping.
  // Row 1: sample 0 named but frequency 0: silent. Row 2: looping.
  // Row 3: sample 255 keeps the looping sample at half volume. Row 4: end.
  t.rows = {row(0, 63, false, 44100), row(0, 63, false, 0), row(0, 63, true, 44100),
            row(255, 31, true, 44100), row(0, 63, true, 44100)};
  Music m = loaded(tracker(t));
  int r = 0;
  std::vector<ymsample> out = render(m.get(), 882 * 4, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(std::count(out.begin(), out.begin() + 882, ymsample(full)), 100);
  EXPECT_EQ(peak(out, 100, 882 * 2), 0);
  EXPECT_EQ(std::count(out.begin() + 882 * 2, out.begin() + 882 * 3, ymsample(full)), 882);
  EXPECT_EQ(out[882 * 3 + 5], 31 * 127 * 256 / 64);
  // The last row is taken, the tune ends, silence follows.
  out = render(m.get(), 882, &r);
  EXPECT_TRUE(m->endReached);
  render(m.get(), 10, &r);
  EXPECT_EQ(r, 0);

  // "YMT2": the frequency shift doubles the pitch; a sample number the tune
  // lacks or an empty sample silences the voice; repeat 0 stops a looping voice.
  t.tag = "YMT2";
  t.attributes = 0x10000000;
  t.samples = {{Bytes(100, 255), 0}, {Bytes{}, 0}};
  t.rows = {row(0, 63, true, 22050), row(7, 63, false, 44100), row(1, 63, false, 44100)};
  m = loaded(tracker(t));
  out = render(m.get(), 882 * 3);
  EXPECT_EQ(std::count(out.begin(), out.begin() + 882, ymsample(full)), 100);
  EXPECT_EQ(peak(out, 100), 0);
}

TEST(YmPlayer, TrackerStepIsTheRoundedDownQuotientAtAnyRate) {
  // The 16.16 step is frequency * 2^(16 + shift) / rate rounded down, capped
  // at 2^32 - 1: after one sample a voice of a 65535-byte looping sample stands
  // there, or, past the sample's end, wrapped into the repeated part.
  const struct {
    int frequency, shift, rate;
  } cases[] = {{1, 0, 44100},     {44100, 0, 44100}, {65535, 0, 44100}, {12345, 1, 44100},
               {65535, 15, 44100}, {777, 7, 96000},  {65535, 15, 96000}, {3, 9, 7},
               {65535, 0, 1},      {40000, 12, 123457}, {65535, 15, 200000}, {65521, 10, 1999993}};
  for (const auto& c : cases) {
    TrackerTune t;
    t.attributes = uint32_t(c.shift) << 28;
    t.samples = {{Bytes(65535, 200), 65535}};
    Bytes row;
    putCell(row, 0, 63, true, c.frequency);
    t.rows = {row, row};  // a tune of one row ends as it takes it
    Music m(ymMusicNew(c.rate));
    const Bytes image = tracker(t);
    ASSERT_EQ(ymMusicLoadBuffer(m.get(), image.data(), ymu32(image.size())), 1);
    ymsample out;
    ASSERT_EQ(ymMusicRender(m.get(), &out, 1), 1);
    const double quotient = std::floor(c.frequency * 65536.0 * std::ldexp(1.0, c.shift) / c.rate);
    const uint64_t step = quotient < 4294967295.0 ? uint64_t(quotient) : 0xFFFFFFFFu;
    const uint64_t end = uint64_t(65535) << 16;
    const uint64_t expected = step < end ? step : step - end;  // the whole sample repeats
    EXPECT_EQ(m->voices[0].position, expected) << c.frequency << " " << c.shift << " " << c.rate;
    EXPECT_TRUE(m->voices[0].running);
  }
}

TEST(YmPlayer, HostileValuesStayInBounds) {
  // Frame rate 0 and one above the sample rate: no division by zero, no hang.
  Ym5Tune t;
  t.frames = taggedFrames(3);
  t.frameRate = 0;
  Music m = loaded(ym5Dump(t));
  ymMusicSetLooping(m.get(), 1);
  render(m.get(), 4000);
  YmMusicInfo info;
  ymMusicReadInfo(m.get(), &info);
  EXPECT_EQ(info.lengthMs, 0);
  EXPECT_EQ(ymMusicPositionMs(m.get()), 0u);
  t.frameRate = 60000;
  m = loaded(ym5Dump(t));
  ymMusicSetLooping(m.get(), 1);
  render(m.get(), 100);
  EXPECT_EQ(ymMusicReadRegister(m.get(), 0), 99 % 3);

  // No frames at all ends even when looping.
  m = loaded(oldDump("YM3!", {}));
  ymMusicSetLooping(m.get(), 1);
  render(m.get(), 1000);
  EXPECT_TRUE(m->endReached);

  // A looping tracker voice whose step jumps far past its short repeat part,
  // more voices than the player keeps, and a tune without voices.
  TrackerTune k;
  k.tag = "YMT2";
  k.voiceCount = 12;
  k.attributes = 0xF0000001;  // shift 15
  k.samples = {{Bytes(7, 0), 1}};
  Bytes row;
  for (int v = 0; v < 12; v++) putCell(row, 0, 63, true, 65535);
  k.rows = {row, row};
  m = loaded(tracker(k));
  ymMusicSetLooping(m.get(), 1);
  render(m.get(), 5000);
  EXPECT_TRUE(m->voices[7].running);
  k.voiceCount = 0;
  k.rows = {Bytes{}};
  m = loaded(tracker(k));
  render(m.get(), 2000);
}

TEST(YmPlayer, DemoTunesLoadAndSound) {
  const std::string dir = std::string(CHIPTIDE_SOURCE_DIR) + "/demo";
  const std::vector<std::string> names = demoYmNames(dir);
  if (names.empty()) GTEST_SKIP() << "no demo folder";
  EXPECT_GE(names.size(), 9u);
  for (const std::string& n : names) {
    Music m(ymMusicNew(44100));
    ASSERT_EQ(ymMusicLoad(m.get(), (dir + "/" + n).c_str()), 1) << n << ": " << ymMusicErrorText(m.get());
    YmMusicInfo info;
    ymMusicReadInfo(m.get(), &info);
    if (m->kind != kindDigiMix) {
      EXPECT_GE(info.lengthSeconds, 20) << n;
      EXPECT_LE(info.lengthSeconds, 40) << n;
    }
    const std::vector<ymsample> out = render(m.get(), 44100 * 5);
    EXPECT_GT(peak(out), 3000) << n;
  }
}
