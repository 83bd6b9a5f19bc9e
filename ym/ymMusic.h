// YmMusic: the YM engine object. It loads a YM-family tune (register dumps YM2,
// YM3, YM3b, YM5, YM6; the "MIX1" digi-mix; the "YMT1"/"YMT2" sample tracker),
// optionally LH5-packed inside an LHA level-0 header, and plays it through its
// YmSynth as mono signed 16-bit samples.
#pragma once

#include "ym/ymSynth.h"
#include "ym/ymTypes.h"

// What a loaded tune is; the player treats 64-65 as digi-mix, 32-33 as tracker
// and everything else as a register dump.
enum YmTuneKind : yms32 {
  kindYm2 = 0,
  kindYm3 = 1,
  kindYm5 = 3,
  kindYm6 = 4,
  kindTracker = 32,
  kindDigiMix = 64,
};

// Bits of YmMusic::attributes.
enum : ymu32 {
  attrInterleaved = 1,     // frame data stored register by register
  attrSignedSamples = 2,   // digi-mix samples are signed 8-bit
  attrDrumsPacked4 = 4,    // YM5/YM6 drums hold 4-bit levels
  attrSeekable = 8,        // position and seek work on this tune
};

// One YM5/YM6 digi-drum or one tracker instrument.
struct YmDrum {
  ymu32 size;          // bytes of data
  ymu8* data;          // owned; null when size is 0
  ymu32 repeatLength;  // trackers: bytes replayed from the end when looping
};

// One digi-mix block: a stretch of the mix samples replayed at a frequency.
struct MixBlock {
  ymu32 sampleStart;   // byte offset into mixSamples
  ymu32 sampleLength;  // bytes
  ymu16 repeatCount;   // plays of the block (0 plays once)
  ymu16 frequency;     // Hz
};

// One voice of the sample tracker.
struct TrackerVoice {
  const ymu8* sampleData;  // into the tune's sample, not owned
  ymu32 sampleSize;        // bytes
  ymu32 position;          // 16.16 fixed point: byte index = position >> 16
  ymu32 repeatLength;      // bytes
  yms32 volume;            // 0..63
  yms32 frequency;         // 0..65535
  yms32 looping;
  yms32 running;
};

// Tune information; the texts belong to the YmMusic and last until its next
// load or its deletion.
struct YmMusicInfo {
  const char* title;
  const char* author;
  const char* comment;
  const char* typeName;
  const char* playerName;
  yms32 lengthSeconds;
  yms32 lengthMs;
};

// A built-in YM2 drum: unsigned 8-bit levels (0 is silence).
struct Ym2DrumSample {
  ymu32 size;
  const ymu8* data;
};

// Number of built-in YM2 drum samples.
constexpr int ym2DrumCount = 40;
// Built-in YM2 drum number (0..39), synthesised on its first use; safe to
// call from several threads.
const Ym2DrumSample& ym2DrumSample(int number);
// The 40 built-in YM2 drums, all synthesised.
const Ym2DrumSample* ym2DrumSamples();

// Most voices the tracker plays; a tune with more plays its first eight.
constexpr int ymTrackerMaxVoices = 8;

struct YmMusic {
  // Tune, as loaded.
  YmTuneKind kind;
  yms32 frameCount;
  yms32 loopFrame;
  yms32 frameRate;        // Hz
  yms32 streamsPerFrame;  // bytes per register-dump frame (14 or 16)
  ymu32 attributes;
  ymu8* fileBuffer;       // owned image, later the de-interleaved frames
  yms32 fileSize;
  const ymu8* frameData;  // into fileBuffer
  yms32 drumCount;
  YmDrum* drums;          // owned, drumCount records
  char* title;
  char* author;
  char* comment;
  char* typeName;
  char* playerName;
  yms8* mixSamples;       // owned, signed 8-bit
  ymu32 mixSampleSize;    // bytes of mixSamples
  yms32 mixBlockCount;
  MixBlock* mixBlocks;    // owned, mixBlockCount records
  yms32 voiceCount;
  yms32 frequencyShift;   // "YMT2": pitch multiplied by 2^frequencyShift
  const char* errorText;
  yms32 loaded;

  // Player state.
  yms32 endReached;
  yms32 currentFrame;
  yms32 loopMode;
  yms32 paused;
  yms32 samplesInFrame;
  yms32 sampleRate;       // Hz
  yms32 repeatsLeft;
  yms32 currentBlock;     // -1: none
  const yms8* blockSamples;
  ymu32 blockLength;      // samples x 4096
  ymu32 blockStep;        // 20.12 fixed point
  ymu32 blockPosition;    // 20.12 fixed point
  TrackerVoice voices[ymTrackerMaxVoices];
  yms32 samplesLeftInFrame;
  yms16 trackerVolumes[64][256];

  YmSynth synth;
};

// Creates an engine with no tune, rendering at sampleRate Hz (44100 if <= 0).
// Null when out of memory.
YmMusic* ymMusicNew(int sampleRate);
// Halts, unloads and frees; null does nothing.
void ymMusicDelete(YmMusic* music);
// Loads the file at path. 1 on success (the tune plays from frame 0), 0 with
// the error text set.
int ymMusicLoad(YmMusic* music, const char* path);
// The same on a copy of size bytes at data.
int ymMusicLoadBuffer(YmMusic* music, const void* data, ymu32 size);
// Fills count samples; 0 once the tune has ended (silence), else 1.
int ymMusicRender(YmMusic* music, ymsample* samples, int count);
// Moves on by count samples, leaving the tune exactly where ymMusicRender
// requests of request samples each (the last one shorter; 0 or more than
// count: one request) would. A register dump's frames change at the start of
// the request that completes them, so a skip that must match a render makes
// the same requests. Register dumps replay their frames into the synthesiser
// but make only the last few samples; digi-mix and tracker tunes make them all.
// 0 when the tune has ended by then, else 1; nothing moves while paused.
int ymMusicSkip(YmMusic* music, int count, int request);
// Non-zero: restart at the end instead of ending.
void ymMusicSetLooping(YmMusic* music, int flag);
// Hears the YM-2149 voices of bits 0-2 (A, B, C) and mutes the others, from the
// next rendered sample on; all are heard after ymMusicNew and loads keep the
// setting. Register dumps only: digi-mix and tracker tunes play no YM voice.
void ymMusicSetVoices(YmMusic* music, int voices);
int ymMusicGetVoices(const YmMusic* music);
// The text of the last failure, "" after a successful load.
const char* ymMusicErrorText(const YmMusic* music);
// The synthesiser's register 0..13, -1 for other numbers.
int ymMusicReadRegister(const YmMusic* music, int reg);
// Fills info (null does nothing).
void ymMusicReadInfo(const YmMusic* music, YmMusicInfo* info);
// Resumes rendering.
void ymMusicStart(YmMusic* music);
// Pauses rendering (silence).
void ymMusicHold(YmMusic* music);
// Pauses and rewinds to frame 0 and the first digi-mix block.
void ymMusicHalt(YmMusic* music);
// 1 when the tune can report a position and seek.
int ymMusicCanSeek(const YmMusic* music);
// Position of the next frame in ms (0 when the tune cannot seek).
ymu32 ymMusicPositionMs(const YmMusic* music);
// Moves to ms (frame 0 when at or beyond the length); seekable tunes only.
void ymMusicSeekMs(YmMusic* music, ymu32 ms);
