// chiptide-render: the pieces shared by its option parser and its render loop.
#pragma once

#include <string>
#include <vector>

#include "app/tvox.h"

namespace render {

// Output rate of every WAV the program writes.
constexpr int RATE = 44100;
// Length when neither -s nor the tune gives one.
constexpr int DEFAULT_SECONDS = TVOX_DEFAULT_SECONDS;
// Longest render.
constexpr int MAX_SECONDS = TVOX_MAX_SECONDS;
// Highest track number an SC68 disk or an SNDH file holds.
constexpr int MAX_TRACK = 99;

// Exit statuses.
enum Exit { EXIT_OK = 0, EXIT_LOAD = 1, EXIT_USAGE = 2, EXIT_STRICT = 3 };

// -t values besides a track number.
constexpr int TRACK_DEFAULT = 0;
constexpr int TRACK_ALL = -1;

struct Options {
  int track = TRACK_DEFAULT;
  int seconds = 0;  // 0: the track's own length
  std::string out;  // "" none, "-" standard output, a file or a folder
  bool out_is_folder = false;
  bool info = false;
  bool strict = false;
  int start_ms = 0;  // --start: time skipped at the start of each track
  int fade_ms = 0;   // --fade: time faded out at the end of each render
  bool verbose = false;
  int muted = 0;  // TVOX_VOICE_ bits of --mute
  std::vector<std::string> files;
};

// Parses the command line; on a usage error prints it with the usage text and
// answers false (the caller exits with EXIT_USAGE). help is set for -h.
bool parse_options(int argc, char** argv, Options* options, bool* help);

// The usage text on standard error, after "chiptide-render: message" when one is given.
void print_usage(const char* message);

// FILE's base name without its extension ("tune" for "dir/tune.sndh").
std::string base_name(const std::string& file);

}  // namespace render
