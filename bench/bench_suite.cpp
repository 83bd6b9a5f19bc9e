// The benchmark suite's two measurements of one music file, through the player
// layer as the program uses it:
//   - start-up to first sample: the work between a user choosing a file and
//     its first sample frame (player record, open, load and depack, track start
//     with its init routine, one sample frame of output);
//   - playing: tvox_process in blocks of 8192 sample frames, the audio
//     callback's default request, for a number of seconds or until the tune ends.
//
//   bench_suite FILE...                 Google Benchmark, both for each file
//   bench_suite --startup FILE          one start-up, for callgrind
//       (valgrind --tool=callgrind --toggle-collect='suite_first_sample*' ...)
//   bench_suite --play SECONDS FILE     one play; prints the seconds of audio
//       the tune gave (valgrind --tool=callgrind --toggle-collect='tvox_process*' ...)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/tvox.h"

namespace {

constexpr int RATE = 44100;
// Sample frames per audio callback (the front end's default buffer).
constexpr int CALLBACK_FRAMES = 8192;

int16_t callback_buffer[2 * CALLBACK_FRAMES];

}  // namespace

// Opens path and renders its first sample frame; the player, or null when the
// file does not load or play. Kept out of line so that callgrind can count it alone.
__attribute__((noinline)) TvoxPlayer* suite_first_sample(const char* path) {
  TvoxPlayer* player = tvox_init();
  if (!player) return nullptr;
  if (tvox_open(player, path) != 0 || tvox_play(player, player->type == TVOX_SC68 ? 0 : 1) != 0) {
    tvox_quit(player);
    return nullptr;
  }
  int16_t frame[2] = {0, 0};
  // The first request starts the pending track; the second yields the first frame.
  tvox_process(player, frame, 0);
  tvox_process(player, frame, 1);
  benchmark::DoNotOptimize(frame);
  return player;
}

namespace {

// Plays an open player for up to the given frames in callback-sized requests;
// the frames it played before it stopped.
int64_t play(TvoxPlayer* player, int64_t frames) {
  int64_t done = 0;
  while (done < frames && player->active) {
    const int n = frames - done < CALLBACK_FRAMES ? int(frames - done) : CALLBACK_FRAMES;
    if (tvox_process(player, callback_buffer, n) == -1) break;
    done += n;
  }
  benchmark::DoNotOptimize(callback_buffer);
  return done;
}

void startup(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    TvoxPlayer* player = suite_first_sample(path.c_str());
    if (!player) {
      state.SkipWithError("the file does not load");
      break;
    }
    tvox_quit(player);
  }
}

// Ten seconds of audio per iteration, from the start of the tune.
void playing(benchmark::State& state, const std::string& path) {
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TvoxPlayer* player = suite_first_sample(path.c_str());
    state.ResumeTiming();
    if (!player) {
      state.SkipWithError("the file does not load");
      break;
    }
    frames += play(player, 10 * RATE);
    state.PauseTiming();
    tvox_quit(player);
    state.ResumeTiming();
  }
  state.counters["audio_s"] = benchmark::Counter(double(frames) / RATE, benchmark::Counter::kIsRate);
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  // The layer's progress lines would drown the report.
  static FILE* quiet = fopen("/dev/null", "w");
  tvox_set_output(quiet ? quiet : stderr);
  const bool once_startup = argc == 3 && strcmp(argv[1], "--startup") == 0;
  const bool once_play = argc == 4 && strcmp(argv[1], "--play") == 0;
  if (once_startup || once_play) {
    const char* file = argv[argc - 1];
    TvoxPlayer* player = suite_first_sample(file);
    if (!player) {
      fprintf(stderr, "bench_suite: %s does not load\n", file);
      return 1;
    }
    if (once_play) {
      const int64_t played = 1 + play(player, int64_t(atoi(argv[2])) * RATE - 1);
      printf("seconds: %.2f\n", double(played) / RATE);
    }
    tvox_quit(player);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; i++) {
    const std::string path = argv[i];
    benchmark::RegisterBenchmark(("startup/" + base_name(path)).c_str(), startup, path)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("play_10s/" + base_name(path)).c_str(), playing, path)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
