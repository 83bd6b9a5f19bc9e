// YmSynth: the YM engine's model of the Yamaha YM-2149 sound generator (three
// square-wave voices, noise, envelope, mixer), with the timer-driven effects of
// YM5/YM6 tunes (digi-drums, SID voices, sync buzzer), a DC adjuster and a small
// low-pass filter. Integer-only: every generator is a 32-bit phase accumulator
// advanced once per output sample.
#pragma once

#include "ym/ymTypes.h"

// The 16 output levels of a 4-bit volume; divided by 3 at the first YmSynth
// creation so that three voices at full level sum to at most 32766.
extern yms32 ymVolumeTable[16];
// The same 16 levels, never divided (the loader expands 4-bit drums with it).
extern const ymu16 ymVolumeTable16[16];

// Removes the DC offset: a running mean over the last 512 samples.
struct DcAdjuster {
  yms32 ring[512];
  yms32 index;  // 0..511, next slot of ring to replace
  yms32 sum;    // sum of ring
};

// A digitised drum replayed as the volume of one voice.
struct YmSynthDrum {
  yms32 active;
  ymu32 size;         // bytes of data
  const ymu8* data;   // levels 0..255, not owned
  ymu32 position;     // 17.15 fixed point: byte index = position >> 15
  ymu32 step;
};

// A SID voice: the volume register toggled between volume and 0 by a timer.
struct YmSynthSid {
  yms32 active;
  ymu32 position;  // sign bit = volume on
  yms32 step;
  yms32 volume;    // 0..15
};

// A sync buzzer: the envelope restarted at a timer rate.
struct YmSynthSyncBuzzer {
  yms32 active;
  yms32 step;
  ymu32 position;
};

struct YmSynth {
  DcAdjuster dc;
  yms32 sampleRate;  // Hz
  ymu32 clock;       // Hz, 2000000 on the Atari ST
  ymu8 registers[14];
  ymu32 toneStep[3];
  ymu32 tonePosition[3];  // bit 31 is the square wave
  yms32 fixedVolume[3];
  yms32 envelopeVolume;
  yms32 toneMask[3];   // 0xFFFF when the mixer disables the voice's tone
  yms32 noiseMask[3];  // 0xFFFF when the mixer disables the voice's noise
  // Per voice, which level it plays: 0 = fixedVolume, all ones = envelopeVolume
  // (a select mask rather than a pointer, so the object copies safely).
  yms32 volumeSource[3];
  ymu32 noiseStep;
  ymu32 noisePosition;  // the noise steps when this reaches 0x10000
  ymu32 noiseLfsr;      // 17-bit shift register
  yms32 noiseOutput;    // 0 or 0xFFFF
  ymu32 envelopeStep;
  ymu32 envelopePosition;  // bits 31..27 select one of 32 levels
  yms32 envelopePhase;     // 0: first two segments, 1: the repeating two
  yms32 envelopeShape;     // 0..15
  ymu8 envelopeLevels[16][64];  // per shape, four segments of 16 levels
  YmSynthDrum drum[3];
  YmSynthSid sid[3];
  YmSynthSyncBuzzer syncBuzzer;
  yms32 filterX1;  // the previous two DC-adjusted samples
  yms32 filterX2;
  // The steps of the periods written since the clock or the rate last changed
  // (a frame writes the same few periods again and again): a 64-bit division
  // is slow on a CPU without one. Keys are 1 << 31 | scale << 16 | period; the
  // cache holds for stepCacheClock and stepCacheRate.
  ymu32 stepCacheClock;
  yms32 stepCacheRate;
  ymu32 stepCacheKey[128];
  ymu32 stepCacheValue[128];
  // Bits 0-2: voices 0-2 heard. A muted voice plays on unheard: its square wave,
  // drum and SID timer move as they would.
  yms32 heardVoices;

  // Creates a chip clocked at clockNumerator / clockDivisor Hz, rendering at
  // sampleRate Hz.
  YmSynth(ymu32 clockNumerator = 2000000, ymu32 clockDivisor = 1, yms32 sampleRate = 44100);
  // (Re)creates in place: clears everything, builds the tables, then reset().
  void create(ymu32 clockNumerator, ymu32 clockDivisor, yms32 sampleRate);
  // Stores a new chip clock; steps follow at the next register writes.
  void setClock(ymu32 newClock);
  // Power-on state: registers 0, mixer 0xFF, effects stopped, filters cleared.
  void reset();
  // Writes register 0..13 (masked to its width); other numbers are ignored.
  void writeRegister(int reg, int value);
  // The stored value of register 0..13, -1 for any other number.
  int readRegister(int reg) const;
  // Writes count mono signed 16-bit samples.
  void render(ymsample* samples, yms32 count);
  // Moves every generator on by count samples exactly as render would, without
  // making them. The DC adjuster's ring and the filter keep what they held: the
  // output is the same as render's again after historySamples rendered samples.
  void advance(yms32 count);
  // The DC adjuster's 512 samples, and one more for the filter's older input.
  static constexpr int historySamples = 513;

  // Plays size bytes of levels on voice 0..2 at frequency Hz (data not owned).
  void startDrum(int voice, const ymu8* data, ymu32 size, yms32 frequency);
  void stopDrum(int voice);
  // Toggles the volume of voice 0..2 between volume (0..15) and 0 at frequency Hz.
  void startSid(int voice, yms32 frequency, int volume);
  void stopSid(int voice);
  // Restarts the envelope frequency times a second.
  void startSyncBuzzer(yms32 frequency);
  void stopSyncBuzzer();

  // Hears the voices of bits 0-2 (voice 0-2) and mutes the others; all are heard
  // after create(), and reset() leaves the setting as it is.
  void setVoices(int bits);
  int voices() const;
};
