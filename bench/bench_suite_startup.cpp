// Start-up to first sample: the work between a user choosing a file and the
// first sample frame it plays (player record, open, load and depack, track
// start with its init routine, one sample frame of output).
//
//   bench_suite_startup FILE...          Google Benchmark, one entry per file
//   bench_suite_startup --once FILE      one start-up, for callgrind
//       (valgrind --tool=callgrind --toggle-collect='suite_first_sample*' ...)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/tvox.h"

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

}  // namespace

int main(int argc, char** argv) {
  // The layer's progress lines would drown the report.
  static FILE* quiet = fopen("/dev/null", "w");
  tvox_set_output(quiet ? quiet : stderr);
  if (argc == 3 && strcmp(argv[1], "--once") == 0) {
    TvoxPlayer* player = suite_first_sample(argv[2]);
    if (!player) {
      fprintf(stderr, "bench_suite_startup: %s does not load\n", argv[2]);
      return 1;
    }
    tvox_quit(player);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; i++) {
    const std::string path = argv[i];
    const size_t slash = path.rfind('/');
    benchmark::RegisterBenchmark(("startup/" + path.substr(slash == std::string::npos ? 0 : slash + 1)).c_str(),
                                 startup, path)
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
