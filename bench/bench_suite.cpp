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
//   bench_suite --frontend SECONDS FILE the same play with the front end's main loop
//       beside it, as the player runs it at its default frame delay
//   bench_suite --redraw COUNT FILE     COUNT redraws of the whole status page
// The last two count the front end's own work on a machine without SDL (the
// handheld's build under qemu-arm): SDL's blit and display update are modelled as
// the copies of 16-bit pixels they are on a 16-bit framebuffer, its event poll and
// sleep are left out. Built without Google Benchmark (a cross build) only the
// one-shot modes exist.
#if CHIPTIDE_GBENCH
#include <benchmark/benchmark.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/frontend.h"
#include "app/tvox.h"

#if !CHIPTIDE_GBENCH
namespace benchmark {
// Keeps the compiler from dropping the writes to value.
template <class T>
inline void DoNotOptimize(T& value) {
  asm volatile("" : : "r"(&value) : "memory");
}
}  // namespace benchmark
#endif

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

// The front end's pixels: the background picture, the screen surface it is drawn
// on, and the display the screen is pushed to.
uint16_t background_pixels[SCREEN_WIDTH * SCREEN_HEIGHT];
uint16_t surface_pixels[SCREEN_WIDTH * SCREEN_HEIGHT];
uint16_t display_pixels[SCREEN_WIDTH * SCREEN_HEIGHT];
char* playlist_entry[1];

// A rectangle of 16-bit pixels from one 320x240 buffer to another (SDL's blit and
// its display update on a 16-bit framebuffer).
void copy_rect(uint16_t* to, const uint16_t* from, int x, int y, int w, int h) {
  for (int row = y; row < y + h; row++)
    memcpy(to + row * SCREEN_WIDTH + x, from + row * SCREEN_WIDTH + x, size_t(w) * sizeof(uint16_t));
}

// The front end's state for an open player on path, as after loading the file.
void frontend_open(TvoxPlayer* player_of_file, const char* path) {
  for (int i = 0; i < SCREEN_WIDTH * SCREEN_HEIGHT; i++) background_pixels[i] = uint16_t(i * 2654435761u >> 16);
  screen_pixels = {surface_pixels, SCREEN_WIDTH * 2, SCREEN_WIDTH, SCREEN_HEIGHT};
  font_load((std::string(SHARE_DIR_DEFAULT) + "/zxspec-zx.raw").c_str());
  playlist_entry[0] = const_cast<char*>(path);
  playlist = playlist_entry;
  playlist_count = 1;
  player = player_of_file;
  started = 1;
  tvox_get_info(player, &track_info);
}

// One redraw of the whole page, as on a key press.
void frontend_redraw_page() {
  copy_rect(surface_pixels, background_pixels, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
  draw_elapsed_time();
  draw_status_page(playlist[0], track_info.misc, track_info.author, track_info.track, track_info.title);
  copy_rect(display_pixels, surface_pixels, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT);
}

// One pass of the main loop without input: the player is asked for its state and
// position, and on a clock tick the clock's field is redrawn and pushed.
void frontend_pass(bool clock_tick) {
  tvox_get_info(player, &track_info);
  const int position = tvox_tell(player);
  if (position >= 0) set_position(unsigned(position));
  if (clock_tick) {
    copy_rect(surface_pixels, background_pixels, 72, 80, 40, 20);
    draw_elapsed_time();
    copy_rect(display_pixels, surface_pixels, 72, 80, 40, 20);
  }
}

// Plays as play() does, with a main-loop pass every frame_delay_ms of audio and a
// clock tick every 500 ms (the front end's defaults).
int64_t play_with_frontend(TvoxPlayer* p, int64_t frames) {
  const int64_t pass_frames = int64_t(RATE) * frame_delay_ms / 1000, tick_frames = RATE / 2;
  int64_t done = 0, next_pass = 0, next_tick = tick_frames;
  while (done < frames && p->active) {
    const int64_t until = next_pass < frames ? next_pass : frames;
    while (done < until && p->active) {
      const int n = until - done < CALLBACK_FRAMES ? int(until - done) : CALLBACK_FRAMES;
      if (tvox_process(p, callback_buffer, n) == -1) return done;
      done += n;
    }
    if (done >= next_pass) {
      const bool tick = done >= next_tick;
      if (tick) next_tick += tick_frames;
      frontend_pass(tick);
      next_pass += pass_frames > 0 ? pass_frames : CALLBACK_FRAMES;
    }
  }
  benchmark::DoNotOptimize(display_pixels);
  return done;
}

#if CHIPTIDE_GBENCH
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

#endif  // CHIPTIDE_GBENCH

}  // namespace

int main(int argc, char** argv) {
  // The layer's progress lines would drown the report.
  static FILE* quiet = fopen("/dev/null", "w");
  tvox_set_output(quiet ? quiet : stderr);
  const bool once_startup = argc == 3 && strcmp(argv[1], "--startup") == 0;
  const bool once_play = argc == 4 && strcmp(argv[1], "--play") == 0;
  const bool once_frontend = argc == 4 && strcmp(argv[1], "--frontend") == 0;
  const bool redraws = argc == 4 && strcmp(argv[1], "--redraw") == 0;
  if (once_startup || once_play || once_frontend || redraws) {
    const char* file = argv[argc - 1];
    TvoxPlayer* p = suite_first_sample(file);
    if (!p) {
      fprintf(stderr, "bench_suite: %s does not load\n", file);
      return 1;
    }
    const int64_t count = once_startup ? 0 : atoi(argv[2]);
    if (once_play || once_frontend) {
      const int64_t frames = count * RATE - 1;
      if (once_frontend) frontend_open(p, file);
      const int64_t played = 1 + (once_play ? play(p, frames) : play_with_frontend(p, frames));
      printf("seconds: %.2f\n", double(played) / RATE);
    } else if (redraws) {
      frontend_open(p, file);
      for (int64_t i = 0; i < count; i++) frontend_redraw_page();
      benchmark::DoNotOptimize(display_pixels);
    }
    player = nullptr;
    tvox_quit(p);
    return 0;
  }
#if !CHIPTIDE_GBENCH
  fprintf(stderr, "usage: bench_suite --startup FILE | --play SECONDS FILE | --frontend SECONDS FILE | "
                  "--redraw COUNT FILE\n");
  return 2;
#else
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
#endif
}
