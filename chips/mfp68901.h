// MC68901 multi-function peripheral: the register file, the four timers in
// delay and event-count mode and the GPIP 7 input, with the interrupts they
// request from the 68000.
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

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
// Both functions get the source the line was connected with.
struct MfpInputLine {
  uint64_t (*events_before)(void* source, uint64_t cycle);  // events at cycles before cycle
  uint64_t (*event_time)(void* source, uint64_t n);         // cycle of event n (1 the first), UINT64_MAX: never
};

// Register numbers (address 0xFFFA01 + 2r).
enum MfpRegister {
  MFP_GPIP = 0, MFP_AER, MFP_DDR, MFP_IERA, MFP_IERB, MFP_IPRA, MFP_IPRB, MFP_ISRA, MFP_ISRB,
  MFP_IMRA, MFP_IMRB, MFP_VR, MFP_TACR, MFP_TBCR, MFP_TCDCR, MFP_TADR, MFP_TBDR, MFP_TCDR, MFP_TDDR,
};

// Timers in A, B, C, D order with their entries of answers.
struct MfpTimerSet {
  int count;
  MfpTimer* timers[4];
  InterruptRequest* const* answers[4];
};

// One MFP, with its bus plug-in "MFP-68901" on page 0xFA; registers at the odd
// addresses 0xFFFA01 + 2r. The record points into itself: it is not copied.
struct Mfp68901 {
  IoPlugin io{};  // io.owner is the record
  uint8_t registers[32]{};
  MfpTimer timers[4]{};
  // Every set of timers, by mask (bit i: timer i).
  MfpTimerSet timerSets[16]{};
  // The delay-mode timers: the candidates for the next timeout.
  const MfpTimerSet* running = nullptr;
  // Whether some timer counts events on a connected input: without one the event scans are skipped.
  bool eventCounting = false;
  // Whether GPIP 7's interrupt is heard with a line connected: its edges are interrupts.
  bool gpipWatched = false;
  // Either of the two: the interrupt path asks the input line.
  bool lineWatched = false;
  // Each timer's request under the current VR, and what its timeout answers: its request
  // while its enable and mask bits are both set, else none (the timeout is spent unheard).
  InterruptRequest requests[4]{};
  InterruptRequest* answers[4]{};
  // The running timer that times out first, or none; then its entry of answers and its
  // timeout as a frame cycle, rounded up, both kept with nextTimer and its next_time.
  MfpTimer* nextTimer = nullptr;
  InterruptRequest* const* nextAnswer = nullptr;
  uint32_t nextDue = 0;
  // The running timer that would be next without nextTimer, or none: after a timeout of
  // nextTimer the next one is one of the two, which spares a scan while nextTimer stays.
  MfpTimer* runnerUp = nullptr;
  // nextTimer while no input line is watched, else none: the interrupt path's one test.
  MfpTimer* quickTimer = nullptr;
  // Cycles since reset at the bus's cycle 0 of the current frame.
  uint64_t clock = 0;
  // Timer A's input line and the source its functions are given.
  const MfpInputLine* inputA = nullptr;
  void* inputSource = nullptr;
  // GPIP 7's request under the current VR, and what its edge answers: the request while
  // IERA and IMRA bit 7 are both set, else none.
  InterruptRequest gpipRequest{};
  InterruptRequest* gpipAnswer = nullptr;
  // Events of the line that GPIP 7's edge detector is past, and whether the line was
  // active when last looked at.
  uint64_t gpipEvents = 0;
  bool gpipActive = false;
  // The frame cycle of the GPIP reads, and the lead that reads at one cycle add up to.
  uint32_t gpipReadCycle = 0;
  uint64_t gpipReadLead = 0;

  // The workings (chips/mfp68901.cpp), through the functions below.
  int init();
  void connect_timer_a(const MfpInputLine* line, void* source);
  void write_control(int reg, int value, uint32_t cycle);
  const MfpInputLine* input_of(const MfpTimer& t);
  void choose_next_timer();
  void choose_runner_up();
  void note_running();
  void note_line_watched();
  bool line_active(const MfpInputLine* in, uint64_t at);
  void gpip_catch_up(uint64_t at);
  void note_gpip(uint32_t cycle);
  void note_answers(uint32_t cycle);
  void note_event_counting();
  int64_t gpip_due(uint32_t now);
  uint64_t events_through(const MfpTimer& t, uint64_t cycle);
  int32_t event_counter(const MfpTimer& t, uint64_t cycle);
  int64_t event_due(const MfpTimer& t);
  MfpTimer* next_event_timer(int64_t* due);
  void control_delay_timer(MfpTimer& t, int m, uint32_t cycle);
  bool control_timer(MfpTimer& t, int m, uint32_t cycle);
  int read_register(int r, uint32_t cycle);
  void write_register(int r, uint32_t value, uint32_t cycle);
  uint32_t io_read_byte(uint32_t address, uint32_t cycle);
  uint32_t io_read_word(uint32_t address, uint32_t cycle);
  uint32_t io_read_long(uint32_t address, uint32_t cycle);
  void io_write_byte(uint32_t address, uint32_t value, uint32_t cycle);
  void io_write_word(uint32_t address, uint32_t value, uint32_t cycle);
  void io_write_long(uint32_t address, uint32_t value, uint32_t cycle);
  InterruptRequest* interrupt_with_events(uint32_t cycle);
  InterruptRequest* pass_lead(InterruptRequest* answer);
  InterruptRequest* io_interrupt_at(uint32_t cycle);
  int32_t next_interrupt_with_events(uint32_t cycle);
  int32_t io_next_interrupt(uint32_t cycle);
  void io_adjust_cycles(uint32_t elapsed);
};

// Sets mfp->io (unattached) and the power-on state: registers 0 but GPIP 0x80 and
// VR 0x40, every timer stopped at 256. The plug-in's reset is this too.
int mfp_init(Mfp68901* mfp);
// Timers by index: 0 A, 1 B, 2 C, 3 D.
const MfpTimer* mfp_timer(const Mfp68901* mfp, int index);
// Wires a line to timer A's input TAI and to GPIP 7, as the STE wires its DMA
// sound's "sound active" signal: timer A counts its events, GPIP 7 reads it
// inverted (high while idle) and interrupts on channel 15 (vector VR + 15) at the
// edge that AER bit 7 selects; the line's functions get source. Null leaves both
// unconnected: no event counts, and GPIP reads as written. Kept across resets.
void mfp_connect_timer_a(Mfp68901* mfp, const MfpInputLine* line, void* source);
// Brings a running timer's count up to the tick time now.
void mfp_update_counter(Mfp68901* mfp, MfpTimer* timer, int32_t now);
// A data register read: the timer's count, 256 reading as 0.
int mfp_read_data(Mfp68901* mfp, MfpTimer* timer, uint32_t cycle);
// A data register write: the reload value, which a running timer uses from its next timeout.
void mfp_write_data(Mfp68901* mfp, MfpTimer* timer, int value, uint32_t cycle);
// A write to TACR, TBCR or TCDCR (register 12-14): starts, stops or re-prescales its timers.
void mfp_write_control(Mfp68901* mfp, int reg, int value, uint32_t cycle);
