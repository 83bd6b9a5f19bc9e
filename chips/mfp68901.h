// MC68901 multi-function peripheral: the register file, the four timers in
// delay and event-count mode and the GPIP 7 input, with the interrupts they
// request from the 68000.
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

// Bus plug-in "MFP-68901" on page 0xFA; registers at the odd addresses 0xFFFA01 + 2r.
extern IoPlugin mfp_io;

// One timer. Times are in ticks of 1/192 CPU cycle; one MFP clock is 625 ticks.
struct MfpTimer {
  int32_t vector_offset;  // 4 x channel number in the MFP vector
  uint8_t level;          // 68000 interrupt level
  uint8_t enable_mask;    // the timer's bit in its enable and mask registers
  uint8_t bank;           // 0: IERA/IMRA, 1: IERB/IMRB
  int32_t stamp;          // tick time counter and remainder are up to date at
  int32_t next_time;      // tick time of the next timeout
  int32_t remainder;      // ticks toward the next count, below prescale
  int32_t prescale;       // ticks per count; 0 when stopped
  int32_t period;         // ticks per timeout; 0 when stopped
  int32_t counter;        // current count, 1 to reload
  int32_t reload;         // data register, 1 to 256
  int32_t mode;           // 0 stopped, 1-7 delay-mode prescaler, 8 event count
  uint64_t events;        // event count: input events counted into counter so far
};

// Timer mode of a control value's low four bits 8: count events on the timer's input.
constexpr int32_t MFP_EVENT_COUNT = 8;

// An input line, in CPU cycles counted since reset (the bus's cycle 0 of the
// first frame after reset is 0): its events (on the STE, the DMA sound's frame
// ends) and its level, active while another event is still to come, idle once
// event_time of the next one is UINT64_MAX (the sound stopped).
struct MfpInputLine {
  uint64_t (*events_before)(uint64_t cycle);  // events at cycles before cycle
  uint64_t (*event_time)(uint64_t n);         // cycle of event n (1 the first), UINT64_MAX: never
};

// Register numbers (address 0xFFFA01 + 2r).
enum MfpRegister {
  MFP_GPIP = 0, MFP_AER, MFP_DDR, MFP_IERA, MFP_IERB, MFP_IPRA, MFP_IPRB, MFP_ISRA, MFP_ISRB,
  MFP_IMRA, MFP_IMRB, MFP_VR, MFP_TACR, MFP_TBCR, MFP_TCDCR, MFP_TADR, MFP_TBDR, MFP_TCDR, MFP_TDDR,
};

// Power-on state: registers 0 but GPIP 0x80 and VR 0x40, every timer stopped at 256.
int mfp_init();
// Timers by index: 0 A, 1 B, 2 C, 3 D.
const MfpTimer* mfp_timer(int index);
// Wires a line to timer A's input TAI and to GPIP 7, as the STE wires its DMA
// sound's "sound active" signal: timer A counts its events, GPIP 7 reads it
// inverted (high while idle) and interrupts on channel 15 (vector VR + 15) at the
// edge that AER bit 7 selects. Null leaves both unconnected: no event counts, and
// GPIP reads as written. Kept across resets.
void mfp_connect_timer_a(const MfpInputLine* line);
// Brings a running timer's count up to the tick time now.
void mfp_update_counter(MfpTimer* timer, int32_t now);
// A data register read: the timer's count, 256 reading as 0.
int mfp_read_data(MfpTimer* timer, uint32_t cycle);
// A data register write: the reload value, which a running timer uses from its next timeout.
void mfp_write_data(MfpTimer* timer, int value, uint32_t cycle);
// A write to TACR, TBCR or TCDCR (register 12-14): starts, stops or re-prescales its timers.
void mfp_write_control(int reg, int value, uint32_t cycle);
