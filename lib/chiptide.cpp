// The library's C API over the player layer: a handle is a TvoxPlayer of its own
// with the file's bytes, and renders as chiptide-render does (YM tunes asked for
// whole blocks, emulated tracks pulled frame by frame) in stereo frames.
#include "lib/chiptide.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "app/tvox.h"
#include "engine/api68.h"
#include "files/SC68file.h"

struct chiptide {
  TvoxPlayer* player = nullptr;
  std::vector<unsigned char> data;
  bool ym = false;
  bool sc68_disk = false;  // an SC68 disk, else an SNDH file (emulated files)
  int rate = 0;
  // The playing track: 0 before a start.
  int track = 0;
  bool started = false, ended = true;
  // Frames rendered of the track, and where it ends (YM tunes, whose length is exact).
  uint64_t done = 0, expected = 0;
  // A YM tune's block in hand: its mono samples and how many are served.
  std::vector<int16_t> block;
  int block_used = 0, block_have = 0;
  std::string title, author, format;
  // Calls on one handle from several threads take turns; handles are independent.
  std::mutex lock;
};

namespace {

const char* VERSION = CHIPTIDE_VERSION;  // the project's, from CMake

void put_error(char* error, size_t error_size, const std::string& text) {
  if (error && error_size > 0) snprintf(error, error_size, "%s", text.c_str());
}

bool starts_with(const unsigned char* data, size_t size, const char* tag) {
  const size_t n = strlen(tag);
  return size >= n && memcmp(data, tag, n) == 0;
}

// A YM register dump or its LHA archive (a level 0 or 1 header: "-lh5-" at 2).
bool is_ym(const unsigned char* data, size_t size) {
  static const char* const tags[] = {"YM2!", "YM3!", "YM3b", "YM4!", "YM5!", "YM6!", "MIX1", "YMT1", "YMT2"};
  for (const char* t : tags)
    if (starts_with(data, size, t)) return true;
  return size >= 7 && memcmp(data + 2, "-lh", 3) == 0 && data[6] == '-';
}

// "YM 3b (loop)" -> "YM3b".
std::string ym_format(const char* type_name) {
  std::string f;
  for (const char* c = type_name ? type_name : ""; *c && *c != '('; ++c)
    if (*c != ' ') f += *c;
  return f.empty() ? "YM" : f;
}

uint64_t frames_in(int ms, int rate) { return static_cast<uint64_t>(ms) * static_cast<uint64_t>(rate) / 1000; }

// The length of the playing track, listed or the default.
int track_ms(chiptide* ct) {
  const int listed = tvox_get_length(ct->player);
  return listed > 0 ? listed : TVOX_DEFAULT_SECONDS * 1000;
}

const char* memory_name(const chiptide* ct) { return ct->ym ? "memory.ym" : ct->sc68_disk ? "memory.sc68" : "memory.sndh"; }

// Starts the track (0: the file's default) from its beginning. A file that has
// played is opened again first, so that every start is the first one of a
// freshly opened file, as a render is (the engines' filters and counters, the
// 68000's memory, all as new).
int start_track(chiptide* ct, int track) {
  TvoxPlayer* p = ct->player;
  const bool played = ct->track != 0 || p->active;
  ct->track = 0;
  ct->ended = true;
  if (played && (tvox_close(p) != 0 || tvox_open_memory(p, memory_name(ct), ct->data.data(), ct->data.size()) != 0))
    return -1;
  if (ct->ym) {
    if (track > 1 || tvox_play(p, 1) != 0) return -1;
    ct->track = 1;
  } else {
    if (tvox_play(p, track) != 0) return -1;
    // A request of no frames starts the pending track, so the engine has chosen
    // the default track before any output.
    int16_t none[2];
    if (tvox_process(p, none, 0) == -1) return -1;
    ct->track = p->track;
  }
  ct->started = false;
  ct->ended = false;
  ct->done = 0;
  ct->block_used = ct->block_have = 0;
  const uint64_t whole = frames_in(std::min(track_ms(ct), TVOX_MAX_SECONDS * 1000), ct->rate);
  ct->expected = ct->ym ? whole : TVOX_MAX_SECONDS * static_cast<uint64_t>(ct->rate);
  return 0;
}

// Stereo frames of a YM tune: its mono blocks, each sample on both sides, up to
// its exact length (silence after the tune stops).
size_t render_ym(chiptide* ct, int16_t* frames, size_t count) {
  size_t n = 0;
  while (n < count && ct->done < ct->expected) {
    if (ct->block_used == ct->block_have) {
      std::fill(ct->block.begin(), ct->block.end(), 0);
      bool stopped = false;
      if (!ct->ended) tvox_pull_ym(ct->player, ct->block.data(), &stopped);
      if (stopped) ct->ended = true;
      ct->block_used = 0;
      ct->block_have = TVOX_PULL_FRAMES;
    }
    const size_t take = std::min<uint64_t>(
        {count - n, static_cast<uint64_t>(ct->block_have - ct->block_used), ct->expected - ct->done});
    for (size_t i = 0; i < take; ++i) {
      const int16_t v = ct->block[ct->block_used + i];
      frames[2 * (n + i)] = frames[2 * (n + i) + 1] = v;
    }
    ct->block_used += static_cast<int>(take);
    ct->done += take;
    n += take;
  }
  if (ct->done >= ct->expected) ct->ended = true;
  return n;
}

size_t render_emulated(chiptide* ct, int16_t* frames, size_t count) {
  size_t n = 0;
  while (n < count && !ct->ended && ct->done < ct->expected) {
    const int want = static_cast<int>(std::min<uint64_t>({count - n, TVOX_PULL_FRAMES, ct->expected - ct->done}));
    bool stopped = false;
    const int got = tvox_pull_sc68(ct->player, ct->track, &ct->started, frames + 2 * n, want, &stopped);
    if (stopped) ct->ended = true;
    n += static_cast<size_t>(got);
    ct->done += static_cast<uint64_t>(got);
  }
  if (ct->done >= ct->expected) ct->ended = true;
  return n;
}

// The player layer prints its progress and failures for the programs; a library
// keeps quiet (its failures reach the caller as messages).
void quiet_player_layer() {
  static FILE* nowhere = [] {
    FILE* f = fopen("/dev/null", "w");
    if (f) {
      tvox_set_output(f);
      tvox_set_error_output(f);
    }
    return f;
  }();
  (void)nowhere;
}

void release(chiptide* ct) {
  if (ct->player) tvox_quit(ct->player);
  delete ct;
}

}  // namespace

extern "C" {

chiptide* chiptide_open(const void* data, size_t size, int sample_rate, char* error, size_t error_size) {
  put_error(error, error_size, "");
  if (!data || size == 0) return put_error(error, error_size, "chiptide_open: no data"), nullptr;
  if (size > 0x7FFFFFFF) return put_error(error, error_size, "chiptide_open: file too large"), nullptr;
  if (sample_rate < CHIPTIDE_RATE_MIN || sample_rate > CHIPTIDE_RATE_MAX)
    return put_error(error, error_size,
                     "chiptide_open: sample rate " + std::to_string(sample_rate) + " Hz is outside " +
                         std::to_string(CHIPTIDE_RATE_MIN) + "-" + std::to_string(CHIPTIDE_RATE_MAX)),
           nullptr;
  quiet_player_layer();
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  const bool ym = is_ym(bytes, size);
  chiptide* ct = new (std::nothrow) chiptide;
  if (!ct) return put_error(error, error_size, "chiptide_open: out of memory"), nullptr;
  ct->ym = ym;
  ct->sc68_disk = starts_with(bytes, size, "SC68 Music-file / ");
  ct->rate = sample_rate;
  ct->player = tvox_init();
  if (!ct->player) return release(ct), put_error(error, error_size, "chiptide_open: out of memory"), nullptr;
  ct->player->rate = sample_rate;
  ct->player->config_readonly = 1;
  ct->data.assign(bytes, bytes + size);
  if (ym) ct->block.resize(TVOX_PULL_FRAMES);
  if (tvox_open_memory(ct->player, memory_name(ct), ct->data.data(), ct->data.size()) != 0) {
    const char* why = tvox_engine_error();
    put_error(error, error_size,
              std::string("chiptide_open: not a playable ") + (ym ? "YM" : ct->sc68_disk ? "SC68" : "SNDH") +
                  " file" + (why && *why ? std::string(": ") + why : std::string()));
    release(ct);
    return nullptr;
  }
  return ct;
}

void chiptide_close(chiptide* ct) {
  if (!ct) return;
  {
    // A call still running on another thread ends first.
    std::lock_guard<std::mutex> hold(ct->lock);
  }
  release(ct);
}

int chiptide_get_info(chiptide* ct, int track, chiptide_info* info) {
  if (!ct || !info) return -1;
  std::lock_guard<std::mutex> hold(ct->lock);
  TvoxPlayer* p = ct->player;
  const int tracks = tvox_get_tracks(p);
  if (tracks < 1 || track < 0 || track > tracks) return -1;
  memset(info, 0, sizeof *info);
  info->tracks = tracks;
  TvoxInfo ti;
  memset(&ti, 0, sizeof ti);
  if (ct->ym) {
    if (tvox_get_info(p, &ti) != 0) return -1;
    info->default_track = 1;
    info->duration_ms = ti.length_ms > 0 ? ti.length_ms : -1;
    ct->format = ym_format(ti.hardware);
  } else {
    Api68Engine* engine = static_cast<Api68Engine*>(p->engine);
    Api68MusicInfo mi;
    memset(&mi, 0, sizeof mi);
    const SC68disk* disk = engine ? engine->disk : nullptr;
    if (!disk) return -1;
    const int def = disk->default_track >= 0 && disk->default_track < disk->track_count ? disk->default_track + 1 : 1;
    if (api68_music_info(engine, &mi, track == 0 ? def : track, nullptr) != 0) return -1;
    info->default_track = def;
    info->duration_ms = mi.time_ms > 0 ? static_cast<int>(mi.time_ms) : -1;
    ti.title = mi.title;
    ti.author = mi.author;
    ct->format = ct->sc68_disk ? "SC68" : "SNDH";
  }
  ct->title = ti.title ? ti.title : "";
  ct->author = ti.author ? ti.author : "";
  info->title = ct->title.c_str();
  info->author = ct->author.c_str();
  info->format = ct->format.c_str();
  return 0;
}

int chiptide_start(chiptide* ct, int track) {
  if (!ct) return -1;
  std::lock_guard<std::mutex> hold(ct->lock);
  const int tracks = tvox_get_tracks(ct->player);
  if (tracks < 1 || track < 0 || track > tracks) return -1;
  return start_track(ct, track);
}

size_t chiptide_render(chiptide* ct, int16_t* frames, size_t count) {
  if (!ct || !frames || count == 0) return 0;
  std::lock_guard<std::mutex> hold(ct->lock);
  if (ct->track == 0) return 0;
  return ct->ym ? render_ym(ct, frames, count) : render_emulated(ct, frames, count);
}

int chiptide_seek(chiptide* ct, int ms) {
  if (!ct || ms < 0) return -1;
  std::lock_guard<std::mutex> hold(ct->lock);
  if (ct->track == 0) return -1;
  const int track = ct->track;
  const uint64_t frames = frames_in(ms, ct->rate);
  if (start_track(ct, track) != 0) return -1;
  if (frames >= ct->expected && ct->ym) return ct->ended = true, -1;
  if (ct->ym) {
    // As a render from the start requests it: whole blocks skipped, then the
    // frames of the block where the position falls rendered and dropped.
    const uint64_t head = frames % TVOX_PULL_FRAMES;
    if (frames - head > 0 && tvox_skip(ct->player, static_cast<int>(frames - head), TVOX_PULL_FRAMES) != 0)
      return ct->ended = true, -1;
    ct->done = frames - head;
    std::vector<int16_t> drop(2 * TVOX_PULL_FRAMES);
    if (head > 0) render_ym(ct, drop.data(), head);
    return 0;
  }
  // An emulated track runs unheard up to the position.
  std::vector<int16_t> drop(2 * TVOX_PULL_FRAMES);
  while (ct->done < frames && !ct->ended)
    render_emulated(ct, drop.data(), static_cast<size_t>(std::min<uint64_t>(TVOX_PULL_FRAMES, frames - ct->done)));
  return ct->done == frames ? 0 : -1;
}

const char* chiptide_version(void) { return VERSION; }

}  // extern "C"
