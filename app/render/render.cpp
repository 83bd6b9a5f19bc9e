// chiptide-render: plays music files through the player layer into WAV files.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/le_bytes.h"
#include "app/render/fade.h"
#include "app/render/render.h"
#include "app/tvox.h"
#include "engine/api68.h"

using namespace render;

namespace {

// Sample frames rendered and written per step.
constexpr int BLOCK_FRAMES = TVOX_PULL_FRAMES;
constexpr int WAV_HEADER = 44;
// A configuration file (resource type 1) that is missing at engine start, or
// that cannot be written because the user folder does not exist: normal on a
// fresh set-up and not the tune's doing, so neither printed nor counted.
bool config_not_found(const std::string& message) {
  static const char head[] = "SC68rsc_open(1,config";
  static const char tail[] = ") : not found";
  return message.compare(0, sizeof head - 1, head) == 0 && message.size() >= sizeof tail - 1 &&
         message.compare(message.size() - (sizeof tail - 1), sizeof tail - 1, tail) == 0;
}

const char* text(const char* t) { return t ? t : ""; }

void complain(const std::string& file, const std::string& what) {
  fprintf(stderr, "chiptide-render: %s: %s\n", file.c_str(), what.c_str());
}

// "m:ss (N ms)" of a length in ms.
void print_length(const char* key, int ms) {
  if (ms < 0) ms = 0;
  printf("%s: %d:%02d (%d ms)\n", key, ms / 60000, (ms / 1000) % 60, ms);
}

// The format as the player layer tells it: by the end of the file's name.
const char* format_name(const TvoxPlayer* p, const TvoxInfo& info, const std::string& file) {
  if (p->type == TVOX_YM) return text(info.hardware);
  size_t n = file.size();
  return n >= 5 && strcasecmp(file.c_str() + n - 5, ".sc68") == 0 ? "SC68" : "SNDH";
}

// One block of key: value lines; blocks after the first start with an empty line.
void print_info(TvoxPlayer* p, const std::string& file, int* blocks) {
  if ((*blocks)++ > 0) printf("\n");
  TvoxInfo info;
  memset(&info, 0, sizeof info);
  // Track 0 describes the whole disk.
  if (p->type == TVOX_SC68) tvox_set_track(p, 0);
  tvox_get_info(p, &info);
  printf("file: %s\n", file.c_str());
  printf("title: %s\n", text(info.title));
  printf("author: %s\n", text(info.author));
  printf("comment: %s\n", p->type == TVOX_YM ? text(info.misc) : "");
  printf("format: %s\n", format_name(p, info, file));
  printf("player: %s\n", text(info.player_name));
  printf("tracks: %d\n", info.tracks);
  print_length("length", info.length_ms);
  if (p->type != TVOX_SC68) return;
  for (int t = 1; t <= info.tracks; t++) {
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

// The 44-byte RIFF header of a 16-bit PCM file of frames sample frames.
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

// Each message stack holds a handful of messages; the bound only guards against a stack that never empties.
constexpr int MOST_MESSAGES = 64;

// Prints what the engine and the 68000 left on their message stacks, oldest
// first; the number printed.
int report_emulator_messages(TvoxPlayer* p) {
  std::vector<std::string> engine, cpu;
  const char* m;
  for (int i = 0; i < MOST_MESSAGES && (m = tvox_emulator_message(p)) != nullptr; i++) engine.push_back(m);
  for (int i = 0; i < MOST_MESSAGES && (m = tvox_cpu_message(p)) != nullptr; i++) cpu.push_back(m);
  int count = 0;
  for (const std::vector<std::string>* stack : {&engine, &cpu}) {
    for (auto it = stack->rbegin(); it != stack->rend(); ++it) {
      if (config_not_found(*it)) continue;
      fprintf(stderr, "chiptide-render: emulator: %s\n", it->c_str());
      count++;
    }
  }
  return count;
}

// Empties both message stacks without printing.
void drop_emulator_messages() {
  for (int i = 0; i < MOST_MESSAGES && tvox_emulator_message(nullptr); i++) {
  }
}

// The progress line on a terminal: a bar, the percentage and position / length of the render.
class Progress {
  static constexpr int BAR_CELLS = 20;

 public:
  Progress(const std::string& name, uint32_t total) : on_(isatty(2)), name_(name), total_(total) {}
  void show(uint32_t done) {
    if (!on_) return;
    int percent = total_ ? static_cast<int>(std::min<uint64_t>(100, uint64_t(done) * 100 / total_)) : 100;
    int second = static_cast<int>(done / RATE);
    if (percent == percent_ && second == second_) return;
    percent_ = percent;
    second_ = second;
    int all = static_cast<int>(total_ / RATE);
    char bar[BAR_CELLS + 1];
    int filled = percent * BAR_CELLS / 100;
    for (int i = 0; i < BAR_CELLS; i++) bar[i] = i < filled ? '#' : '.';
    bar[BAR_CELLS] = 0;
    fprintf(stderr, "\rchiptide-render: %s [%s] %3d%% %d:%02d/%d:%02d", name_.c_str(), bar, percent,
            second / 60, second % 60, all / 60, all % 60);
  }
  void finish() {
    if (on_ && percent_ >= 0) fputc('\n', stderr);
  }

 private:
  bool on_;
  std::string name_;
  uint32_t total_;
  int percent_ = -1, second_ = -1;
};

bool write_frames(FILE* f, const int16_t* block, int values) {
  static uint8_t bytes[BLOCK_FRAMES * 4];
  for (int i = 0; i < values; i++) put_le16(bytes + 2 * i, static_cast<uint16_t>(block[i]));
  return fwrite(bytes, 2, values, f) == static_cast<size_t>(values);
}

// Sample frames in ms milliseconds, rounded down: 44.1 a millisecond.
uint32_t frames_in(uint32_t ms) { return static_cast<uint32_t>(static_cast<uint64_t>(ms) * RATE / 1000); }

// A time as the options take it: "4", "4.5", "0.001" seconds.
std::string seconds_text(uint32_t ms) {
  char text[32];
  snprintf(text, sizeof text, "%u.%03u", ms / 1000, ms % 1000);
  std::string t = text;
  t.erase(t.find_last_not_of('0') + 1);
  if (t.back() == '.') t.pop_back();
  return t;
}

// Moves the started track on by frames without output, as far as the render
// would have taken it. An SC68 or SNDH track is rendered unheard. A YM tune
// skips as requests of whole blocks: a register dump's frames change at the
// start of the request that completes them, so the skip stands for the
// requests that a render from the start makes, and stops at the start of the
// block where it ends; head is then the frames of that block to render and
// drop. skipped counts the frames moved; false when the track ended before all
// of them.
bool skip_start(TvoxPlayer* p, int playing, bool* started, int16_t* block, uint32_t frames, uint32_t* head,
                uint32_t* skipped) {
  bool ended = false;
  *skipped = *head = 0;
  if (p->type == TVOX_SC68) {
    while (!ended && *skipped < frames) {
      const int n = static_cast<int>(std::min<uint32_t>(BLOCK_FRAMES, frames - *skipped));
      *skipped += tvox_pull_sc68(p, playing, started, block, n, &ended);
    }
    return *skipped == frames;
  }
  *head = frames % BLOCK_FRAMES;
  if (tvox_skip(p, static_cast<int>(frames - *head), BLOCK_FRAMES) != 0) return false;
  *skipped = frames;
  return true;
}

// Fades the last frames of the frames sample frames written after f's header,
// reading them back: for a render whose end was not known before it ended.
bool fade_written(FILE* f, int channels, uint32_t frames, uint32_t fade) {
  const FadeOut out(frames, fade);
  static uint8_t bytes[BLOCK_FRAMES * 4];
  static int16_t samples[BLOCK_FRAMES * 2];
  for (uint32_t at = out.start(); at < frames;) {
    const uint32_t n = std::min<uint32_t>(BLOCK_FRAMES, frames - at);
    const size_t values = static_cast<size_t>(n) * channels;
    const off_t offset = WAV_HEADER + static_cast<off_t>(at) * channels * 2;
    if (fseeko(f, offset, SEEK_SET) != 0 || fread(bytes, 2, values, f) != values) return false;
    for (size_t i = 0; i < values; i++) samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    out.apply(samples, channels, at, n);
    if (fseeko(f, offset, SEEK_SET) != 0 || !write_frames(f, samples, static_cast<int>(values))) return false;
    at += n;
  }
  return true;
}

// Renders one track (0: the disk's default) of the open file into the output
// name, from --start on, with its last --fade faded out.
int render_track(TvoxPlayer* p, const Options& o, const std::string& file, int track, const std::string& name) {
  bool sc68 = p->type == TVOX_SC68;
  int channels = sc68 ? 2 : 1;
  static int16_t block[BLOCK_FRAMES * 2];
  const std::string cannot_start =
      track == TRACK_DEFAULT ? std::string("cannot start its default track") : "cannot start track " + std::to_string(track);
  if (tvox_play(p, sc68 ? track : 1) != 0) return complain(file, cannot_start), EXIT_LOAD;
  // A request of no frames starts the pending track when none runs, so the
  // engine has chosen the default track and its length is known before any output.
  if (sc68 && tvox_process(p, block, 0) == -1) return complain(file, cannot_start), EXIT_LOAD;
  int playing = sc68 ? p->track : 1;
  // The track's length: what it lists, else the default.
  const int listed = tvox_get_length(p);
  const int track_ms = listed > 0 ? listed : DEFAULT_SECONDS * 1000;
  const std::string past_end = "--start " + seconds_text(o.start_ms) + " is past the end of " +
                               (track == TRACK_DEFAULT ? std::string("the track") : "track " + std::to_string(track));
  if (o.start_ms > 0 && o.start_ms >= track_ms) {
    complain(file, past_end + (listed > 0 ? ", which lasts " + seconds_text(listed) + " s"
                                          : ", which lists no length and is taken to last " +
                                                std::to_string(DEFAULT_SECONDS) + " s"));
    return EXIT_USAGE;
  }
  bool ended = false, started = false;
  const uint32_t skip = frames_in(o.start_ms);
  uint32_t head = 0, skipped = 0;
  if (skip > 0 && !skip_start(p, playing, &started, block, skip, &head, &skipped)) {
    // A YM tune does not tell where it ended.
    const uint32_t ended_ms = static_cast<uint32_t>(static_cast<uint64_t>(skipped) * 1000 / RATE);
    complain(file,
             past_end + (sc68 ? ", which ended after " + seconds_text(ended_ms) + " s" : ", which ends before it"));
    return EXIT_USAGE;
  }
  const uint32_t whole = frames_in(std::min(track_ms, MAX_SECONDS * 1000));
  const uint32_t expected = o.seconds > 0 ? frames_in(o.seconds * 1000) : whole > skip ? whole - skip : 0;

  bool to_stdout = name == "-";
  // Read back as well when the fade waits for the end of the render.
  FILE* f = to_stdout ? stdout : fopen(name.c_str(), "w+b");
  if (!f) return complain(file, "cannot write " + name + ": " + strerror(errno)), EXIT_LOAD;
  // The WAV holds exactly the expected length when -s asks for it, on standard
  // output, whose header goes out first, and for YM tunes, whose length is
  // exact. An SC68 or SNDH track into a file ends where the engine ends it.
  bool exact = o.seconds > 0 || to_stdout || !sc68;
  uint32_t limit = exact ? expected : static_cast<uint32_t>(MAX_SECONDS) * RATE;
  const uint32_t fade_frames = frames_in(o.fade_ms);
  const FadeOut fade(expected, fade_frames);

  uint8_t header[WAV_HEADER];
  wav_header(header, channels, expected);
  bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
  Progress progress(to_stdout ? std::string("-") : name, expected);
  uint32_t done = 0;
  while (ok && !ended && done < limit) {
    int n = static_cast<int>(std::min<uint32_t>(BLOCK_FRAMES - head, limit - done));
    // Samples that the engine leaves unwritten (after the track's end) stay silent.
    memset(block, 0, sizeof block);
    // A YM tune is always asked for whole blocks, the last one too: where its
    // frames change follows the requests, and so a render's samples are those
    // of any longer render, wherever it starts and ends.
    int got = sc68 ? tvox_pull_sc68(p, playing, &started, block, n, &ended) : tvox_pull_ym(p, block, &ended) > 0 ? n : 0;
    int16_t* kept = block + head * channels;
    head = 0;
    if (exact) fade.apply(kept, channels, done, got);
    ok = write_frames(f, kept, got * channels);
    done += got;
    progress.show(done);
  }
  // The rest of an exact length is silence, faded or not.
  memset(block, 0, sizeof block);
  while (ok && exact && done < expected) {
    int n = static_cast<int>(std::min<uint32_t>(BLOCK_FRAMES, expected - done));
    ok = write_frames(f, block, n * channels);
    done += n;
  }
  progress.finish();
  if (ok && !exact && fade_frames > 0) ok = fade_written(f, channels, done, fade_frames);
  if (ok && !exact && done != expected) {
    wav_header(header, channels, done);
    ok = fseek(f, 0, SEEK_SET) == 0 && fwrite(header, 1, sizeof header, f) == sizeof header;
  }
  if (to_stdout ? fflush(f) != 0 : fclose(f) != 0) ok = false;
  if (!ok) return complain(file, "error writing " + name), EXIT_LOAD;
  return EXIT_OK;
}

std::string output_name(const Options& o, const std::string& file, int track) {
  if (o.out == "-") return o.out;
  if (!o.out.empty() && !o.out_is_folder) return o.out;
  std::string name = base_name(file);
  if (o.track == TRACK_ALL) {
    char number[8];
    snprintf(number, sizeof number, "-%02d", track);
    name += number;
  }
  name += ".wav";
  return o.out_is_folder ? o.out + "/" + name : name;
}

// Loads one file and renders the tracks the options ask for, or prints its
// information; its exit status, with the emulator messages counted into messages.
int run_file(const Options& o, const std::string& file, std::set<std::string>* written, int* info_blocks,
             int* messages) {
  struct stat st;
  FILE* probe = nullptr;
  if (stat(file.c_str(), &st) != 0 || (!S_ISDIR(st.st_mode) && !(probe = fopen(file.c_str(), "rb")))) {
    return complain(file, std::string("cannot read: ") + strerror(errno)), EXIT_LOAD;
  }
  if (!probe) return complain(file, "cannot read: is a folder"), EXIT_LOAD;
  fclose(probe);

  TvoxPlayer* p = tvox_init();
  if (!p) return EXIT_LOAD;
  tvox_set_mute(p, o.muted);
  if (tvox_open(p, file.c_str()) != 0) {
    if (p->type == TVOX_UNKNOWN) {
      complain(file, "unsupported format (names end in .ym, .sc68, .snd or .sndh)");
    } else {
      complain(file, std::string("cannot load: ") + (*tvox_engine_error() ? tvox_engine_error() : "not a tune"));
    }
    *messages += report_emulator_messages(p);
    // Nothing is open: the record is all there is to release.
    free(p);
    return EXIT_LOAD;
  }
  int status = EXIT_OK;
  int tracks = tvox_get_tracks(p);
  if (tracks < 1) {
    complain(file, "cannot load: no tracks");
    status = EXIT_LOAD;
  } else if (o.info) {
    print_info(p, file, info_blocks);
  } else if (o.track > tracks) {
    complain(file, "track " + std::to_string(o.track) + " out of range: the file has " + std::to_string(tracks) +
                       (tracks == 1 ? " track" : " tracks"));
    status = EXIT_USAGE;
  } else {
    int first = o.track == TRACK_ALL ? 1 : o.track;
    int last = o.track == TRACK_ALL ? tracks : o.track;
    // A track that fails does not keep the others from rendering; the first failure stands.
    for (int t = first; t <= last; t++) {
      std::string name = output_name(o, file, t);
      int s = EXIT_LOAD;
      if (name != "-" && !written->insert(name).second)
        complain(file, "would overwrite " + name + ", written for an earlier file");
      else
        s = render_track(p, o, file, t, name);
      if (status == EXIT_OK) status = s;
    }
  }
  *messages += report_emulator_messages(p);
  tvox_quit(p);
  // The configuration saved at shutdown is the engine's business, not the tune's.
  drop_emulator_messages();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool help = false;
  if (!parse_options(argc, argv, &o, &help)) {
    if (help) print_usage(nullptr);
    return EXIT_USAGE;
  }
  // Standard output carries only the WAV data or the information lines.
  tvox_set_output(stderr);
  tvox_set_verbose(o.verbose);
  std::set<std::string> written;
  int status = EXIT_OK, messages = 0, info_blocks = 0;
  for (size_t i = 0; i < o.files.size(); i++) {
    int s = run_file(o, o.files[i], &written, &info_blocks, &messages);
    if (status == EXIT_OK) status = s;
  }
  if (status == EXIT_OK && o.strict && messages > 0) status = EXIT_STRICT;
  return status;
}
