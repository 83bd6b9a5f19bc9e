// The emulation engine's YM-2149: register writes queued with their CPU cycle,
// replayed once per frame at the chip's step rate (one step per 32 CPU cycles).
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

// Bus plug-in "YM-2149" on page 0x88: select port 0xFF8800, data port 0xFF8802.
extern IoPlugin ym_io;

// Output level of every combination of the three 4-bit voice levels,
// indexed by (voice 0 << 8) | (voice 1 << 4) | voice 2; rescaled by ym_init.
extern uint16_t ymLevelTable[4096];

// Steps the step buffers hold (10001 steps of 32 cycles, 320032 cycles), and the
// most samples one mix leaves in the output buffer.
constexpr int YM_MAX_STEPS = 10001;

// Fills a table with the unscaled level model (0 at index 0, 65535 at 4095).
void ym_build_level_table(uint16_t* table);

// Rescales ymLevelTable (once), resets the chip and settles the output rate.
int ym_init();
// Power-on registers (mixer 0x3F, shape 10), empty queues.
int ym_reset();
// 0 queries; any other rate is limited to 6000-50000. Returns the rate in effect.
int ym_sampling_rate(int rate);
// Queues a write to register 0-13 at a CPU cycle of the current frame.
void ym_write_register(int reg, int value, uint32_t cycle);
// The latest value written to a register, queued writes included; 0 above 13.
int ym_read_register(int reg);
// Renders the given CPU cycles of queued writes, in pieces of the step buffers when
// longer; returns the samples left in the output buffer (at most YM_MAX_STEPS).
// The output instants run on from mix to mix (as do the cycles short of a step),
// so mixes of any length make, on average, exactly cycles x rate / 8000000
// samples: 160000 cycles give 882 at 44100 Hz, 40000 cycles 220 and 221 in turn.
// A sample is the sound up to 28 steps (112 us) before its instant, the
// decimation filter's delay.
int ym_mix(uint32_t cycles);
// The samples of the last mix, valid until the next mix: the chip's unipolar
// output, 0 for silence up to 53247 with all three voices at full level, low-pass
// filtered for the output rate; its ringing takes a sample beyond either end by
// about 10% of an edge, 17.6% of the range at worst (-9400 to 62700). The DC is
// the caller's.
int32_t* ym_output_buffer();
// The decimation filter's step response at the rate in effect, offset steps after
// a change of level (0 up to the change, 1 from its end, 56 steps on at 44100 Hz).
// Sample n of a stream from reset is at instant key(n) / YM_FILTER_PHASES steps,
// key(n) = n x 8000000 / rate rounded down; a change of d at step e adds
// d x G(k(e) / YM_FILTER_PHASES + (n - n0) x 250000 / rate) to sample n >= n0,
// n0 being the first sample after the change and k(e) = key(n0) - e x
// YM_FILTER_PHASES. For tests and measurement; the mix reads tables made from it.
constexpr int YM_FILTER_PHASES = 32;
double ym_filter_step(double offset);
// The decimation tables of 44100 Hz are made when compiled, those of other rates
// when asked for, by the same code. For tests: the entries (and settings) of the
// compiled tables that differ from those the library's math makes now, 0 when
// none do.
int ym_filter_tables_differences();
// Bits 0-2: voices 0-2 audible.
void ym_set_voices(int bits);
int ym_get_voices();
