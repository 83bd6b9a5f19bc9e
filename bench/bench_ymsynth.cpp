// Synthesiser throughput: samples per second with all three voices playing
// tone and noise, one on the envelope, and an effect running.
#include <benchmark/benchmark.h>

#include <vector>

#include "ym/ymSynth.h"

namespace {

// A busy frame: three tones, noise on two voices, voice 2 on a triangle envelope.
void benchSetUp(YmSynth& synth) {
  const int regs[14] = {0x1C, 0x01, 0x8E, 0x00, 0x3F, 0x02, 0x0C, 0x24, 15, 12, 0x10, 0x40, 0x00, 10};
  for (int reg = 0; reg < 14; reg++) synth.writeRegister(reg, regs[reg]);
}

void BM_YmSynthRender(benchmark::State& state) {
  YmSynth synth;
  std::vector<ymsample> out(882);  // one 50 Hz frame at 44100 Hz
  std::vector<ymu8> drum(4000);
  for (size_t i = 0; i < drum.size(); i++) drum[i] = ymu8(i * 37);
  const int effect = int(state.range(0));
  for (auto _ : state) {
    benchSetUp(synth);
    if (effect == 1) synth.startSid(1, 440, 15);
    if (effect == 2) synth.startDrum(0, drum.data(), ymu32(drum.size()), 8000);
    if (effect == 3) synth.startSyncBuzzer(300);
    synth.render(out.data(), yms32(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * yms64(out.size()));
  state.SetLabel(effect == 0 ? "no effect" : effect == 1 ? "SID" : effect == 2 ? "drum" : "sync buzzer");
}
BENCHMARK(BM_YmSynthRender)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

}  // namespace

BENCHMARK_MAIN();
