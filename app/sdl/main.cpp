// chiptide: plays the music files of one directory on a 320x240 screen.
#include <SDL.h>
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/sdl/sdl_front.h"

namespace {

// Also serves -h, so help ends with status 1 too. Being noreturn, it lets its callers go on
// without a return.
[[noreturn]] void usage(const char* argv0) {
  const char* slash = strrchr(argv0, '/');
  printf("Usage: %s [OPTIONS] PATH\n\n", slash ? slash + 1 : argv0);
  printf("Where options include:\n");
  printf("  -b       sample buffer size [1024-16384]\n");
  printf("  -v       initial playback volume [0-128]\n");
  printf("  --verbose  print the trace lines of opening SC68 and SNDH files\n");
  printf("  -y       adjustment of the ym playback volume [0-128]\n");
  printf("  -f       frame delay in ms [0-500]\n");
  printf("  -r       play every music file under PATH, in all its folders\n");
  printf("  -z       window scale, whole pixels [1-4]; the GP2X keeps its screen\n");
  printf("  -h       display help screen\n\n");
  printf("PATH specifies where to look for music files.\n\n");
  printf("PATH may also be a ZIP archive: its music files play from memory.\n\n");
  printf("Report problems to the Chiptide project's issue tracker.\n");
  exit(1);
}

void at_exit_cleanup() {
  // The device closes first because its callback uses player. This also runs when exit is called
  // halfway through the start, hence the null test.
  audio_shutdown();
  if (player) {
    tvox_quit(player);
    player = nullptr;
  }
  free_playlist();
}

// Text that does not begin with a number gives 0; "12x" gives 12.
int number(const char* text) { return static_cast<int>(strtol(text, nullptr, 10)); }

// The one long option's code, outside the letters; -v stays the volume.
constexpr int OPTION_VERBOSE = 1000;

// -z: a whole number from 1 to 4 for the window's scale; false for anything else.
bool scale_number(const char* text) {
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  // The whole text must be the number: "2" passes, while "2x", "" and "5" do not.
  if (end == text || *end != 0 || n < 1 || n > 4) return false;
  video_set_scale(static_cast<int>(n));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  static const option longs[] = {{"verbose", no_argument, nullptr, OPTION_VERBOSE}, {nullptr, 0, nullptr, 0}};
  int opt;
  int recursive = 0;
  while ((opt = getopt_long(argc, argv, "b:y:f:v:z:hr", longs, nullptr)) != -1) {
    switch (opt) {
      case OPTION_VERBOSE: tvox_set_verbose(1); break;
      case 'b': buffer_samples = number(optarg); break;
      case 'y': ym_adjust = number(optarg); break;
      case 'f': frame_delay_ms = number(optarg); break;
      case 'v': volume = number(optarg); break;
      case 'r': recursive = 1; break;
      case 'z':
        if (!scale_number(optarg)) usage(argv[0]);
        break;
      default: usage(argv[0]);
    }
  }
  // getopt_long leaves optind at the first argument that is no option; exactly one PATH must
  // remain.
  if (argc - optind != 1) usage(argv[0]);
  const char* path = argv[optind];

  // Registered before anything is acquired, so that every later return and exit(1), such as those
  // in audio_init, releases the player and the playlist.
  if (atexit(at_exit_cleanup) != 0) {
    fprintf(stderr, "Unable to install atexit handler!\n");
    return 1;
  }

  printf("Chiptide - Atari ST chip music player (YM, SC68, SNDH)\n");
  printf("Copyright (C) the Chiptide project\n");
  printf("Chiptide is free software and comes with ABSOLUTELY NO WARRANTY.\n");
  printf("-- Buffer size: %d\n", buffer_samples);
  printf("-- Frame delay: %d\n", frame_delay_ms);
  printf("-- Volume:      %d\n", volume);
  printf("-- YM volume adjustment: %d\n", ym_adjust);

  player = tvox_init();

  if (list_playlist(path, recursive) < 0) {
    fprintf(stderr, "Unable to read the music folder %s\n", path);
    return 1;
  }
  if (playlist_count == 0) {
    fprintf(stderr, "No music files (.ym, .snd, .sndh, .sc68) in %s\n", path);
    return 1;
  }

  // The first file is loaded but not played: this fills track_info for the first page and opens
  // the audio device, while sound waits for a start command.
  load_tvox_file(playlist[cursor_index]);
  started = 0;
  video_init();

  while (!quit_requested) {
    // follow_playlist goes first, so that the redraw_all it sets is drawn by handle_events in the
    // same pass.
    follow_playlist();
    handle_events();
    // SDL_Delay takes an unsigned number, so a negative delay would become a wait of many days.
    SDL_Delay(frame_delay_ms > 0 ? frame_delay_ms : 0);
  }
  return 0;
}
