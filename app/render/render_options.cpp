// chiptide-render's command line.
#include <getopt.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/render/render.h"

namespace render {

namespace {

// Parses a whole decimal number from 1 to most; -1 when the text is not one.
int positive_number(const char* text, long most) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  // end must have moved and must stand on the closing zero, so "" and "12x" fail. For a number too
  // large for a long, strtol answers LONG_MAX, which the test against most refuses as well.
  if (end == text || *end != 0 || v <= 0 || v > most) return -1;
  return static_cast<int>(v);
}

// Parses seconds with at most three decimals ("12", "0.5", "1.875"), with no
// locale, into ms from 0 to most seconds; -1 when the text is not such a time.
int milliseconds(const char* text, int most) {
  long ms = 0;
  const char* c = text;
  for (; *c >= '0' && *c <= '9'; c++) {
    ms = ms * 10 + (*c - '0');
    // Checking after every digit keeps ms at no more than ten times most plus 9, so a long run of
    // digits cannot overflow.
    if (ms > most) return -1;
  }
  // At least one digit must stand before the point: ".5" and "" fail here.
  if (c == text) return -1;
  ms *= 1000;
  if (*c == '.') {
    int scale = 100, digits = 0;
    // scale falls from 100 to 10 to 1, so "1.875" gives 1000 + 800 + 70 + 5 = 1875 and "0.5" gives
    // 500. A fourth digit is refused before scale, by then 0, is used.
    for (c++; *c >= '0' && *c <= '9'; c++, digits++, scale /= 10) {
      if (digits == 3) return -1;
      ms += (*c - '0') * scale;
    }
    if (digits == 0) return -1;
  }
  // Only the whole seconds were held to most so far, and a fraction can still pass it: with most
  // 20000, "20000" is taken and "20000.001" is not.
  if (*c != 0 || ms > long(most) * 1000) return -1;
  return static_cast<int>(ms);
}

// The voices of a --mute list, letters A to D (either case) between commas, as
// TVOX_VOICE_ bits (A = 1, B = 2, C = 4, D = 8); -1 when the list is not one.
int voice_list(const char* text) {
  int bits = 0;
  // Each turn takes one letter and then needs the end or a comma. "a,C" gives 1 | 4 = 5; "AC"
  // fails at the missing comma, while "" and "A," fail because the closing zero is not a letter. A
  // repeated letter changes nothing.
  for (const char* p = text;; p++) {
    const int letter = *p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p;
    if (letter < 'A' || letter > 'D') return -1;
    bits |= 1 << (letter - 'A');
    if (*++p == 0) return bits;
    if (*p != ',') return -1;
  }
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Codes of the long options that have no letter.
enum { OPTION_START = 1000, OPTION_FADE };

bool fail(const char* message) {
  print_usage(message);
  return false;
}

}  // namespace

void print_usage(const char* message) {
  if (message) fprintf(stderr, "chiptide-render: %s\n", message);
  fprintf(stderr,
          "Usage: chiptide-render [-t TRACK|all] [-s SECONDS] [-o OUT.wav|-|FOLDER] [--info] [--strict] "
          "[--start SECONDS] [--fade SECONDS] [--mute LIST] [-v] "
          "FILE...\n"
          "  -t TRACK         track to render, 1 to 99, or all (default: the file's default track)\n"
          "  -s SECONDS       exact length, 1 to 20000 (default: to the end of the track)\n"
          "  -o OUT           output file, - for standard output, or a folder (default: NAME.wav\n"
          "                   here; with -t all NAME-01.wav, NAME-02.wav ...)\n"
          "  --start SECONDS  skip the first SECONDS of the track, to the ms (default 0)\n"
          "  --fade SECONDS   fade the last SECONDS of each render out, to the ms (default 0)\n"
          "  --mute LIST      silence voices, LIST of A, B, C (the YM-2149's voices) and D (the\n"
          "                   STE's DMA sound or the Amiga's Paula channels) between commas: A,C\n"
          "  --info           print the files' information as key: value lines\n"
          "  --strict         exit with status 3 when the emulator left messages\n"
          "  -v, --verbose    print the trace lines of opening SC68 and SNDH files\n"
          "Exit status: 0 done, 1 a file cannot be read, loaded or written,\n"
          "             2 usage error, track out of range or --start past its end,\n"
          "             3 emulator messages with --strict\n");
}

std::string base_name(const std::string& file) {
  // The folders go first, so that a dot in one of them is not taken for the extension's.
  size_t slash = file.rfind('/');
  std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A leading dot belongs to the name: ".ym" stays whole. Only the last extension goes, so
  // "a.b.ym" gives "a.b".
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

bool parse_options(int argc, char** argv, Options* o, bool* help) {
  // The fourth field is what getopt_long returns. 'S' and 'M' are not in the short option string,
  // so -S and -M are still unknown options.
  static const option longs[] = {
      {"info", no_argument, nullptr, 'i'},
      {"strict", no_argument, nullptr, 'S'},
      {"mute", required_argument, nullptr, 'M'},
      {"help", no_argument, nullptr, 'h'},
      {"start", required_argument, nullptr, OPTION_START},
      {"fade", required_argument, nullptr, OPTION_FADE},
      {"verbose", no_argument, nullptr, 'v'},
      {nullptr, 0, nullptr, 0},
  };
  *help = false;
  bool out_given = false;
  opterr = 0;
  optind = 1;
  int c;
  // The leading colon makes getopt_long answer ':' for a missing argument instead of '?'.
  while ((c = getopt_long(argc, argv, ":t:s:o:hv", longs, nullptr)) != -1) {
    switch (c) {
      case 't':
        // positive_number's -1 equals TRACK_ALL, so a bad number must leave through fail at once
        // or it would read as all.
        if (strcmp(optarg, "all") == 0)
          o->track = TRACK_ALL;
        else if ((o->track = positive_number(optarg, MAX_TRACK)) < 0)
          return fail("-t needs a track number from 1 to 99, or all");
        break;
      case 's':
        if ((o->seconds = positive_number(optarg, MAX_SECONDS)) < 0)
          return fail("-s needs a number of seconds from 1 to 20000");
        break;
      case 'o':
        if (!*optarg) return fail("-o needs a file name, - or a folder");
        o->out = optarg;
        out_given = true;
        break;
      case OPTION_START:
        if ((o->start_ms = milliseconds(optarg, MAX_SECONDS)) < 0)
          return fail("--start needs seconds from 0 to 20000, with at most three decimals");
        break;
      case OPTION_FADE:
        if ((o->fade_ms = milliseconds(optarg, MAX_SECONDS)) < 0)
          return fail("--fade needs seconds from 0 to 20000, with at most three decimals");
        break;
      case 'v': o->verbose = true; break;
      case 'i': o->info = true; break;
      case 'S': o->strict = true; break;
      case 'M': {
        const int bits = voice_list(optarg);
        if (bits < 0) return fail("--mute needs voices A, B, C or D between commas, as in A,C");
        o->muted |= bits;
        break;
      }
      case 'h': *help = true; return false;
      case ':': return fail("an option is missing its argument");
      default: {
        // optopt holds the letter of an unknown short option and is 0 for an unknown long one,
        // which getopt_long has already stepped past, hence optind - 1. snprintf cuts a long name
        // to fit.
        char text[64];
        if (optopt)
          snprintf(text, sizeof text, "unknown option -%c", optopt);
        else
          snprintf(text, sizeof text, "unknown option %s", argv[optind - 1]);
        return fail(text);
      }
    }
  }
  for (int i = optind; i < argc; i++) o->files.push_back(argv[i]);
  if (o->files.empty()) return fail("no FILE given");
  if (out_given && o->out != "-") o->out_is_folder = is_folder(o->out);
  // Several outputs cannot share one name: -o then has to name a folder.
  bool several = o->files.size() > 1 || o->track == TRACK_ALL;
  // "-" is no folder, so it too is refused for several outputs. --info lifts the rule.
  if (several && !o->info && out_given && !o->out_is_folder)
    return fail("-o must name an existing folder with several FILEs or -t all");
  return true;
}

}  // namespace render
