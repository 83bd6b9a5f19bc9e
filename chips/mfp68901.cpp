// MFP 68901 timers on the 68000 bus.
//
// Time runs in ticks: 192 per CPU cycle and 625 per MFP clock, so that the 8 MHz
// CPU clock and the 2457600 Hz MFP clock (8 MHz x 192 / 625) meet on whole numbers.
//
// The CPU asks for the next interrupt and takes it once per timeout, in some tunes
// 600,000 times a second, so the next timeout is kept ready: the timer due
// first with its due cycle and its answer, and the runner-up. A timeout then costs
// one comparison with the runner-up. When the runner-up takes the lead, the new
// runner-up is found among at most two timers; only four running timers, or a
// control register write, make a full choice again.
//
// A connected input line (on the STE, the DMA sound's "sound active" signal) is
// asked only while something watches it: a timer counting its events, or the
// heard interrupt of GPIP 7. Then every question goes the slower way, through the
// line's events as well as the timers.
#include "chips/mfp68901.h"

#include <cstring>

namespace {

constexpr uint32_t TICKS_PER_CYCLE = 192;

// Ticks per count by delay-mode prescaler index: 4, 10, 16, 50, 64, 100, 200 MFP clocks.
constexpr int32_t PRESCALE_TICKS[8] = {0, 4 * 625, 10 * 625, 16 * 625, 50 * 625, 64 * 625, 100 * 625, 200 * 625};

// GPIP 7 and its interrupt, channel 15, the MFP's highest.
constexpr uint8_t GPIP7 = 0x80;
constexpr uint32_t GPIP7_VECTOR_OFFSET = 4 * 15;
// The CPU keeps no time inside a routine: a GPIP read at the same frame cycle as the one
// before stands for one more turn of a polling loop, GPIP_POLL_CYCLES later, so that a
// replay waiting for the line sees it change.
constexpr uint32_t GPIP_POLL_CYCLES = 24;

// Tick arithmetic wraps like the hardware's 32-bit counters would, without overflow traps.
int32_t tick_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t tick_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

int32_t ticks_of(uint32_t cycle) { return static_cast<int32_t>(cycle * TICKS_PER_CYCLE); }

bool delay_mode(const MfpTimer& t) { return t.mode != 0 && t.mode != MFP_EVENT_COUNT; }

// First cycle at or after a tick time, the tick time taken unsigned.
uint32_t cycle_at_or_after(int32_t ticks) {
  return (static_cast<uint32_t>(ticks) + TICKS_PER_CYCLE - 1) / TICKS_PER_CYCLE;
}

// Whole counts of `prescale` ticks in r. The delay-mode prescalers are constants
// here, so a host without a divide instruction (the handheld) multiplies instead
// of calling the library's division.
uint32_t counts_in(uint32_t r, uint32_t prescale) {
#if defined(__arm__) && !defined(__ARM_ARCH_EXT_IDIV__)
  switch (prescale) {
    case PRESCALE_TICKS[1]: return r / static_cast<uint32_t>(PRESCALE_TICKS[1]);
    case PRESCALE_TICKS[2]: return r / static_cast<uint32_t>(PRESCALE_TICKS[2]);
    case PRESCALE_TICKS[3]: return r / static_cast<uint32_t>(PRESCALE_TICKS[3]);
    case PRESCALE_TICKS[4]: return r / static_cast<uint32_t>(PRESCALE_TICKS[4]);
    case PRESCALE_TICKS[5]: return r / static_cast<uint32_t>(PRESCALE_TICKS[5]);
    case PRESCALE_TICKS[6]: return r / static_cast<uint32_t>(PRESCALE_TICKS[6]);
    case PRESCALE_TICKS[7]: return r / static_cast<uint32_t>(PRESCALE_TICKS[7]);
    default: return r / prescale;
  }
#else
  return r / prescale;
#endif
}

// Whether timer a times out before timer b: earlier, or on the same tick later in A, B,
// C, D order.
bool times_out_before(const MfpTimer* a, const MfpTimer* b) {
  return a->next_time < b->next_time || (a->next_time == b->next_time && a > b);
}

// The 32 registers repeat every 64 bytes through the page.
int register_of(uint32_t address) { return (address & 0x3F) >> 1; }

InterruptRequest* interrupt_at_thunk(IoPlugin* io, uint32_t cycle) {
  return static_cast<Mfp68901*>(io->owner)->io_interrupt_at(cycle);
}
int32_t next_interrupt_thunk(IoPlugin* io, uint32_t cycle) {
  return static_cast<Mfp68901*>(io->owner)->io_next_interrupt(cycle);
}
int reset_thunk(IoPlugin* io) { return static_cast<Mfp68901*>(io->owner)->init(); }

}  // namespace






// Only timer A's input is wired; B's (display enable) is not emulated.
const MfpInputLine* Mfp68901::input_of(const MfpTimer& t) { return &t == &timers[0] ? inputA : nullptr; }



// The delay-mode timer that times out first, and the runner-up; on equal times the
// later one in A, B, C, D order comes first.
void Mfp68901::choose_next_timer() {
  const MfpTimerSet& set = *running;
  runnerUp = nullptr;
  if (set.count == 0) {
    nextTimer = quickTimer = nullptr;
    return;
  }
  MfpTimer* first = set.timers[0];
  InterruptRequest* const* answer = set.answers[0];
  for (int k = 1; k < set.count; k++) {
    MfpTimer* t = set.timers[k];
    if (t->next_time <= first->next_time) {
      runnerUp = first;
      first = t;
      answer = set.answers[k];
    } else if (runnerUp == nullptr || t->next_time <= runnerUp->next_time) {
      runnerUp = t;
    }
  }
  nextTimer = first;
  quickTimer = lineWatched ? nullptr : first;
  nextAnswer = answer;
  nextDue = cycle_at_or_after(first->next_time);
}


// The runner-up to a nextTimer kept as it is.
void Mfp68901::choose_runner_up() {
  runnerUp = nullptr;
  for (int k = 0; k < running->count; k++) {
    MfpTimer* t = running->timers[k];
    if (t != nextTimer && (runnerUp == nullptr || t->next_time <= runnerUp->next_time)) runnerUp = t;
  }
}

// Finds the running set again after a mode change.
void Mfp68901::note_running() {
  running = &timerSets[delay_mode(timers[0]) | delay_mode(timers[1]) << 1 | delay_mode(timers[2]) << 2 |
                       delay_mode(timers[3]) << 3];
}

// IERA, IERB, IMRA, IMRB and VR: the registers that decide what a timeout answers.
constexpr uint32_t ANSWER_REGISTERS =
    1u << MFP_IERA | 1u << MFP_IERB | 1u << MFP_IMRA | 1u << MFP_IMRB | 1u << MFP_VR;

// Recomputes lineWatched, and with it whether the interrupt path can take the quick way.
void Mfp68901::note_line_watched() {
  lineWatched = eventCounting || gpipWatched;
  quickTimer = lineWatched ? nullptr : nextTimer;
}

// The line's level at a cycle since reset: active while another event is still to come.
bool Mfp68901::line_active(const MfpInputLine* in, uint64_t at) {
  return in->event_time(inputSource, in->events_before(inputSource, at + 1) + 1) != UINT64_MAX;
}

// GPIP 7's edge detector catches up with the line at a cycle since reset: every edge
// up to it is behind (one pending bit holds one interrupt, however many edges passed).
void Mfp68901::gpip_catch_up(uint64_t at) {
  gpipEvents = inputA->events_before(inputSource, at + 1);
  gpipActive = line_active(inputA, at);
}

// Starts or stops watching GPIP 7 after its interrupt was enabled, masked or given a
// line; edges from before the watch began are not heard.
void Mfp68901::note_gpip(uint32_t cycle) {
  bool watched = inputA != nullptr && gpipAnswer != nullptr;
  if (watched && !gpipWatched) gpip_catch_up(clock + cycle);
  gpipWatched = watched;
  note_line_watched();
}

// Recomputes every timer's answer, and GPIP 7's, after a write to one of ANSWER_REGISTERS.
void Mfp68901::note_answers(uint32_t cycle) {
  for (int i = 0; i < 4; i++) {
    const MfpTimer& t = timers[i];
    // Vector number: VR's high four bits above the timer's channel.
    requests[i].vector_address = static_cast<uint32_t>(t.vector_offset) + (registers[MFP_VR] >> 4) * 64u;
    requests[i].level = t.level;
    bool heard = registers[MFP_IERA + t.bank] & registers[MFP_IMRA + t.bank] & t.enable_mask;
    answers[i] = heard ? &requests[i] : nullptr;
  }
  gpipRequest.vector_address = GPIP7_VECTOR_OFFSET + (registers[MFP_VR] >> 4) * 64u;
  gpipRequest.level = 6;
  gpipAnswer = registers[MFP_IERA] & registers[MFP_IMRA] & GPIP7 ? &gpipRequest : nullptr;
  note_gpip(cycle);
}

// Recomputes eventCounting after a mode change or a new input line.
void Mfp68901::note_event_counting() {
  eventCounting = false;
  for (const MfpTimer& t : timers)
    if (t.mode == MFP_EVENT_COUNT && input_of(t) != nullptr) eventCounting = true;
  note_line_watched();
}

// Frame cycle of GPIP 7's next heard edge, or -1 when none is to come with the line as
// it is; now is the frame cycle asked at. AER bit 7 set takes the rising edges: the
// line, read inverted, rises when the sound stops at an event (a frame end). Clear,
// the falling ones: when the sound starts (seen at the first look after it did), and
// right after every event it goes on from (a looping frame's end). An event that ends
// the sound is passed over then. A stop by a register write is no event and no edge.
int64_t Mfp68901::gpip_due(uint32_t now) {
  if (!gpipWatched) return -1;
  const MfpInputLine* in = inputA;
  uint64_t at;
  if (registers[MFP_AER] & GPIP7) {
    at = in->event_time(inputSource, gpipEvents + 1);
  } else {
    for (;;) {
      if (!gpipActive) {
        if (!line_active(in, clock + now)) return -1;
        at = clock + now;
        break;
      }
      at = in->event_time(inputSource, gpipEvents + 1);
      if (at == UINT64_MAX) {
        // Stopped by a write, without an event: idle from then on.
        gpipActive = false;
        continue;
      }
      if (in->event_time(inputSource, gpipEvents + 2) != UINT64_MAX) break;
      if (at > clock + now) return -1;
      gpipEvents++;
      gpipActive = false;
    }
  }
  if (at == UINT64_MAX) return -1;
  if (at <= clock) return 0;
  uint64_t d = at - clock;
  return d > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(d);
}

// Input events of an event-count timer up to and including cycle (since reset).
uint64_t Mfp68901::events_through(const MfpTimer& t, uint64_t cycle) {
  const MfpInputLine* in = input_of(t);
  if (in == nullptr) return t.events;
  uint64_t n = in->events_before(inputSource, cycle + 1);
  return n > t.events ? n : t.events;
}

// The count of an event-count timer at cycle, wrapping between 1 and reload.
int32_t Mfp68901::event_counter(const MfpTimer& t, uint64_t cycle) {
  uint64_t passed = events_through(t, cycle) - t.events;
  if (passed < static_cast<uint64_t>(t.counter)) return t.counter - static_cast<int32_t>(passed);
  return t.reload - static_cast<int32_t>((passed - t.counter) % static_cast<uint64_t>(t.reload));
}

// Frame cycle of an event-count timer's next timeout, or -1 when it never comes.
int64_t Mfp68901::event_due(const MfpTimer& t) {
  const MfpInputLine* in = input_of(t);
  if (t.mode != MFP_EVENT_COUNT || in == nullptr) return -1;
  uint64_t at = in->event_time(inputSource, t.events + static_cast<uint64_t>(t.counter));
  if (at == UINT64_MAX) return -1;
  if (at <= clock) return 0;
  uint64_t d = at - clock;
  return d > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int64_t>(d);
}

// The event-count timer due first, and its frame cycle.
MfpTimer* Mfp68901::next_event_timer(int64_t* due) {
  MfpTimer* first = nullptr;
  for (MfpTimer& t : timers) {
    int64_t d = event_due(t);
    if (d >= 0 && (first == nullptr || d <= *due)) {
      first = &t;
      *due = d;
    }
  }
  return first;
}

// Delay-mode control of one timer (m 0-7): start, new prescaler or stop.
void Mfp68901::control_delay_timer(MfpTimer& t, int m, uint32_t cycle) {
  int32_t now = ticks_of(cycle);
  int32_t p = PRESCALE_TICKS[m];
  if (t.mode == 0 && m != 0) {
    t.prescale = p;
    t.period = p * t.reload;
    t.next_time = tick_add(now, t.counter * p - t.remainder);
    t.stamp = now;
    t.mode = m;
  } else if (t.mode != 0 && m != 0 && m != t.mode) {
    mfp_update_counter(this, &t, now);
    t.next_time = tick_add(now, t.counter * p);
    t.remainder = 0;
    t.period = t.reload * p;
    t.prescale = p;
    t.mode = m;
  } else if (t.mode != 0 && m == 0) {
    // Stopping keeps the count: a later start continues from it.
    mfp_update_counter(this, &t, now);
    t.period = 0;
    t.remainder = 0;
    t.prescale = 0;
    t.mode = 0;
  }
}

// Mode change of one timer: 0 stops, 1-7 delay mode, MFP_EVENT_COUNT counts its input.
// Returns whether the mode changed.
bool Mfp68901::control_timer(MfpTimer& t, int m, uint32_t cycle) {
  if (m == t.mode) return false;
  if (t.mode == MFP_EVENT_COUNT) {
    // Leaving event counting keeps the count reached, as a stop does.
    t.counter = event_counter(t, clock + cycle);
    t.mode = 0;
    t.stamp = ticks_of(cycle);
  }
  if (m == MFP_EVENT_COUNT) {
    control_delay_timer(t, 0, cycle);
    t.events = events_through(t, clock + cycle);
    t.mode = MFP_EVENT_COUNT;
  } else {
    control_delay_timer(t, m, cycle);
  }
  return true;
}

int Mfp68901::read_register(int r, uint32_t cycle) {
  if (r >= MFP_TADR && r <= MFP_TDDR) return mfp_read_data(this, &timers[r - MFP_TADR], cycle);
  // An input pin shows the line: high while the sound is idle (STE: the colour monitor's
  // mono-detect level XOR "sound active").
  if (r == MFP_GPIP && inputA != nullptr && !(registers[MFP_DDR] & GPIP7)) {
    if (cycle == gpipReadCycle) {
      gpipReadLead += GPIP_POLL_CYCLES;
    } else {
      gpipReadCycle = cycle;
      gpipReadLead = 0;
    }
    return (registers[MFP_GPIP] & ~GPIP7) | (line_active(inputA, clock + cycle + gpipReadLead) ? 0 : GPIP7);
  }
  return registers[r];
}

// Registers whose writes are only stored, the handlers' in-service clears among them.
constexpr uint32_t PLAIN_WRITES = ~(ANSWER_REGISTERS | 1u << MFP_AER | 0x7Fu << MFP_TACR);

void Mfp68901::write_register(int r, uint32_t value, uint32_t cycle) {
  if (PLAIN_WRITES >> r & 1)
    registers[r] = static_cast<uint8_t>(value);
  else if (r >= MFP_TACR && r <= MFP_TCDCR)
    mfp_write_control(this, r, value & 0xFF, cycle);
  else if (r >= MFP_TADR && r <= MFP_TDDR)
    mfp_write_data(this, &timers[r - MFP_TADR], value & 0xFF, cycle);
  else if (r == MFP_AER) {
    // A new edge for GPIP 7 counts from now on.
    registers[r] = static_cast<uint8_t>(value);
    if (gpipWatched) gpip_catch_up(clock + cycle);
  } else {
    registers[r] = static_cast<uint8_t>(value);
    note_answers(cycle);
  }
}


uint32_t Mfp68901::io_read_byte(uint32_t address, uint32_t cycle) {
  return (address & 1) ? read_register(register_of(address), cycle) : 0;
}

uint32_t Mfp68901::io_read_word(uint32_t address, uint32_t cycle) {
  return (address & 1) ? 0 : read_register(register_of(address + 1), cycle);
}

uint32_t Mfp68901::io_read_long(uint32_t address, uint32_t cycle) {
  if (address & 1) return 0;
  uint32_t high = read_register(register_of(address + 1), cycle);
  return high << 16 | read_register(register_of(address + 3), cycle + 4);
}

void Mfp68901::io_write_byte(uint32_t address, uint32_t value, uint32_t cycle) {
  if (address & 1) write_register(register_of(address), value, cycle);
}

void Mfp68901::io_write_word(uint32_t address, uint32_t value, uint32_t cycle) {
  if (!(address & 1)) write_register(register_of(address + 1), value, cycle);
}

void Mfp68901::io_write_long(uint32_t address, uint32_t value, uint32_t cycle) {
  if (address & 1) return;
  write_register(register_of(address + 1), value >> 16, cycle);
  write_register(register_of(address + 3), value, cycle + 4);
}

// interrupt_at while an input line is watched: GPIP 7's edges and the event-count
// timeouts compete with the delay-mode ones. GPIP 7 comes first on the same tick.
__attribute__((noinline)) InterruptRequest* Mfp68901::interrupt_with_events(uint32_t cycle) {
  MfpTimer* t = nextTimer;
  if (t != nullptr && t->next_time > ticks_of(cycle)) t = nullptr;
  int64_t due = 0;
  MfpTimer* e = next_event_timer(&due);
  const int64_t edge = gpip_due(cycle);
  if (edge >= 0 && edge <= cycle && (t == nullptr || edge * TICKS_PER_CYCLE <= t->next_time) &&
      (e == nullptr || edge <= due)) {
    // The edge was at an event, or at a start: either way it is behind now.
    const uint64_t before = gpipEvents;
    const bool atEvent = (registers[MFP_AER] & GPIP7) || gpipActive;
    gpip_catch_up(clock + cycle);
    if (gpipEvents == before && atEvent) gpipEvents++;
    return gpipAnswer;
  }
  // The event-count timeout when it is due first; on the same tick the later timer in A-D order.
  if (e != nullptr && due <= cycle &&
      (t == nullptr || due * TICKS_PER_CYCLE < t->next_time || (due * TICKS_PER_CYCLE == t->next_time && e > t))) {
    t = e;
    t->events += static_cast<uint64_t>(t->counter);
    t->counter = t->reload;
  } else if (t != nullptr) {
    t->next_time = tick_add(t->next_time, t->period);
    choose_next_timer();
  } else {
    return nullptr;
  }
  return answers[t - timers];
}

// After a timeout of nextTimer that hands the lead to the runner-up, which was ahead
// of every other timer: the runner-up becomes the next timer, and the new runner-up is
// the timer that timed out or, with three running, the third one if that is ahead of it.
// Four running timers are chosen again in full. Passes the timeout's answer on (a call
// of its own keeps the interrupt path free of saved registers).
__attribute__((noinline)) InterruptRequest* Mfp68901::pass_lead(InterruptRequest* answer) {
  const MfpTimerSet& set = *running;
  MfpTimer* lead = runnerUp;
  MfpTimer* last = nextTimer;
  if (set.count == 3) {
    MfpTimer* third = set.timers[0];
    for (int k = 1; k < 3 && (third == lead || third == last); k++) third = set.timers[k];
    runnerUp = times_out_before(third, last) ? third : last;
  } else if (set.count == 2) {
    runnerUp = last;
  } else {
    choose_next_timer();
    return answer;
  }
  nextTimer = quickTimer = lead;
  nextAnswer = &answers[lead - timers];
  nextDue = cycle_at_or_after(lead->next_time);
  return answer;
}

InterruptRequest* Mfp68901::io_interrupt_at(uint32_t cycle) {
  MfpTimer* t = quickTimer;
  if (t == nullptr) return lineWatched ? interrupt_with_events(cycle) : nullptr;
  if (t->next_time > ticks_of(cycle)) return nullptr;
  InterruptRequest* answer = *nextAnswer;
  t->next_time = tick_add(t->next_time, t->period);
  MfpTimer* r = runnerUp;
  if (r != nullptr && r->next_time <= t->next_time && times_out_before(r, t)) return pass_lead(answer);
  nextDue = cycle_at_or_after(t->next_time);
  return answer;
}

// next_interrupt while an input line is watched.
__attribute__((noinline)) int32_t Mfp68901::next_interrupt_with_events(uint32_t cycle) {
  int64_t due = nextTimer != nullptr ? static_cast<int64_t>(nextDue) : -1;
  int64_t event = 0;
  if (next_event_timer(&event) != nullptr && (due < 0 || event < due)) due = event;
  const int64_t edge = gpip_due(cycle);
  if (edge >= 0 && (due < 0 || edge < due)) due = edge;
  if (due < 0) return NO_INTERRUPT;
  return static_cast<int32_t>(due - static_cast<int64_t>(cycle));
}

int32_t Mfp68901::io_next_interrupt(uint32_t cycle) {
  if (quickTimer == nullptr) return lineWatched ? next_interrupt_with_events(cycle) : NO_INTERRUPT;
  return static_cast<int32_t>(nextDue - cycle);
}

void Mfp68901::io_adjust_cycles(uint32_t elapsed) {
  if (elapsed == 0) return;
  clock += elapsed;
  gpipReadLead = 0;
  int32_t e = ticks_of(elapsed);
  for (int k = 0; k < running->count; k++) {
    MfpTimer& t = *running->timers[k];
    t.next_time = tick_sub(t.next_time, e);
    if (t.stamp >= e) {
      t.stamp = tick_sub(t.stamp, e);
    } else {
      mfp_update_counter(this, &t, e);
      t.stamp = 0;
    }
    if (t.next_time < 0) t.next_time = 0;
    if (t.stamp < 0) t.stamp = 0;
  }
  // The next timer stays the one chosen last; its due cycle moves, and clamped times may
  // have changed the runner-up.
  if (nextTimer != nullptr) {
    nextDue = cycle_at_or_after(nextTimer->next_time);
    choose_runner_up();
  }
}


int mfp_init(Mfp68901* mfp) {
  mfp->io = IoPlugin{
      nullptr,
      "MFP-68901",
      0xFFFFFA00,
      0xFFFFFA2F,
      io_owner_read<Mfp68901, &Mfp68901::io_read_byte>,
      io_owner_read<Mfp68901, &Mfp68901::io_read_word>,
      io_owner_read<Mfp68901, &Mfp68901::io_read_long>,
      io_owner_write<Mfp68901, &Mfp68901::io_write_byte>,
      io_owner_write<Mfp68901, &Mfp68901::io_write_word>,
      io_owner_write<Mfp68901, &Mfp68901::io_write_long>,
      interrupt_at_thunk,
      next_interrupt_thunk,
      io_owner_adjust<Mfp68901, &Mfp68901::io_adjust_cycles>,
      reset_thunk,
      mfp,
  };
  return mfp->init();
}

int Mfp68901::init() {
  std::memset(registers, 0, sizeof registers);
  registers[MFP_GPIP] = 0x80;
  registers[MFP_VR] = 0x40;
  for (int mask = 0; mask < 16; mask++) {
    MfpTimerSet& set = timerSets[mask];
    set.count = 0;
    for (int i = 0; i < 4; i++) {
      if (!(mask >> i & 1)) continue;
      set.timers[set.count] = &timers[i];
      set.answers[set.count++] = &answers[i];
    }
  }
  running = &timerSets[0];
  nextTimer = quickTimer = nullptr;
  runnerUp = nullptr;
  eventCounting = gpipWatched = lineWatched = false;
  clock = 0;
  gpipReadCycle = 0;
  gpipReadLead = 0;
  // Channels 13 (A), 8 (B), 5 (C), 4 (D); A and B in IERA/IMRA, C and D in IERB/IMRB.
  const struct {
    int32_t vector;
    uint8_t mask, bank;
  } wiring[4] = {{0x34, 0x20, 0}, {0x20, 0x01, 0}, {0x14, 0x20, 1}, {0x10, 0x10, 1}};
  for (int i = 0; i < 4; i++) {
    MfpTimer& t = timers[i];
    t = MfpTimer{};
    t.vector_offset = wiring[i].vector;
    t.level = 6;
    t.enable_mask = wiring[i].mask;
    t.bank = wiring[i].bank;
    t.reload = 256;
    t.counter = 256;
  }
  note_answers(0);
  return 0;
}

void mfp_connect_timer_a(Mfp68901* mfp, const MfpInputLine* line, void* source) { mfp->connect_timer_a(line, source); }

void Mfp68901::connect_timer_a(const MfpInputLine* line, void* source) {
  inputA = line;
  inputSource = source;
  gpipWatched = false;
  note_gpip(0);
  note_event_counting();
}

const MfpTimer* mfp_timer(const Mfp68901* mfp, int index) { return index >= 0 && index < 4 ? &mfp->timers[index] : nullptr; }

void mfp_update_counter(Mfp68901*, MfpTimer* t, int32_t now) {
  if (now == t->stamp) return;
  uint32_t d = static_cast<uint32_t>(now) - static_cast<uint32_t>(t->stamp);
  t->stamp = now;
  if (t->prescale <= 0) return;
  uint32_t r = static_cast<uint32_t>(t->remainder) + d;
  uint32_t prescale = static_cast<uint32_t>(t->prescale);
  uint32_t passed = counts_in(r, prescale);
  t->remainder = static_cast<int32_t>(r - passed * prescale);
  // The counter wraps at each timeout, staying between 1 and reload. Counts passed
  // beyond the counter are taken modulo reload in 32 bits: no 64-bit division.
  const uint32_t counter = static_cast<uint32_t>(t->counter);
  uint32_t c;
  if (passed <= counter)
    c = counter - passed;
  else
    c = static_cast<uint32_t>(t->reload) - (passed - counter) % static_cast<uint32_t>(t->reload);
  if (c == 0) c = static_cast<uint32_t>(t->reload);
  t->counter = static_cast<int32_t>(c);
}

int mfp_read_data(Mfp68901* mfp, MfpTimer* t, uint32_t cycle) {
  if (t->mode == MFP_EVENT_COUNT) return mfp->event_counter(*t, mfp->clock + cycle) & 0xFF;
  if (t->mode != 0) mfp_update_counter(mfp, t, ticks_of(cycle));
  return t->counter & 0xFF;
}

void mfp_write_data(Mfp68901*, MfpTimer* t, int value, uint32_t) {
  int v = value & 0xFF;
  if (v == 0) v = 256;
  t->reload = v;
  // A running timer picks the new value up at its next timeout.
  if (t->mode != 0)
    t->period = t->prescale * v;
  else
    t->counter = v;
}

void mfp_write_control(Mfp68901* mfp, int reg, int value, uint32_t cycle) { mfp->write_control(reg, value, cycle); }

void Mfp68901::write_control(int reg, int value, uint32_t cycle) {
  if (reg < MFP_TACR || reg > MFP_TCDCR) return;
  registers[reg] = static_cast<uint8_t>(value);
  // Low four bits 8 count events; 9-15 (pulse-width measuring) run as delay mode.
  auto mode = [](int v) { return (v & 15) == MFP_EVENT_COUNT ? MFP_EVENT_COUNT : v & 7; };
  bool changed;
  // Event counting can start only with a new event-count mode, and stop only if it ran.
  bool counting = eventCounting;
  if (reg <= MFP_TBCR) {
    int m = mode(value);
    changed = control_timer(timers[reg - MFP_TACR], m, cycle);
    counting |= m == MFP_EVENT_COUNT;
  } else {
    changed = control_timer(timers[2], (value >> 4) & 7, cycle);
    changed |= control_timer(timers[3], value & 7, cycle);
  }
  if (changed) {
    note_running();
    if (counting) note_event_counting();
  }
  choose_next_timer();
}
