// The unified player layer: one TvoxPlayer hides whether the YM engine or the
// emulation engine plays the open file.
//
//   front end -> tvox_* -> ymMusic* (".ym")
//                       -> api68_*  (".sc68", ".snd", ".sndh")
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/api68.h"

// File types held in TvoxPlayer::type.
constexpr int TVOX_NONE = 0;
constexpr int TVOX_YM = 1;
constexpr int TVOX_SC68 = 2;
constexpr int TVOX_UNKNOWN = 4;

// Voices the player can mute: the YM-2149's A, B and C (in both engines) and D, the
// STE's DMA sound or the Amiga's Paula channels (emulated files only).
constexpr int TVOX_VOICE_A = 1;
constexpr int TVOX_VOICE_B = 2;
constexpr int TVOX_VOICE_C = 4;
constexpr int TVOX_VOICE_D = 8;
constexpr int TVOX_VOICES = 15;

// The front end's one player.
struct TvoxPlayer {
  int type;      // TVOX_NONE, TVOX_YM, TVOX_SC68 or TVOX_UNKNOWN
  int loop;      // restart the current track at its end
  int track;     // current track, 1-based
  int active;    // 1 from a successful start until a stop
  int channels;  // 1 for YM files, 2 otherwise
  void* engine;  // the YmMusic or the Api68Engine of the open file
  int muted;     // TVOX_VOICE_ bits of the muted voices; every file opened gets them
  int rate;      // output rate in Hz of the files opened from now on; 0: 44100 for YM
                 // files, the configuration's rate for emulated ones
  int config_readonly;  // nonzero: emulated files read the configuration, never save it
};

// Frames a YM tune is asked for at a time by tvox_pull_ym.
constexpr int TVOX_PULL_FRAMES = 4096;
// Length of a track that lists none, in seconds, for the renderer and the library.
constexpr int TVOX_DEFAULT_SECONDS = 180;
// Longest render, in seconds: 20000 s of stereo keep a WAV's 32-bit data size below 4 GB.
constexpr int TVOX_MAX_SECONDS = 20000;

// Track information for the views; texts are borrowed from the engine until the file closes.
struct TvoxInfo {
  const char* title;
  const char* author;
  const char* composer;
  const char* misc;
  const char* player_name;
  const char* hardware;
  int tracks;
  int track;
  int length_ms;
  int loop;
};

// Every operation but tvox_init answers 0 (or a value) on success and -1 after
// printing its failure through push_error.

// A zero-filled player, or null.
TvoxPlayer* tvox_init();
// Opens path with the engine its extension names; nothing plays until tvox_play.
int tvox_open(TvoxPlayer* player, const char* path);
// The same for a file already in memory (size bytes at data, copied by the engine);
// name stands for its path (extension and messages).
int tvox_open_memory(TvoxPlayer* player, const char* name, const void* data, size_t size);
// Closes the open file; type becomes TVOX_NONE.
int tvox_close(TvoxPlayer* player);
// Closes the open file and frees the record; the caller drops its pointer.
int tvox_quit(TvoxPlayer* player);
// Starts a track (YM files have one); the player becomes active.
int tvox_play(TvoxPlayer* player, int track);
// Always fails: pausing is done on the audio device.
int tvox_pause(TvoxPlayer* player);
// Stops playing; the player becomes inactive.
int tvox_stop(TvoxPlayer* player);
// Renders frames sample frames (mono samples for YM, stereo pairs otherwise) into
// buffer; the engine's status bits, 0 for YM, or -1.
int tvox_process(TvoxPlayer* player, void* buffer, int frames);
// Renders up to n stereo words of the started SC68 or SNDH track `track`. A
// request never crosses the end of an emulated frame, so that a track change
// is seen where it happens. Answers the words rendered; sets *ended when the
// track has given way to another or to a stop. *started goes true with the
// track's first word (false before the first call).
int tvox_pull_sc68(TvoxPlayer* player, int track, bool* started, int16_t* block, int n, bool* ended);
// Renders the TVOX_PULL_FRAMES mono samples of the next block of a YM tune;
// answers them, or 0 and sets *ended once the tune has stopped. Asked for in
// whole blocks, a tune's samples are those of any longer render.
int tvox_pull_ym(TvoxPlayer* player, int16_t* block, bool* ended);
// Stores the track number only; what plays does not change.
int tvox_set_track(TvoxPlayer* player, int track);
// Number of tracks of the open file.
int tvox_get_tracks(TvoxPlayer* player);
// YM: seeks to value ms. SC68/SNDH: steps one track on (value > 0) or back (< 0), no wrap.
int tvox_seek(TvoxPlayer* player, int value);
// YM: moves the tune on by frames samples, to exactly where tvox_process
// requests of request frames each (0: one request) would leave it, without
// making them; 1 when the tune ended within them (the player then stops), else
// 0. SC68/SNDH tracks cannot skip: their caller renders them unheard.
int tvox_skip(TvoxPlayer* player, int frames, int request);
// Position in ms (from the start of the disk for SC68/SNDH; 0 while stopped).
int tvox_tell(TvoxPlayer* player);
// Length of the current track in ms.
int tvox_get_length(TvoxPlayer* player);
// Fills info for the current track.
int tvox_get_info(TvoxPlayer* player, TvoxInfo* info);
// Sets the loop flag; a negative flag queries it.
int tvox_set_loop(TvoxPlayer* player, int flag);
// Mutes the voices of the TVOX_VOICE_ bits given and hears the others, in the open
// file and every file opened later; 0. A negative value queries: the muted bits.
int tvox_set_mute(TvoxPlayer* player, int voices);

// The engine's own error text for the last failed tvox_open ("" when it gave none).
const char* tvox_engine_error();
// Takes the most recent message off the error stack of the player's emulation
// engine, then (player null, no engine open, or its stack empty) off this
// thread's own stack, where a closed engine leaves what it did not report; null
// when both are empty.
const char* tvox_emulator_message(TvoxPlayer* player);
// Takes the most recent message off the 68000's stack of the player's emulation
// engine, or null.
const char* tvox_cpu_message(TvoxPlayer* player);

// Stream that receives the layer's progress and error lines (standard output by default).
void tvox_set_output(FILE* stream);
// Stream that receives the emulator's message when a file fails to open
// (standard error by default).
void tvox_set_error_output(FILE* stream);
// On: opening a file also prints its trace lines, "--foo--" for an SNDH name and
// "filename: PATH" for SC68 and SNDH files. Off by default.
void tvox_set_verbose(int on);

// Prints a failure line and records it on the eight-slot error stack; 0, or -1 on overflow.
int push_error(const char* message);
// Read-back of the error stack, for diagnostics.
int error_stack_count();
const char* error_stack_at(int slot);
void error_stack_clear();

// Operations of the emulation engine that the layer uses; replaceable to run the
// layer against a scripted engine.
struct TvoxEmulator {
  Api68Engine* (*init)(Api68Init* init);
  void (*shutdown)(Api68Engine* engine);
  int (*verify_file)(const char* path);
  int (*load_file)(Api68Engine* engine, const char* path);
  void (*close)(Api68Engine* engine);
  int (*play)(Api68Engine* engine, int track);
  int (*stop)(Api68Engine* engine);
  int (*process)(Api68Engine* engine, void* buffer, int count);
  int (*tracks)(Api68Engine* engine);
  int (*seek)(Api68Engine* engine, int ms);
  int (*music_info)(Api68Engine* engine, Api68MusicInfo* info, int track, const SC68disk* disk);
  const char* (*last_error)(Api68Engine* engine);  // null: the thread's own messages
  int (*verify_memory)(const void* buffer, int size);
  int (*load_memory)(Api68Engine* engine, const void* buffer, int size);
  int (*set_voices)(Api68Engine* engine, int voices);  // may be null: nothing to mute
};

// Installs an emulator (null: the real engine); returns the previous one.
const TvoxEmulator* tvox_set_emulator(const TvoxEmulator* emulator);
