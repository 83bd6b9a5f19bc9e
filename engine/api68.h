// The emulation engine: SC68 disks and SNDH files played by running their
// 68000 replay code on the emulated CPU with the ST, STE and Amiga sound chips.
//
//   api68_init -> api68_load_file / api68_attach_disk -> api68_play
//              -> api68_process (track changes, frames, mixing) ... -> api68_close
//              -> api68_shutdown (saves the configuration)
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "chips/acia6850.h"
#include "chips/mfp68901.h"
#include "chips/paula.h"
#include "chips/shifter.h"
#include "chips/ste.h"
#include "chips/stglue.h"
#include "chips/ym2149.h"
#include "cpu68/cpu68.h"
#include "engine/api68_services.h"
#include "engine/tos68.h"

struct SC68disk;
struct SC68track;
struct ByteStream;

// One stereo sample frame: signed left sample in the low 16 bits, right in the high 16.
typedef uint32_t StereoWord;

// Status bits answered by api68_process.
constexpr int API68_NO_FRAME = 2;        // every word came from the previous frame
constexpr int API68_TRACK_CHANGED = 4;   // this call started a track
constexpr int API68_TRACK_ENDED = 0x10;  // the running track reached its last frame
constexpr int API68_PLAY_STOPPED = 0x20; // with API68_TRACK_CHANGED: a stop was applied

// Number of values the engine keeps in its configuration array.
constexpr int API68_CONFIG_COUNT = 7;

typedef void* (*Api68AllocFn)(size_t size);
typedef void (*Api68FreeFn)(void* block);
typedef void (*Api68DebugFn)(void* cookie, const char* format, va_list args);

// Start-up record filled by the caller of api68_init.
struct Api68Init {
  int sampling_rate;        // Hz, 0 for the configuration's rate; the rate in effect on return
  Api68AllocFn alloc;       // required
  Api68FreeFn free;         // required
  const char* user_path;    // user resource directory or null; the settled one on return
  const char* shared_path;  // shared resource directory or null; the settled one on return
  Api68DebugFn debug;       // receives every debug message, or null
  void* debug_cookie;       // passed first to the debug handler
  int config_readonly;      // nonzero: api68_shutdown leaves the configuration file as it is
};

// An engine: its own machine (CPU, RAM, chips, operating system) and its own
// error stack, so that several play at once, in one thread or in several.
struct Api68Engine {
  RegisterSet68 regs;              // registers for starting the init and play routines
  SC68disk* disk;                  // attached disk, owned
  SC68track* music;                // running track inside disk, or null
  int track;                       // running track, 1-based; 0 for none
  int pending_track;               // 0 none, -1 stop, N start track N
  int force_track;                 // track requested at attach (configuration "force_track")
  unsigned play_address;           // 68000 address of the running track's replay code
  int config[API68_CONFIG_COUNT];  // configuration values, one per configuration key
  unsigned default_time_ms;        // length of tracks without a frame count
  int config_readonly;             // from Api68Init: the configuration is read, never saved
  int sampling_rate;               // output rate in Hz
  StereoWord* mix_ptr;             // unread part of the current frame
  int mix_left;                    // words left there
  unsigned frame_samples;          // stereo words per frame: rate / frame_rate, whole
  unsigned frame_cycles;           // 68000 cycles per frame: 8000000 / frame_rate, whole
  unsigned frame_rate;             // frames per second (the track's replay rate)
  unsigned cycle_carry;            // the frames' fractions of a cycle so far, in 1/frame_rate cycles
  unsigned sample_carry;           // likewise of a word, for the words made without the YM-2149
  int32_t dc_level;                // the DC high-pass: the level it has followed, 1/16384
  int32_t dc_pole;                 // its coefficient: the level's share of each sample, 1/16384
  int amiga_blend;                 // Paula left/right blend factor, 0..65536
  unsigned frame;                  // frames run since the track started
  unsigned frames;                 // frames after which the track ends
  bool memory_clear;               // the 68000 RAM holds zeros only: nothing ran since it was cleared
  int voices;                      // API68_VOICE_ bits of the voices heard
  Api68Errors errors;              // the messages of the calls on this engine
  // The machine.
  Cpu68 cpu;                       // the 68000, with the RAM block of api68_init
  Ym2149 ym;
  Mfp68901 mfp;
  Ste ste;
  Paula paula;
  Acia acia;
  Shifter video;
  StGlue mmu;
  Tos68 tos;
};

// Voices of api68_set_voices: the YM-2149's A, B and C, and D, the STE's DMA sound
// or the Amiga's four Paula channels.
constexpr int API68_VOICE_A = 1;
constexpr int API68_VOICE_B = 2;
constexpr int API68_VOICE_C = 4;
constexpr int API68_VOICE_D = 8;
constexpr int API68_VOICES_ALL = 15;

// Information on one track (1..count) or on the whole disk (track 0).
struct Api68MusicInfo {
  int track;
  int tracks;
  const char* title;
  const char* author;
  const char* composer;
  const char* replay;
  const char* hwname;
  char time_text[12];  // "NN MM:SS"
  int hwflags;
  unsigned time_ms;
  unsigned start_ms;
  unsigned rate;
  int address;
};

// Engine life. Any number of engines may exist at once; one engine is used by
// one thread at a time.
Api68Engine* api68_init(Api68Init* init);
void api68_shutdown(Api68Engine* engine);
int api68_sampling_rate(Api68Engine* engine, int rate);
// Takes the newest message off the engine's error stack (null: off this thread's
// own, where the work outside any engine leaves its messages), or null.
const char* api68_error(Api68Engine* engine);

// Configuration.
int api68_config_load(Api68Engine* engine);
int api68_config_save(Api68Engine* engine);
int api68_config_id(Api68Engine* engine, const char* name);
int api68_config_get(Api68Engine* engine, int index, int* value);
int api68_config_set(Api68Engine* engine, int index, int value);
void api68_config_check(Api68Engine* engine);

// Resource directories; the answer is the locator's copy of the text.
const char* api68_set_user_path(Api68Engine* engine, const char* path);
const char* api68_set_shared_path(Api68Engine* engine, const char* path);

// Disks.
int api68_verify_file(const char* path);
int api68_verify_stream(ByteStream* stream);
int api68_verify_memory(const void* buffer, int size);
SC68disk* api68_disk_from_file(const char* path);
SC68disk* api68_disk_from_stream(ByteStream* stream);
SC68disk* api68_disk_from_memory(const void* buffer, int size);
int api68_attach_disk(Api68Engine* engine, SC68disk* disk);
int api68_load_file(Api68Engine* engine, const char* path);
int api68_load_stream(Api68Engine* engine, ByteStream* stream);
int api68_load_memory(Api68Engine* engine, const void* buffer, int size);
int api68_change_disk(Api68Engine* engine, SC68disk* disk);
void api68_close(Api68Engine* engine);

// Tracks.
int api68_play(Api68Engine* engine, int track);
int api68_stop(Api68Engine* engine);
int api68_tracks(Api68Engine* engine);
int api68_music_info(Api68Engine* engine, Api68MusicInfo* info, int track, const SC68disk* disk);
int api68_seek(Api68Engine* engine, int time_ms);
int apply_change_track(Api68Engine* engine);

// Frames.
int api68_process(Api68Engine* engine, void* buffer, int count);
// Hears the voices whose API68_VOICE_ bits are set and mutes the others from the
// next frame on; a muted voice plays on unheard (its chip's state, timing and
// interrupts unchanged). Every voice is heard after api68_init. 0, or -1 without
// an engine.
int api68_set_voices(Api68Engine* engine, int voices);
// The API68_VOICE_ bits of the voices heard, or -1 without an engine.
int api68_get_voices(Api68Engine* engine);

// Stereo word mixers; source and destination may be the same array.
void mix_copy(StereoWord* dst, const StereoWord* src, int count, uint32_t mask);
void mix_swap(StereoWord* dst, const StereoWord* src, int count, uint32_t mask);
void mix_dup_left(StereoWord* dst, const StereoWord* src, int count, uint32_t mask);
void mix_dup_right(StereoWord* dst, const StereoWord* src, int count, uint32_t mask);
void mix_to_float(float* dst, const StereoWord* src, int count, uint32_t mask, float multiplier);
void mix_fill(StereoWord* dst, int count, uint32_t value);
void mix_scale(StereoWord* dst, const StereoWord* src, int count, int left, int right,
               uint32_t input_mask, uint32_t output_mask);
void mix_blend(StereoWord* dst, const StereoWord* src, int count, int factor, uint32_t input_mask,
               uint32_t output_mask);
