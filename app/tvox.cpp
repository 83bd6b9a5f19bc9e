// The unified player layer over the YM engine and the emulation engine.
#include "app/tvox.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "ym/ymMusic.h"

#include "engine/api68_services.h"

namespace {

// Output rate of every YM engine object the layer creates.
constexpr int TVOX_YM_RATE = 44100;

// The layer's own messages, per thread, as the players of several threads are
// independent.
constexpr int ERROR_SLOTS = 8;
// Slots hold the pointers given to push_error, not copies, so a message must outlive its stay on
// the stack. The callers here pass string literals.
thread_local const char* error_slots[ERROR_SLOTS];
// Runs from 0 to 7: the eighth slot is kept for the overflow mark and is not counted.
thread_local int error_count = 0;

// Unlike the error stack, the streams, the verbose flag and the emulator table are shared by all
// threads. A null stream means the standard one, resolved at each use.
FILE* out_stream = nullptr;
FILE* error_stream = nullptr;
int verbose = 0;

// The engine's own text for the last failed open on this thread.
thread_local char engine_error[256];

// The copy is needed because the openers delete or shut down the engine straight after a failure,
// while tvox_engine_error is read later. Text beyond 255 characters is cut, and null becomes "".
void keep_engine_error(const char* text) {
  snprintf(engine_error, sizeof engine_error, "%s", text ? text : "");
}

// Filled by position, so the order must follow the fields of TvoxEmulator exactly.
const TvoxEmulator real_emulator = {
    api68_init,  api68_shutdown, api68_verify_file, api68_load_file,
    api68_close, api68_play,     api68_stop,        api68_process,
    api68_tracks, api68_seek,    api68_music_info,  api68_error,
    api68_verify_memory, api68_load_memory, api68_set_voices,
};
// One table serves every player. An engine must be closed through the table that made it, so swap
// tables only while no emulated file is open.
const TvoxEmulator* emu = &real_emulator;

FILE* out() { return out_stream ? out_stream : stdout; }

const char* text_or_empty(const char* text) { return text ? text : ""; }

// These two casts check nothing: the caller must have tested player->type first, as engine is an
// untyped pointer.
YmMusic* ym_of(const TvoxPlayer* player) { return static_cast<YmMusic*>(player->engine); }
Api68Engine* sc68_of(const TvoxPlayer* player) { return static_cast<Api68Engine*>(player->engine); }

// Hands the player's muted voices to the open file's engine.
void apply_mute(const TvoxPlayer* player) {
  // Inverts muted into heard voices: muted 2 (B) gives 13, of which the YM engine gets 13 & 7 = 5,
  // voices A and C. With no file open neither branch runs, and the stored bits wait for the next
  // opener to apply them.
  const int heard = ~player->muted & TVOX_VOICES;
  if (player->type == TVOX_YM)
    ymMusicSetVoices(ym_of(player), heard & (TVOX_VOICE_A | TVOX_VOICE_B | TVOX_VOICE_C));
  else if (player->type == TVOX_SC68 && emu->set_voices)
    emu->set_voices(sc68_of(player), heard);
}

// Case-insensitive test of the end of name against a suffix.
bool ends_with(const char* name, size_t length, const char* suffix) {
  // The length is tested first, as name + length - n would otherwise point before the start of a
  // name shorter than the suffix.
  size_t n = strlen(suffix);
  return length >= n && strncasecmp(name + length - n, suffix, n) == 0;
}

// Engine chosen by the end of the path: TVOX_YM, TVOX_SC68 or TVOX_UNKNOWN.
int classify_path(const char* path) {
  // Only the ending counts, in either case, and the content is not looked at. "tune.SNDH" fails
  // the ".snd" test, since its last four characters are "SNDH", and is caught by the ".sndh" one.
  size_t n = strlen(path);
  if (n < 3) return TVOX_UNKNOWN;
  if (ends_with(path, n, ".ym")) return TVOX_YM;
  if (ends_with(path, n, ".snd")) return TVOX_SC68;
  if (n < 5) return TVOX_UNKNOWN;
  if (ends_with(path, n, ".sc68")) return TVOX_SC68;
  if (ends_with(path, n, ".sndh")) {
    if (verbose) fprintf(out(), "--foo--\n");
    return TVOX_SC68;
  }
  return TVOX_UNKNOWN;
}

// A file in memory, for the openers: data null means the file at the path.
struct MemoryFile {
  // A null data pointer is what selects the path, so an empty block needs a non-null pointer of
  // its own; tvox_open_memory supplies it.
  const void* data;
  size_t size;
};

// The player is changed only once the load has succeeded, so a failed open leaves its type at
// TVOX_NONE and another file can be tried on the same player.
int open_ym(TvoxPlayer* player, const char* path, MemoryFile memory) {
  YmMusic* music = ymMusicNew(player->rate > 0 ? player->rate : TVOX_YM_RATE);
  if (!music) return push_error("open_ym: ymMusicLoad failed"), -1;
  int loaded = memory.data ? ymMusicLoadBuffer(music, memory.data, static_cast<ymu32>(memory.size))
                           : ymMusicLoad(music, path);
  if (!loaded) {
    // Has to come before ymMusicDelete, as the text is asked of the object about to be deleted.
    keep_engine_error(ymMusicErrorText(music));
    push_error("open_ym: ymMusicLoad failed");
    ymMusicDelete(music);
    return -1;
  }
  player->track = 1;
  // Type and engine must both be set before apply_mute, which picks the engine by the type and
  // casts the pointer.
  player->type = TVOX_YM;
  player->engine = music;
  apply_mute(player);
  ymMusicSetLooping(music, 0);
  YmMusicInfo info;
  memset(&info, 0, sizeof info);
  ymMusicReadInfo(music, &info);
  fprintf(out(), "Title: %s\nAuthor: %s\nComment: %s\n", text_or_empty(info.title),
          text_or_empty(info.author), text_or_empty(info.comment));
  fprintf(out(), "Total music time: %d seconds.\n", static_cast<int>(info.lengthSeconds));
  return 0;
}

// Writes the engine's most recent error message, if any, to standard error.
void print_last_error(Api68Engine* engine) {
  // Read once and used twice: reading takes the message off the engine's stack, so a second call
  // would give a different one. A null engine reads the thread's own messages.
  const char* message = emu->last_error(engine);
  keep_engine_error(message);
  if (message) fprintf(error_stream ? error_stream : stderr, "%s\n", message);
}

// Runs init, verify, load in that order. Once init has succeeded, each failure shuts the engine
// down before returning, and the player takes the engine over only after the load, so its type is
// still TVOX_NONE after a failure.
int open_sc68(TvoxPlayer* player, const char* path, MemoryFile memory) {
  // The engine takes an int size: a block above 2147483647 bytes is passed as -1 instead of being
  // converted to an unrelated number.
  const int size = memory.size > 0x7FFFFFFF ? -1 : static_cast<int>(memory.size);
  if (verbose) fprintf(out(), "filename: %s\n", path);
  Api68Init init;
  memset(&init, 0, sizeof init);
  init.alloc = malloc;
  init.free = free;
  init.sampling_rate = player->rate;
  init.config_readonly = player->config_readonly;
  Api68Engine* engine = emu->init(&init);
  if (!engine) {
    push_error("open_sc68: api68_init failed");
    print_last_error(nullptr);
    return -1;
  }
  // Verification is given no engine, so its message is looked for on the thread's own stack, with
  // null.
  if ((memory.data ? emu->verify_memory(memory.data, size) : emu->verify_file(path)) < 0) {
    push_error("open_sc68: api68_verify_file failed");
    print_last_error(nullptr);
    emu->shutdown(engine);
    return -1;
  }
  if ((memory.data ? emu->load_memory(engine, memory.data, size) : emu->load_file(engine, path)) != 0) {
    // Must precede the shutdown, since the message is asked of this engine.
    keep_engine_error(emu->last_error(engine));
    push_error("open_sc68: api68_load_file failed");
    emu->shutdown(engine);
    return -1;
  }
  player->engine = engine;
  player->type = TVOX_SC68;
  apply_mute(player);
  return 0;
}

// Releases the open file's engine; 0, or -1 when nothing known is open.
int release_engine(TvoxPlayer* player) {
  if (player->type == TVOX_YM) {
    ymMusicHalt(ym_of(player));
    ymMusicDelete(ym_of(player));
  } else if (player->type == TVOX_SC68) {
    emu->close(sc68_of(player));
    emu->shutdown(sc68_of(player));
  } else {
    return -1;
  }
  player->engine = nullptr;
  return 0;
}

}  // namespace

void tvox_set_output(FILE* stream) { out_stream = stream; }

void tvox_set_error_output(FILE* stream) { error_stream = stream; }

void tvox_set_verbose(int on) { verbose = on; }

// Emptied at the start of each open on this thread, so the text belongs to the latest attempt. The
// pointer leads to the buffer itself: copy the text to keep it across another open.
const char* tvox_engine_error() { return engine_error; }

const char* tvox_emulator_message(TvoxPlayer* player) {
  const char* message = nullptr;
  if (player && player->type == TVOX_SC68 && player->engine) message = emu->last_error(sc68_of(player));
  return message ? message : emu->last_error(nullptr);
}

const char* tvox_cpu_message(TvoxPlayer* player) {
  // The CPU's stack is read straight out of the Api68Engine record, not through the table. Under
  // an installed emulator the engine pointer may lead to something else, hence the test against
  // real_emulator.
  if (!player || player->type != TVOX_SC68 || !player->engine || emu != &real_emulator) return nullptr;
  return cpu68_error_pop(&sc68_of(player)->cpu);
}

const TvoxEmulator* tvox_set_emulator(const TvoxEmulator* emulator) {
  const TvoxEmulator* previous = emu;
  emu = emulator ? emulator : &real_emulator;
  return previous;
}

// Seven messages fill slots 0 to 6. From the eighth on, the count stays at 7, the message is
// printed but not kept, and slot 7 gets the overflow mark. The result tells only whether the
// message was recorded, which is why callers write "push_error(...), -1" to return their own
// failure.
int push_error(const char* message) {
  fprintf(out(), "%s\n", message);
  if (error_count < ERROR_SLOTS - 1) {
    error_slots[error_count++] = message;
    return 0;
  }
  error_slots[ERROR_SLOTS - 1] = "push_error: error_stack overflow";
  return -1;
}

int error_stack_count() { return error_count; }

// Checked against the slots, not the count: an unused slot gives null, and slot 7 shows the
// overflow mark that error_stack_count does not include.
const char* error_stack_at(int slot) {
  return slot >= 0 && slot < ERROR_SLOTS ? error_slots[slot] : nullptr;
}

void error_stack_clear() {
  memset(error_slots, 0, sizeof error_slots);
  error_count = 0;
}

TvoxPlayer* tvox_init() {
  // Zeroes are meaningful defaults: TVOX_NONE, not active, no loop, no voice muted, and rate 0 for
  // the engines' own choice.
  TvoxPlayer* player = static_cast<TvoxPlayer*>(calloc(1, sizeof(TvoxPlayer)));
  if (!player) push_error("tvox_init: malloc failed");
  return player;
}

namespace {

int open_file(TvoxPlayer* player, const char* path, MemoryFile memory) {
  // Cleared before any check, so that a refusal by this layer does not show the engine text of an
  // earlier failure.
  engine_error[0] = 0;
  if (!player) return push_error("tvox_open: invalid object"), -1;
  if (player->type != TVOX_NONE) return push_error("tvox_open: file is already open"), -1;
  switch (classify_path(path)) {
    case TVOX_YM:
      return open_ym(player, path, memory);
    case TVOX_SC68:
      return open_sc68(player, path, memory);
    default:
      player->type = TVOX_UNKNOWN;
      push_error("tvox_open: unknown file type");
      return -1;
  }
}

}  // namespace

int tvox_open(TvoxPlayer* player, const char* path) { return open_file(player, path, MemoryFile{nullptr, 0}); }

int tvox_open_memory(TvoxPlayer* player, const char* name, const void* data, size_t size) {
  // An empty block still goes to the engine as memory (which refuses it), never to the path.
  static const char empty = 0;
  // Null data is given size 0 whatever size says, so the engine is not told to read beyond the
  // single byte of empty.
  return open_file(player, name, MemoryFile{data && size ? data : &empty, data ? size : 0});
}

// Loop, muted, rate and config_readonly stay in the record and carry over to the next file.
int tvox_close(TvoxPlayer* player) {
  if (!player) return push_error("tvox_close: invalid object"), -1;
  if (release_engine(player) != 0) return push_error("tvox_close: unknown file type"), -1;
  player->type = TVOX_NONE;
  player->active = 0;
  return 0;
}

// The record is freed even when the answer is -1, as it is for a player with no file open, so the
// pointer is dead either way.
int tvox_quit(TvoxPlayer* player) {
  if (!player) return 0;
  int result = 0;
  if (release_engine(player) != 0) {
    push_error("tvox_quit: unknown file type");
    result = -1;
  }
  free(player);
  return result;
}

// The track is recorded and the player made active only after the engine has accepted the start.
// For YM files the track argument is ignored and 1 is stored.
int tvox_play(TvoxPlayer* player, int track) {
  if (!player) return push_error("tvox_play: invalid object"), -1;
  if (player->type == TVOX_YM) {
    ymMusicStart(ym_of(player));
    player->track = 1;
  } else if (player->type == TVOX_SC68) {
    if (emu->play(sc68_of(player), track) != 0) return push_error("tvox_play: api68_play failed"), -1;
    player->track = track;
  } else {
    return push_error("tvox_play: unknown file type"), -1;
  }
  player->active = 1;
  return 0;
}

int tvox_pause(TvoxPlayer*) { return push_error("tvox_pause: not implemented"), -1; }

int tvox_stop(TvoxPlayer* player) {
  if (!player) return push_error("tvox_stop: invalid object"), -1;
  if (player->type == TVOX_YM) {
    ymMusicHalt(ym_of(player));
  } else if (player->type == TVOX_SC68) {
    // When the engine refuses to stop, the player stays active.
    if (emu->stop(sc68_of(player)) != 0) return push_error("tvox_stop: api68_stop failed"), -1;
  } else {
    return push_error("tvox_stop: unknown file type"), -1;
  }
  player->active = 0;
  return 0;
}

int tvox_process(TvoxPlayer* player, void* buffer, int frames) {
  if (!player) return push_error("tvox_process: invalid object"), -1;
  // A stopped player answers -1 without a message, since this is the ordinary way for callers to
  // learn that a YM tune is over.
  if (!player->active) return -1;
  if (player->type == TVOX_YM) {
    // The call that meets the end still answers 0, as its buffer has been rendered into; the stop
    // it makes turns the next call into -1.
    if (!ymMusicRender(ym_of(player), static_cast<ymsample*>(buffer), frames)) tvox_stop(player);
    return 0;
  }
  if (player->type != TVOX_SC68) return push_error("tvox_process: unknown file type"), -1;

  int status = emu->process(sc68_of(player), buffer, frames);
  // Must come before the bit tests: -1 has every bit set and would pass as a track end, a stop and
  // a track change at once.
  if (status == -1) {
    push_error("tvox_process: api68_process failed");
    fprintf(out(), "tvox_process: %s\n", text_or_empty(emu->last_error(sc68_of(player))));
    tvox_stop(player);
    return -1;
  }
  // Looping comes first, so an ended track is restarted from player->track. The caller still gets
  // the original status bits, not a sign of the restart.
  if ((status & (API68_TRACK_ENDED | API68_PLAY_STOPPED)) && player->loop) {
    tvox_stop(player);
    tvox_play(player, player->track);
  } else if (status & API68_TRACK_CHANGED) {
    Api68MusicInfo info;
    memset(&info, 0, sizeof info);
    // Asks with -1, not player->track, which still holds the number from before the change.
    if (emu->music_info(sc68_of(player), &info, -1, nullptr) == 0) player->track = info.track;
  } else if (status & API68_PLAY_STOPPED) {
    tvox_stop(player);
  }
  return status;
}

// Each stereo word is two int16_t, hence block + 2 * i. With n = 100 and 60 words left in the
// frame, the requests are 60, then 1 to start the next frame, then at most 39. It relies on
// tvox_process having updated p->track before the status is examined.
int tvox_pull_sc68(TvoxPlayer* p, int track, bool* started, int16_t* block, int n, bool* ended) {
  for (int i = 0; i < n;) {
    // The words left of the current frame go in one request; a new frame is
    // started by a request of one word.
    const Api68Engine* engine = static_cast<const Api68Engine*>(p->engine);
    const int want = engine && engine->mix_left > 0 ? std::min(n - i, engine->mix_left) : 1;
    int status = tvox_process(p, block + 2 * i, want);
    // A failure here is the next track refusing to start: this one is over.
    if (status == -1) return *ended = true, i;
    if (status & API68_TRACK_CHANGED) {
      // The start of the requested track itself, before its first word.
      if (!*started && !(status & API68_PLAY_STOPPED) && p->track == track) {
        *started = true;
        // i does not move: the request that announced the track counts for no words, and the next
        // one writes to the same place in block.
        continue;
      }
      // The words of the request that reported the change are left out of the answer, so only
      // those before it belong to the track.
      return *ended = true, i;
    }
    *started = true;
    i += want;
  }
  return n;
}

// The block in which the tune ends is still answered in full; *ended is set by the call after it,
// when tvox_process finds the player inactive. The buffer must hold TVOX_PULL_FRAMES samples.
int tvox_pull_ym(TvoxPlayer* p, int16_t* block, bool* ended) {
  if (tvox_process(p, block, TVOX_PULL_FRAMES) == -1) return *ended = true, 0;
  return TVOX_PULL_FRAMES;
}

int tvox_set_track(TvoxPlayer* player, int track) {
  if (!player) return push_error("tvox_set_track: invalid object"), -1;
  // The number is not checked against the file. It is what tvox_get_info and tvox_get_length ask
  // about, and what a looping emulated track restarts from.
  player->track = track;
  return 0;
}

int tvox_get_tracks(TvoxPlayer* player) {
  if (!player) return push_error("tvox_get_tracks: invalid object"), -1;
  if (player->type == TVOX_YM) return 1;
  if (player->type != TVOX_SC68) return push_error("tvox_get_tracks: unknown file type"), -1;
  int n = emu->tracks(sc68_of(player));
  if (n < 0) return push_error("tvox_get_tracks: api68_tracks failed"), -1;
  return n;
}

int tvox_seek(TvoxPlayer* player, int value) {
  if (!player) return push_error("tvox_seek: invalid object"), -1;
  if (player->type == TVOX_YM) {
    ymMusicSeekMs(ym_of(player), static_cast<ymu32>(value));
    return 0;
  }
  if (player->type != TVOX_SC68) return push_error("tvox_seek: unknown file type"), -1;
  int n = emu->tracks(sc68_of(player));
  if (n < 0) return push_error("tvox_seek: api68_tracks"), -1;
  int t = player->track;
  // With 3 tracks, a step on takes 1 to 2, 2 to 3 and leaves 3 at 3; a step back takes 3 to 2, 2
  // to 1 and leaves 1 at 1. A value of 0 restarts the current track, as does a step at either end.
  if (value > 0) t = t + 1 < n ? t + 1 : n;
  if (value < 0) t = t - 1 > 1 ? t - 1 : 1;
  emu->stop(sc68_of(player));
  player->track = t;
  emu->play(sc68_of(player), t);
  return 0;
}

int tvox_skip(TvoxPlayer* player, int frames, int request) {
  if (!player) return push_error("tvox_skip: invalid object"), -1;
  if (player->type != TVOX_YM) return push_error("tvox_skip: unknown file type"), -1;
  if (!player->active) return -1;
  // Unlike tvox_process, which hides the end of a YM tune behind a 0, this reports it at once with
  // 1.
  if (ymMusicSkip(ym_of(player), frames, request)) return 0;
  tvox_stop(player);
  return 1;
}

int tvox_tell(TvoxPlayer* player) {
  if (!player) return push_error("tvox_tell: invalid object"), -1;
  if (player->type == TVOX_YM) return static_cast<int>(ymMusicPositionMs(ym_of(player)));
  if (player->type != TVOX_SC68) return push_error("tvox_tell: unknown file type"), -1;
  if (!player->active) return 0;
  // A position of -1 asks the engine where it is without moving it.
  int position = emu->seek(sc68_of(player), -1);
  if (position < 0) push_error("tvox_tell: api68_seek");
  return position;
}

int tvox_get_length(TvoxPlayer* player) {
  if (!player) return push_error("tvox_get_length: invalid object"), -1;
  if (player->type == TVOX_YM) {
    YmMusicInfo info;
    memset(&info, 0, sizeof info);
    ymMusicReadInfo(ym_of(player), &info);
    return static_cast<int>(info.lengthMs);
  }
  if (player->type != TVOX_SC68) return push_error("tvox_get_length: unknown file type"), -1;
  Api68MusicInfo info;
  memset(&info, 0, sizeof info);
  // The length is that of player->track, so it follows tvox_set_track even while another track is
  // heard.
  if (emu->music_info(sc68_of(player), &info, player->track, nullptr) != 0)
    return push_error("tvox_get_length: api68_music_info failed"), -1;
  return static_cast<int>(info.time_ms);
}

int tvox_get_info(TvoxPlayer* player, TvoxInfo* info) {
  if (!player) return push_error("tvox_get_info: invalid object"), -1;
  if (player->type == TVOX_YM) {
    YmMusicInfo ym;
    memset(&ym, 0, sizeof ym);
    ymMusicReadInfo(ym_of(player), &ym);
    info->title = ym.title;
    info->author = ym.author;
    info->misc = ym.comment;
    info->player_name = ym.playerName;
    info->hardware = ym.typeName;
    info->tracks = 1;
    info->track = player->track;
    info->length_ms = static_cast<int>(ym.lengthMs);
    // The loop flag comes from the player, not the engine, in both branches.
    info->loop = player->loop;
    return 0;
  }
  if (player->type != TVOX_SC68) return push_error("tvox_get_info: unknown file type"), -1;
  Api68MusicInfo mi;
  memset(&mi, 0, sizeof mi);
  if (emu->music_info(sc68_of(player), &mi, player->track, nullptr) != 0)
    return push_error("tvox_get_info: api68_music_info failed"), -1;
  info->title = mi.title;
  info->author = mi.author;
  info->composer = mi.composer;
  info->misc = " ";
  info->player_name = mi.replay;
  info->hardware = mi.hwname;
  info->tracks = mi.tracks;
  info->track = mi.track;
  info->length_ms = static_cast<int>(mi.time_ms);
  info->loop = player->loop;
  return 0;
}

// The two engines loop differently: the YM engine is told and repeats by itself, while for
// emulated files the stored flag makes tvox_process stop and start the track again.
int tvox_set_loop(TvoxPlayer* player, int flag) {
  if (!player) return -1;
  if (flag < 0) return player->loop;
  player->loop = flag;
  if (player->type == TVOX_YM) ymMusicSetLooping(ym_of(player), flag);
  return 0;
}

int tvox_set_mute(TvoxPlayer* player, int voices) {
  if (!player) return -1;
  if (voices < 0) return player->muted;
  // Bits outside the four voices are dropped: 18 becomes 2. The set replaces the former one, so 0
  // makes every voice heard again.
  player->muted = voices & TVOX_VOICES;
  apply_mute(player);
  return 0;
}
