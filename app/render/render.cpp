// chiptide-render: plays one music file through the player layer into a WAV file.
#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/le_bytes.h"
#include "app/tvox.h"
#include "cpu68/cpu68.h"

// The 68000's own message stack, referenced weakly: null while no CPU is linked in.
const char* cpu68_error_pop() __attribute__((weak));

namespace {

constexpr int RATE = 44100;
constexpr int DEFAULT_SECONDS = 180;
// Longest render: 20000 s of stereo keep the WAV's 32-bit data size below 4 GB.
constexpr int MAX_SECONDS = 20000;
constexpr int BLOCK_FRAMES = 4096;

enum Exit { EXIT_OK = 0, EXIT_LOAD = 1, EXIT_USAGE = 2, EXIT_STRICT = 3 };

struct Options {
  int track = 0;  // 0: the disk's default track
  int seconds = 0;
  const char* out = nullptr;
  bool info = false;
  bool strict = false;
  const char* file = nullptr;
};

[[noreturn]] void usage(const char* message) {
  if (message) fprintf(stderr, "chiptide-render: %s\n", message);
  fprintf(stderr,
          "Usage: chiptide-render [-t TRACK] [-s SECONDS] [-o OUT.wav] [--info] [--strict] FILE\n"
          "  -t TRACK    track to render (default: the disk's default track)\n"
          "  -s SECONDS  length (default: the tune's own length, else 180)\n"
          "  -o OUT.wav  output file, - for standard output (default: FILE's name + .wav)\n"
          "  --info      print the file's information and exit\n"
          "  --strict    exit with status 3 when the emulator left messages\n");
  exit(EXIT_USAGE);
}

// Parses a whole decimal number from 1 to most; -1 when the text is not one.
int positive_number(const char* text, long most) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != 0 || v <= 0 || v > most) return -1;
  return static_cast<int>(v);
}

Options parse(int argc, char** argv) {
  static const option longs[] = {
      {"info", no_argument, nullptr, 'i'},
      {"strict", no_argument, nullptr, 'S'},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  Options o;
  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, ":t:s:o:h", longs, nullptr)) != -1) {
    switch (c) {
      case 't':
        if ((o.track = positive_number(optarg, 99)) < 0) usage("-t needs a track number from 1 to 99");
        break;
      case 's':
        if ((o.seconds = positive_number(optarg, MAX_SECONDS)) < 0)
          usage("-s needs a number of seconds from 1 to 20000");
        break;
      case 'o': o.out = optarg; break;
      case 'i': o.info = true; break;
      case 'S': o.strict = true; break;
      case 'h': usage(nullptr);
      case ':': usage("an option is missing its argument");
      default: usage("unknown option");
    }
  }
  if (argc - optind != 1) usage(argc - optind == 0 ? "no FILE given" : "more than one FILE given");
  o.file = argv[optind];
  return o;
}

std::string default_output(const char* file) {
  const char* slash = strrchr(file, '/');
  std::string name = slash ? slash + 1 : file;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name + ".wav";
}

const char* text(const char* t) { return t ? t : ""; }

const char* format_name(const TvoxPlayer* p, const TvoxInfo& info, const char* file) {
  if (p->type == TVOX_YM) return text(info.hardware);
  size_t n = strlen(file);
  return n >= 5 && strcasecmp(file + n - 5, ".sc68") == 0 ? "SC68" : "SNDH";
}

void print_length(const char* key, int ms) {
  if (ms < 0) ms = 0;
  printf("%s: %d:%02d (%d ms)\n", key, ms / 60000, (ms / 1000) % 60, ms);
}

void print_info(TvoxPlayer* p, const char* file) {
  TvoxInfo info;
  memset(&info, 0, sizeof info);
  if (p->type == TVOX_SC68) tvox_set_track(p, 0);
  tvox_get_info(p, &info);
  printf("file: %s\n", file);
  printf("title: %s\n", text(info.title));
  printf("author: %s\n", text(info.author));
  printf("comment: %s\n", p->type == TVOX_YM ? text(info.misc) : "");
  printf("format: %s\n", format_name(p, info, file));
  printf("player: %s\n", text(info.player_name));
  printf("tracks: %d\n", info.tracks);
  print_length("length", info.length_ms);
  if (p->type != TVOX_SC68) return;
  int tracks = info.tracks;
  for (int t = 1; t <= tracks; t++) {
    TvoxInfo ti;
    memset(&ti, 0, sizeof ti);
    tvox_set_track(p, t);
    if (tvox_get_info(p, &ti) != 0) continue;
    printf("track.%d.number: %d\n", t, ti.track);
    printf("track.%d.name: %s\n", t, text(ti.title));
    printf("track.%d.author: %s\n", t, text(ti.author));
    printf("track.%d.composer: %s\n", t, text(ti.composer));
    printf("track.%d.replay: %s\n", t, text(ti.player_name));
    printf("track.%d.hardware: %s\n", t, text(ti.hardware));
    char key[32];
    snprintf(key, sizeof key, "track.%d.time", t);
    print_length(key, ti.length_ms);
  }
}

// The 44-byte RIFF header of a 16-bit PCM file.
void wav_header(uint8_t* h, int channels, uint32_t frames) {
  uint32_t data = frames * channels * 2;
  memcpy(h, "RIFF", 4);
  put_le32(h + 4, 36 + data);
  memcpy(h + 8, "WAVEfmt ", 8);
  put_le32(h + 16, 16);
  put_le16(h + 20, 1);  // PCM
  put_le16(h + 22, channels);
  put_le32(h + 24, RATE);
  put_le32(h + 28, RATE * channels * 2);
  put_le16(h + 32, channels * 2);
  put_le16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put_le32(h + 40, data);
}

// Prints what the engine and the 68000 left on their error stacks; the number of messages.
int report_emulator_messages() {
  // Each stack holds a handful of messages; the bound only guards against a stack that never empties.
  constexpr int MOST = 64;
  int count = 0;
  const char* m;
  for (int i = 0; i < MOST && (m = tvox_emulator_message()) != nullptr; i++, count++)
    fprintf(stderr, "chiptide-render: emulator: %s\n", m);
  for (int i = 0; cpu68_error_pop && i < MOST && (m = cpu68_error_pop()) != nullptr; i++, count++)
    fprintf(stderr, "chiptide-render: emulator: %s\n", m);
  return count;
}

int render(TvoxPlayer* p, const Options& o) {
  int track = p->type == TVOX_SC68 ? o.track : 1;
  if (tvox_play(p, track) != 0) {
    fprintf(stderr, "chiptide-render: %s: cannot start track %d\n", o.file, track);
    return EXIT_LOAD;
  }
  int channels = p->type == TVOX_YM ? 1 : 2;
  static int16_t block[BLOCK_FRAMES * 2];
  static uint8_t bytes[BLOCK_FRAMES * 4];
  // A request of no frames starts the pending track, so its length is known before any output.
  tvox_process(p, block, 0);
  int length_ms = o.seconds > 0 ? o.seconds * 1000 : tvox_get_length(p);
  if (length_ms <= 0) length_ms = DEFAULT_SECONDS * 1000;
  if (length_ms > MAX_SECONDS * 1000) length_ms = MAX_SECONDS * 1000;
  uint32_t frames = static_cast<uint32_t>(static_cast<uint64_t>(length_ms) * RATE / 1000);

  std::string name = o.out ? o.out : default_output(o.file);
  bool to_stdout = name == "-";
  FILE* f = to_stdout ? stdout : fopen(name.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "chiptide-render: cannot write %s\n", name.c_str());
    return EXIT_LOAD;
  }
  uint8_t header[44];
  wav_header(header, channels, frames);
  bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
  bool progress = isatty(2);
  for (uint32_t done = 0; ok && done < frames;) {
    int n = frames - done < BLOCK_FRAMES ? static_cast<int>(frames - done) : BLOCK_FRAMES;
    // Parts of the block that the engine leaves unwritten (a track change, an end) stay silent.
    memset(block, 0, sizeof block);
    tvox_process(p, block, n);
    int values = n * channels;
    for (int i = 0; i < values; i++) put_le16(bytes + 2 * i, static_cast<uint16_t>(block[i]));
    ok = fwrite(bytes, 2, values, f) == static_cast<size_t>(values);
    done += n;
    if (progress)
      fprintf(stderr, "\rchiptide-render: %s %3u%%", name.c_str(),
              static_cast<unsigned>(static_cast<uint64_t>(done) * 100 / frames));
  }
  if (progress) fputc('\n', stderr);
  if (to_stdout ? fflush(f) != 0 : fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "chiptide-render: error writing %s\n", name.c_str());
    return EXIT_LOAD;
  }
  return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  // Standard output carries only the WAV data or the information lines.
  tvox_set_output(stderr);
  TvoxPlayer* p = tvox_init();
  if (!p) return EXIT_LOAD;
  if (tvox_open(p, o.file) != 0) {
    const char* why = tvox_engine_error();
    fprintf(stderr, "chiptide-render: %s: %s\n", o.file, *why ? why : "cannot load");
    // Nothing is open: the record is all there is to release.
    free(p);
    return EXIT_LOAD;
  }
  int status;
  if (o.info) {
    print_info(p, o.file);
    status = EXIT_OK;
  } else {
    status = render(p, o);
  }
  int messages = report_emulator_messages();
  tvox_quit(p);
  if (status == EXIT_OK && o.strict && messages > 0) status = EXIT_STRICT;
  return status;
}
