// The ST/STE video registers on page 0xFF82: screen base, the video address
// counter, sync mode, the palette, resolution and the STE's line offset and
// horizontal scroll. Nothing is displayed; replay code reads and writes them.
//
//   0xFF8201/03/0D base (high, mid, STE low)   0xFF8205/07/09 address counter
//   0xFF820A sync   0xFF820F line offset       0xFF8240-5E palette (16 words)
//   0xFF8260 resolution                        0xFF8264/65 horizontal scroll
#pragma once

#include <array>
#include <cstdint>

#include "cpu68/cpu68.h"

// 8 MHz cycles of one video frame: 313 lines of 512 at 50 Hz, 263 of 508 at 60 Hz.
constexpr uint32_t VIDEO_FRAME_CYCLES_50HZ = 313 * 512;
constexpr uint32_t VIDEO_FRAME_CYCLES_60HZ = 263 * 508;
// Bytes of one low- or medium-resolution screen: 200 lines of 160.
constexpr uint32_t VIDEO_SCREEN_BYTES = 32000;
// Where TOS puts the screen on a 4 MB machine: the last 32 KB of RAM.
constexpr uint32_t VIDEO_BASE_AT_RESET = 0x3F8000;

// The video registers, with their bus plug-in "Shifter" on page 0x82 (0xFF8200-0xFF82FF).
struct Shifter {
  IoPlugin io;                         // io.owner is the record
  std::array<uint8_t, 256> registers;  // by offset; only the bits each register keeps
  uint64_t clock;                      // cycles since reset at the bus's cycle 0
  uint64_t counterReads;               // reads of the counter since reset
};

// Sets video->io (unattached) and resets: the record is usable after it.
int video_init(Shifter* video);
// The screen at VIDEO_BASE_AT_RESET, 50 Hz sync (0xFE), low resolution, palette
// and STE registers 0, the counter at the top of the frame; io is left as it is.
int video_reset(Shifter* video);
