// Amiga Paula: the custom-chip audio registers and four 8-bit DMA channels
// played out of the 68000 RAM into 16-bit stereo frames.
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

// Bus plug-in "AMIGA Paula" on page 0xF0 (0xDFF000-0xDFF0DF).
extern IoPlugin paula_io;

// One channel's read position and the end of its block, byte addresses x 8192.
struct PaulaVoice {
  uint32_t position;
  uint32_t block_end;
};

// Sample scale by volume 0-64; 65536 is full scale.
extern const uint32_t paula_volume_table[65];

// As paula_reset, and the output rate defaults to 44100 Hz.
int paula_init();
// Registers 0, DMACON DMAEN alone, INTENA INTEN alone, every channel at 0.
int paula_reset();
// 0 (or a negative rate) queries; any other rate is stored. Returns the rate in effect.
int paula_sampling_rate(int rate);
// Renders count frames, channels 0 and 2 in the low (left) half and 1 and 3 in
// the high (right) half; memory is the 68000's 512 KB RAM block.
void paula_mix(uint32_t* frames, const uint8_t* memory, int count);
// Bits 0-3: channels 0-3 heard; a muted channel plays on at volume 0, its position
// and sample fetches as they would be. All heard from the start; resets leave it.
void paula_set_voices(int bits);
int paula_get_voices();
// A channel's playing state, 0-3.
const PaulaVoice* paula_voice(int channel);
