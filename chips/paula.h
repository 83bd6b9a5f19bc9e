// Amiga Paula: the custom-chip audio registers and four 8-bit DMA channels
// played out of the 68000 RAM into 16-bit stereo frames.
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

// One channel's read position and the end of its block, byte addresses x 8192.
struct PaulaVoice {
  uint32_t position;
  uint32_t block_end;
};

// Sample scale by volume 0-64; 65536 is full scale.
extern const uint32_t paula_volume_table[65];

// One Paula, with its bus plug-in "AMIGA Paula" on page 0xF0 (0xDFF000-0xDFF0DF).
struct Paula {
  IoPlugin io{};  // io.owner is the record
  uint8_t registers[256]{};
  uint32_t dmacon = 0, intena = 0, intreq = 0, adkcon = 0;
  PaulaVoice voices[4]{};
  int32_t sampleRate = 0;
  uint32_t stepFactor = 0;
  // Bits 0-3: channels 0-3 heard. A muted channel plays on at volume 0.
  uint32_t heardChannels = 0xF;

  // The workings (chips/paula.cpp), through the functions below.
  int reset();
  int sampling_rate(int rate);
  void mix(uint32_t* frames, const uint8_t* memory, int count);
  uint32_t reg16(uint32_t offset);
  void store16(uint32_t offset, uint32_t value);
  uint32_t running_channels();
  bool channel_block(int c, uint32_t* start, uint32_t* end);
  void start_channel(int c);
  void write_control(uint32_t offset, uint32_t value);
  uint32_t io_read_byte(uint32_t address, uint32_t cycle);
  uint32_t io_read_word(uint32_t address, uint32_t cycle);
  uint32_t io_read_long(uint32_t address, uint32_t cycle);
  void io_write_byte(uint32_t address, uint32_t value, uint32_t cycle);
  void io_write_word(uint32_t address, uint32_t value, uint32_t cycle);
  void io_write_long(uint32_t address, uint32_t value, uint32_t cycle);
  void mix_channel(int c, uint32_t* frames, const uint8_t* memory, int count);
};

// Sets paula->io (unattached), as paula_reset, and the output rate defaults to
// 44100 Hz. A record starts with every channel heard.
int paula_init(Paula* paula);
// Registers 0, DMACON DMAEN alone, INTENA INTEN alone, every channel at 0.
int paula_reset(Paula* paula);
// 0 (or a negative rate) queries; any other rate is stored. Returns the rate in effect.
int paula_sampling_rate(Paula* paula, int rate);
// Renders count frames, channels 0 and 2 in the low (left) half and 1 and 3 in
// the high (right) half; memory is the 68000's 512 KB RAM block.
void paula_mix(Paula* paula, uint32_t* frames, const uint8_t* memory, int count);
// Bits 0-3: channels 0-3 heard; a muted channel plays on at volume 0, its position
// and sample fetches as they would be. All heard from the start; resets leave it.
void paula_set_voices(Paula* paula, int bits);
int paula_get_voices(const Paula* paula);
// A channel's playing state, 0-3.
const PaulaVoice* paula_voice(const Paula* paula, int channel);
