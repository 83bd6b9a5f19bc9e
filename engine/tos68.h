// The emulated machine's operating system: the part of TOS that replays
// written for an ST or STE use. A small ROM (engine/tos68.s, linked at
// TOS68_ROM) enters and leaves the traps and counts the system timer; its host
// calls are answered here:
//
//   GEMDOS (TRAP #1)  Malloc 72, Mfree 73, Mshrink 74, Mxalloc 68 on a heap
//                     above the loaded file; Super 32, Sversion 48; every other
//                     function answers 0
//   BIOS (TRAP #13)   Setexc 5; every other function answers 0
//   XBIOS (TRAP #14)  Supexec 38 (in the ROM), Xbtimer 31, Kbdvbase 34, Iorec 14,
//                     Dosound 32, Jdisint 26, Jenabint 27, Giaccess 28,
//                     Offgibit 29, Ongibit 30, Vsync 37, Mfpint 13, Random 17,
//                     Physbase 2, Logbase 3, Getrez 4, Setcolor 7; every other
//                     function returns with the registers untouched
//   timer C (200 Hz)  _hz_200, and every fourth tick one step of the Dosound
//                     sound script and the etv_timer routine
//
// and the system variables are those of a 4 MB ST with TOS 1.04 or a 4 MB STE
// with TOS 1.62: phystop, _memtop, _v_bas_ad, _sysbase, the frame counters.
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

// The screen that _v_bas_ad shows: the top 32 KB of RAM, where TOS puts it on a
// 4 MB machine. The ROM lives in the 4 KB below it, where no replay of the
// 512 KB and 1 MB machines reaches (low memory above the system variables is
// the replays' own: many put code and buffers there). The free memory that
// _memtop and the heap end at is below the ROM.
constexpr uint32_t TOS68_SCREEN = 0x3F8000;
constexpr uint32_t TOS68_ROM = 0x3F7000;
constexpr uint32_t TOS68_MEMTOP = TOS68_ROM;

// The machine a track runs on.
struct Tos68Machine {
  bool ste;             // an STE with TOS 1.62 and a cookie jar; else an ST with TOS 1.04
  bool mfp;             // the MFP is attached: TOS's 200 Hz system timer runs on its timer C
  uint32_t loaded_end;  // first address above the track's code and data
};

// One block of the heap that Malloc hands out.
struct Tos68Block {
  uint32_t start, size;
};
constexpr int TOS68_MAX_BLOCKS = 256;

// The operating system's state on one machine.
struct Tos68 {
  Cpu68* cpu;  // the machine's CPU, set by tos68_install
  // The heap: allocated blocks in address order between heap_lo and heap_hi.
  Tos68Block blocks[TOS68_MAX_BLOCKS];
  int block_count;
  uint32_t heap_lo, heap_hi;
  // The sound script (Dosound): ticks to wait, the temporary register. The next
  // command's address lives in the ROM, where the system timer sees it.
  uint32_t script_wait;
  uint32_t script_temp;
  uint32_t random_seed;  // XBIOS Random
  uint32_t vbl_cycles;   // cycles run towards the next 50 Hz frame
};

// Installs the ROM, an RTE at address 0 (where every empty vector leads), the
// vectors and the system variables in RAM that the track start has just cleared,
// empties the heap and stops the sound script; the ROM's calls reach tos through
// cpu's host calls. The chips must be attached and reset already: the system timer
// is programmed through the bus.
void tos68_install(Tos68* tos, Cpu68* cpu, const Tos68Machine& machine);

// After every frame of cycles (8 MHz): the VBL counters _frclock and _vbclock.
void tos68_frame(Tos68* tos, uint32_t cycles);

// The heap as Malloc sees it: first address and end.
uint32_t tos68_heap_start(const Tos68* tos);
uint32_t tos68_heap_end(const Tos68* tos);
