// YM rendering speed: samples per second of a looping YM6 tune whose frames
// keep a SID voice, a digi-drum and the sync buzzer busy, of a plain YM3 tune
// and of an eight-voice sample-tracker tune.
#include <benchmark/benchmark.h>

#include <vector>

#include "tools/ymTuneWriter.h"
#include "ym/ymMusic.h"

using namespace ymwrite;

namespace {

// Frame f of a tune with tones and noise on all voices, changing every frame.
Frame busyFrame(int f) {
  Frame fr{};
  for (int v = 0; v < 3; v++) {
    const int period = 200 + ((f * 7 + v * 131) % 600);
    fr[v * 2] = uint8_t(period);
    fr[v * 2 + 1] = uint8_t(period >> 8);
  }
  fr[6] = uint8_t(5 + f % 20);
  fr[7] = 0x30;  // tones on, noise on voice A
  fr[8] = 12;
  fr[9] = 14;
  fr[10] = 0;  // drum number
  fr[11] = 0x20;
  fr[12] = 0;
  fr[13] = f % 16 == 0 ? 12 : 0xFF;
  return fr;
}

Bytes effectsTune() {
  Ym5Tune t;
  t.tag = "YM6!";
  Bytes drum;
  for (int i = 0; i < 2000; i++) drum.push_back(uint8_t((i * 37) & 0xFF));
  t.drums = {drum};
  for (int f = 0; f < 500; f++) {
    Frame fr = busyFrame(f);
    // Slot 1: SID on voice B, or the sync buzzer every other frame.
    fr[1] = uint8_t(fr[1] | (f & 1 ? 0xD0 : 0x20));
    fr[6] = uint8_t(fr[6] | 3 << 5);
    fr[14] = 150;
    // Slot 2: digi-drum 0 on voice C every eighth frame.
    if (f % 8 == 0) {
      fr[3] = uint8_t(fr[3] | 0x70);
      fr[8] = uint8_t(fr[8] | 1 << 5);
      fr[15] = 61;
    }
    t.frames.push_back(fr);
  }
  return ym5Dump(t);
}

Bytes plainTune() {
  std::vector<Frame> frames;
  for (int f = 0; f < 500; f++) frames.push_back(busyFrame(f));
  return oldDump("YM3!", frames);
}

// Eight looping voices, each changing pitch every row.
Bytes trackerTune() {
  TrackerTune t;
  t.voiceCount = 8;
  t.attributes = 0;
  TrackerSample cycle;
  for (int i = 0; i < 64; i++) cycle.data.push_back(uint8_t(i * 4));
  cycle.repeatLength = 64;
  t.samples = {cycle};
  for (int r = 0; r < 500; r++) {
    Bytes row;
    for (int v = 0; v < 8; v++) putCell(row, r % 16 == 0 ? 0 : 255, 40, true, 5000 + ((r + v) % 12) * 900);
    t.rows.push_back(row);
  }
  return tracker(t);
}

void renderTune(benchmark::State& state, const Bytes& image) {
  YmMusic* m = ymMusicNew(44100);
  if (!ymMusicLoadBuffer(m, image.data(), ymu32(image.size()))) {
    state.SkipWithError(ymMusicErrorText(m));
    ymMusicDelete(m);
    return;
  }
  ymMusicSetLooping(m, 1);
  std::vector<ymsample> buffer(1024);
  for (auto _ : state) {
    ymMusicRender(m, buffer.data(), int(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(buffer.size()));
  ymMusicDelete(m);
}

void BM_RenderYm6Effects(benchmark::State& state) { renderTune(state, effectsTune()); }
void BM_RenderYm3(benchmark::State& state) { renderTune(state, plainTune()); }
void BM_RenderTracker8(benchmark::State& state) { renderTune(state, trackerTune()); }

}  // namespace

BENCHMARK(BM_RenderYm6Effects);
BENCHMARK(BM_RenderYm3);
BENCHMARK(BM_RenderTracker8);

BENCHMARK_MAIN();
