// Atari STE sound: 8-bit DMA playback and the MicroWire link to the LMC1992
// volume/tone chip, which sits after the mixer of the DMA sound and the YM.
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

// Bus plug-in "STE-MicroWire" on page 0x89.
extern IoPlugin ste_io;

// LMC1992 settings the MicroWire commands leave behind.
struct SteMixerSettings {
  int32_t mixMode;  // last mix command 0-3; 0-2 choose the gain pair, 3 keeps it
  int32_t masterDb;
  int32_t volumeADb;
  int32_t volumeBDb;
  int32_t averageDb;
  int32_t trebleDb;
  int32_t bassDb;
};

// As ste_reset, and the output rate defaults to 44100 Hz.
int ste_init();
// Sound stopped; the LMC1992 at mix 1, master and channel volumes 0 dB, tone flat.
int ste_reset();
// 0 queries; any other rate is stored as given (and the tone shelves made for it).
// Returns the rate in effect.
int ste_sampling_rate(int rate);
// Turns count YM samples into stereo words (left low, right high) with the DMA
// sound mixed in, through the LMC1992's tone and volume; ram is the 68000's RAM
// block. Flat at 0 dB the words keep the mix's low 16 bits; otherwise they saturate.
void ste_mix(int32_t* samples, const uint8_t* ram, int count);
// Whether ste_mix would turn count YM samples into the stereo words of their low 16
// bits and nothing more (the DMA sound stopped, the LMC1992 flat, the YM at unity):
// then all else ste_mix would do is done, and the caller makes the words itself,
// in the same pass that makes the samples.
bool ste_mix_ym_as_is(int count);
// Mutes (false) or unmutes the DMA sound in ste_mix: muted, it plays on unheard,
// its position and frame ends as they would be. Heard from the start; resets
// leave it as it is.
void ste_set_dma_heard(bool heard);
bool ste_dma_heard();
// The LMC1992 settings received so far.
const SteMixerSettings* ste_mixer_settings();

// Answer of ste_dma_end_time for an end that will not come with the registers as they are.
constexpr uint64_t STE_NEVER = UINT64_MAX;
// DMA sound frame ends (the "sound active" line that drives the MFP's timer A
// input and GPIP 7) at cycles before cycle, counted since reset; cycles count from
// reset on.
uint64_t ste_dma_ends_before(uint64_t cycle);
// Cycle of frame end number n since reset (1 the first), or STE_NEVER; an end
// already behind the last register write answers that write's cycle. The end after
// the last one passed is STE_NEVER while the sound is stopped (or a loop without
// length has had its one end): the line idle.
uint64_t ste_dma_end_time(uint64_t n);

