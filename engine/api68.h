// The emulation engine: plays SC68 disks and SNDH files by running their 68000
// replay code on the emulated CPU with the ST, STE and Amiga sound chips attached.
//
//   api68_init -> api68_load_file -> api68_play -> api68_process ... -> api68_close -> api68_shutdown
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "cpu68/cpu68.h"

struct SC68disk;
struct SC68track;
struct ByteStream;

// One stereo sample frame: left signed 16-bit sample in the low half, right in the high half.
typedef uint32_t StereoWord;

typedef void* (*Api68AllocFn)(size_t size);
typedef void (*Api68FreeFn)(void* block);
typedef void (*Api68DebugFn)(void* cookie, const char* format, va_list args);

// Start-up record filled by the caller of api68_init.
struct Api68Init {
  int sampling_rate;        // Hz; 0 takes the configuration's rate; holds the rate in effect on return
  Api68AllocFn alloc;       // required
  Api68FreeFn free;         // required
  const char* user_path;    // user resource directory, or null
  const char* shared_path;  // shared resource directory, or null
  Api68DebugFn debug;       // receives every debug message, or null
  void* debug_cookie;       // passed first to the debug handler
};

// Number of values in the engine's configuration array.
constexpr int API68_CONFIG_COUNT = 7;

// The one engine.
struct Api68Engine {
  RegisterSet68 regs;       // registers for starting the init and play routines
  SC68disk* disk;           // attached disk, owned, or null
  SC68track* music;         // running track inside disk, or null
  int track;                // running track, 1-based; 0 when none
  int pending_track;        // 0 none, -1 stop, N start track N
  int force_track;          // track requested when a disk is attached
  unsigned play_address;    // 68000 address of the running track's replay code
  int config[API68_CONFIG_COUNT];
  unsigned default_time_ms; // length of tracks without a frame count
  int sampling_rate;        // output rate in Hz
  StereoWord* mix_ptr;      // unread part of the current frame's samples
  int mix_left;
  unsigned frame_samples;   // stereo words per frame
  unsigned frame_cycles;    // 68000 cycles per frame
  int amiga_blend;          // Paula left/right blend factor
  unsigned frame;           // frames run since the track started
  unsigned frames;          // frames after which the track ends
};

// Information of one track, or of the whole disk for track 0.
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

// Status bits answered by api68_process.
constexpr int API68_NO_FRAME = 2;
constexpr int API68_TRACK_CHANGED = 4;
constexpr int API68_TRACK_ENDED = 0x10;
constexpr int API68_PLAY_STOPPED = 0x20;

// Life and services.
Api68Engine* api68_init(Api68Init* init);
void api68_shutdown(Api68Engine* engine);
int api68_sampling_rate(Api68Engine* engine, int rate);

// Configuration.
int api68_config_load(Api68Engine* engine);
int api68_config_save(Api68Engine* engine);
int api68_config_id(Api68Engine* engine, const char* key);
int api68_config_get(Api68Engine* engine, int index, int* value);
int api68_config_set(Api68Engine* engine, int index, int value);
void api68_config_check(Api68Engine* engine);

// Resource directories.
const char* api68_set_user_path(Api68Engine* engine, const char* path);
const char* api68_set_shared_path(Api68Engine* engine, const char* path);

// Disks and tracks.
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
int api68_play(Api68Engine* engine, int track);
int api68_stop(Api68Engine* engine);
int api68_tracks(Api68Engine* engine);
int api68_music_info(Api68Engine* engine, Api68MusicInfo* info, int track, const SC68disk* disk);
int api68_seek(Api68Engine* engine, int ms);
int apply_change_track(Api68Engine* engine);

// Frames and mixing.
int api68_process(Api68Engine* engine, void* buffer, int count);
void mix_copy(StereoWord* dst, const StereoWord* src, int count, uint32_t mask);
void mix_swap(StereoWord* dst, const StereoWord* src, int count, uint32_t mask);
void mix_dup_left(StereoWord* dst, const StereoWord* src, int count, uint32_t mask);
void mix_dup_right(StereoWord* dst, const StereoWord* src, int count, uint32_t mask);
void mix_to_float(float* dst, const StereoWord* src, int count, uint32_t mask, float multiplier);
void mix_fill(StereoWord* dst, int count, StereoWord value);
void mix_scale(StereoWord* dst, const StereoWord* src, int count, int left_factor, int right_factor,
               uint32_t input_mask, uint32_t output_mask);
void mix_blend(StereoWord* dst, const StereoWord* src, int count, int factor, uint32_t input_mask,
               uint32_t output_mask);
