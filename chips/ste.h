// Atari STE sound: 8-bit DMA playback and the MicroWire link to the LMC1992
// volume/tone chip, which sits after the mixer of the DMA sound and the YM.
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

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

// DMA and YM gains of an LMC1992 mix setting, in 1/1024 of unity after the >> 10.
struct SteGainPair {
  int32_t dma;
  int32_t ym;
};

// The LMC1992 after the mixer, as its settings make it: tone (bass and treble
// shelves), then master and channel volume, on the left and right channels.
struct SteLmc {
  int32_t gain[2];        // master and channel volume of left and right, 1/2^24
  int32_t bassLift;       // bass shelf gain - 1, 1/65536
  int32_t bassPole;       // its one-pole lowpass coefficient g / (1 + g), 1/2^24
  int32_t trebleLift;     // treble shelf gain - 1, 1/65536
  int32_t treblePole;     // its one-pole lowpass coefficient, 1/2^24
  int32_t bassState[2];   // lowpass integrators of left and right, 1/256 sample
  int32_t trebleState[2];
  bool flat;              // 0 dB everywhere: the mix's words pass as they are
  bool toneFlat;          // bass and treble at 0 dB
  bool toneRan;           // the last mix ran the tone stage (its integrators are current)
};

// Shelf lift and lowpass coefficient of a tone setting.
struct SteShelf {
  int32_t lift;
  int32_t pole;
};

// The DMA in CPU time, for the frame-done line: the state at the last register
// write (or frame start), from which the later frame ends follow.
struct SteDmaLine {
  uint64_t time;  // cycle since reset of the state below
  uint64_t ends;  // frame ends before time
  uint64_t pos;   // address x 256
  uint64_t stop;  // address x 256 of the end in use
  bool playing;
  bool live;      // false once a loop without length has ended: no more ends
};

// One STE's sound, with its bus plug-in "STE-MicroWire" on page 0x89.
struct Ste {
  IoPlugin io{};  // io.owner is the record
  SteLmc lmc{};
  // Shelves of each tone setting 0-12 (-12 to +12 dB), for the output rate.
  SteShelf bassShelves[13]{};
  SteShelf trebleShelves[13]{};
  uint8_t registers[64]{};
  uint32_t position = 0;  // address x 256
  uint32_t end = 0;       // address x 256
  int32_t sampleRate = 0;
  const SteGainPair* mixGains = nullptr;  // one of the constant mix settings
  SteMixerSettings settings{};
  SteDmaLine line{};
  // Cycles since reset at the bus's cycle 0 of the current frame.
  uint64_t clock = 0;
  // Frame ends before the current frame, and whether the frame's routines
  // restarted the DMA (which the mix takes from the frame's first sample on).
  uint64_t framedEnds = 0;
  bool restarted = false;
  // Frame ends the last mix went through.
  uint64_t mixedEnds = 0;
  // Whether the DMA sound is heard in the mix (muted, it plays on unheard).
  bool dmaHeard = true;
  // MicroWire: bits shifted so far by the transfer running since the last data
  // write, 0 when idle; each read of the data or mask register is one more.
  int microwireShift = 0;

  // The workings (chips/ste.cpp), through the functions below.
  int init();
  int reset();
  int sampling_rate(int rate);
  uint64_t dma_end_time(uint64_t n);
  bool mix_ym_as_is(int count);
  void mix(int32_t* samples, const uint8_t* ram, int count);
  void lmc_build_shelves(int rate);
  uint32_t address_register(int offset);
  uint64_t cycles_per_byte();
  uint64_t loop_period();
  uint64_t first_end();
  uint64_t ends_before(uint64_t t);
  void line_move(uint64_t t);
  void lmc_apply();
  void microwire_command();
  uint32_t microwire_read(int offset);
  void microwire_clock(uint32_t address, int size);
  uint32_t ste_read(uint32_t address);
  void ste_write(uint32_t address, uint32_t value, uint32_t cycle);
  uint32_t ste_read_byte(uint32_t address, uint32_t cycle);
  uint32_t ste_read_word(uint32_t address, uint32_t cycle);
  uint32_t ste_read_long(uint32_t address, uint32_t cycle);
  void ste_write_byte(uint32_t address, uint32_t value, uint32_t cycle);
  void ste_write_word(uint32_t address, uint32_t value, uint32_t cycle);
  void ste_write_long(uint32_t address, uint32_t value, uint32_t cycle);
  void ste_adjust_cycles(uint32_t elapsed);
  template <class Stage>
  void mix_frame(int32_t* samples, const uint8_t* ram, int count, Stage& stage);
};

// Sets ste->io (unattached), as ste_reset, and the output rate defaults to 44100 Hz.
int ste_init(Ste* ste);
// Sound stopped; the LMC1992 at mix 1, master and channel volumes 0 dB, tone flat.
int ste_reset(Ste* ste);
// 0 queries; any other rate is stored as given (and the tone shelves made for it).
// Returns the rate in effect.
int ste_sampling_rate(Ste* ste, int rate);
// Turns count YM samples into stereo words (left low, right high) with the DMA
// sound mixed in, through the LMC1992's tone and volume; ram is the 68000's RAM
// block. Flat at 0 dB the words keep the mix's low 16 bits; otherwise they saturate.
void ste_mix(Ste* ste, int32_t* samples, const uint8_t* ram, int count);
// Whether ste_mix would turn count YM samples into the stereo words of their low 16
// bits and nothing more (the DMA sound stopped, the LMC1992 flat, the YM at unity):
// then all else ste_mix would do is done, and the caller makes the words itself,
// in the same pass that makes the samples.
bool ste_mix_ym_as_is(Ste* ste, int count);
// Mutes (false) or unmutes the DMA sound in ste_mix: muted, it plays on unheard,
// its position and frame ends as they would be. Heard from the start; resets
// leave it as it is.
void ste_set_dma_heard(Ste* ste, bool heard);
bool ste_dma_heard(const Ste* ste);
// The LMC1992 settings received so far.
const SteMixerSettings* ste_mixer_settings(const Ste* ste);

// Answer of ste_dma_end_time for an end that will not come with the registers as they are.
constexpr uint64_t STE_NEVER = UINT64_MAX;
// DMA sound frame ends (the "sound active" line that drives the MFP's timer A
// input and GPIP 7) at cycles before cycle, counted since reset; cycles count from
// reset on.
uint64_t ste_dma_ends_before(Ste* ste, uint64_t cycle);
// Cycle of frame end number n since reset (1 the first), or STE_NEVER; an end
// already behind the last register write answers that write's cycle. The end after
// the last one passed is STE_NEVER while the sound is stopped (or a loop without
// length has had its one end): the line idle.
uint64_t ste_dma_end_time(Ste* ste, uint64_t n);

