// The emulation engine's YM-2149: register writes queued with their CPU cycle,
// replayed once per frame at the chip's step rate (one step per 32 CPU cycles).
#pragma once

#include <cstdint>

#include "cpu68/cpu68.h"

// Output level of every combination of the three 4-bit voice levels,
// indexed by (voice 0 << 8) | (voice 1 << 4) | voice 2; rescaled by the first
// ym_init (once, whichever thread), read-only after.
extern uint16_t ymLevelTable[4096];

// Steps the step buffers hold (10001 steps of 32 cycles, 320032 cycles), and the
// most samples one mix leaves in the output buffer.
constexpr int YM_MAX_STEPS = 10001;

// Sample n of a stream is at instant key(n) / YM_FILTER_PHASES steps (see ym_filter_step).
constexpr int YM_FILTER_PHASES = 32;

// The chip's workings, for the record below (chips/ym2149.cpp).
namespace ym2149_internal {

// One register write with the CPU cycle it happened at.
struct YmWrite {
  int32_t cycle;
  uint8_t reg;
  uint8_t value;
};

// Writes waiting for the next mix; a full queue overwrites its last entry.
struct YmQueue {
  static constexpr int SIZE = 2048;
  YmWrite entry[SIZE];
  int32_t base;  // cycle where the queue's next step starts
  int count;
};

// What the ports' writes read and keep, side by side (one base address for all):
struct PortState {
  // The latest cycle among the writes to registers 0-5 and 8-10 since the last mix,
  // INT32_MIN for none: a write that changes nothing is not queued, but a later one
  // stamped earlier still lands no earlier than it.
  int32_t latestToneCycle;
  // The register selected.
  uint8_t selected;
  // The registers as the queued writes leave them (what a read answers).
  uint8_t latestValue[16];
};
// Decimation filter: the step signal (each level held for its 4 us step) through
// a continuous low-pass kernel of `taps` steps, read at the output instants. The
// kernel is a Kaiser-windowed sinc (cut-off 17.5 kHz at 44100 Hz, beta 4.5, 52
// steps) convolved with a 4-step moving sum, which cancels the square waves of
// periods 1 and 2 (and the 62.5 and 125 kHz harmonics of any tone). Response at
// 44100 Hz: -0.9 dB at 12 kHz, at least 54 dB down from 24.9 kHz on, so tones of
// periods 1-6 alias below -50 dBFS; delay 28 steps.
// With G(t) its step response (0 before the kernel, 1 after it), a change of level
// d at step e adds d x (G(t - e) - 1) to the level at every instant t within the
// kernel's reach. The output instants are kept in 1/FIR_PHASES steps: the first
// instant after a change is oq / FIR_PHASES steps after it (oq = 1..rowCount-1),
// the next ones one output period apart, so a change writes `reach` consecutive
// samples from row oq of `rows` (FirTables). The rows hold what a change adds to
// the difference between each of those samples and the one before, in 1/16384:
// d x (1 + (G - 1)) at the first, d x G's rise between two samples at the next
// ones, and d x (1 - G) at the sample after the last, where G reaches 1 for good.
// The running sum of the differences is the sample, level and corrections alike.
constexpr int FIR_PHASES = YM_FILTER_PHASES;
constexpr int FIR_SHIFT = 14;        // G in 1/16384
constexpr int FIR_BOX = 4;           // steps of the moving sum
constexpr int FIR_SINC_STEPS = 52;   // steps of the windowed sinc at 44100 Hz
constexpr double FIR_CUTOFF = 17500;  // Hz at 44100 Hz
constexpr double FIR_BETA = 4.5;
constexpr int FIR_FINE = FIR_PHASES;  // points per step the kernel is integrated on
// Rates below 22050 Hz keep the kernel of 22050 Hz (twice as long).
constexpr int FIR_MAX_TAPS = 2 * FIR_SINC_STEPS + FIR_BOX;
// Rows x stride (reach + 1 rounded up to even): at most 8000000 / rate + 2 rows of
// taps x rate / 250000 + 3 differences, which is largest near 6950 Hz (6918).
constexpr int FIR_ROWS_ROOM = 6920;
// Rows of alternating changes (pairRows, quadRows) x their stride (reach + 2
// rounded up to even): at most 8000000 / rate + 1 + 32 x (changes - 1) rows, which
// is largest at 6001 Hz (8196 for two changes, 8580 for four).
constexpr int FIR_PAIR_ROOM = 8196;
constexpr int FIR_QUAD_ROOM = 8580;
constexpr int FIR_REACH_MAX = 12;
// Output instants passed at once where a stretch between changes holds so many.
constexpr uint32_t FIR_INSTANT_BLOCK = 8;

// The tables of one output rate.
struct FirTables {
  int32_t rate;  // the rate they were made for
  int rowCount, reach, taps;
  int stride;  // entries of a row: reach + 1 differences, rounded up to even
  // The output period in 1/FIR_PHASES steps, 8000000 / rate: whole and remainder.
  int32_t keyStep;
  uint32_t keyPart;
  // The same for FIR_INSTANT_BLOCK output periods at once.
  int32_t blockStep;
  uint32_t blockPart;
  int16_t rows[FIR_ROWS_ROOM];
  // The same rows for an alternation (a square wave of period 1, the level one step
  // up and the next down) starting at a step: its share A(t) = sum over j >= 0 of
  // (-1)^j (G(t - j) - G(t - j - 1)), in 1/8192, as differences from sample to
  // sample (A at the first, its moves, -A after the last). The moving sum makes A
  // vanish once the alternation fills the kernel, so a run of it costs its two ends,
  // not a change at every step.
  int16_t altRows[FIR_ROWS_ROOM];
  // What changes of alternating sign at two (or four) steps in a row (d, -d, d,
  // -d) add, as rows of reach + 2 differences: the sum of their rows, those after
  // an instant that falls among them moved one sample on (the output period is
  // longer than the three steps they span). With x the 1/FIR_PHASES steps from the
  // first change to the next instant and S the span in 1/FIR_PHASES steps (32 or
  // 96): row x + S - 1 for x > S, all before the same instant; row 2 x - 2 + c for
  // x = 1..S, c = 1 where the output period after that instant is keyStep + 1.
  // Made from rows, so they add exactly what their changes add one by one.
  int pairStride;
  int16_t pairRows[FIR_PAIR_ROOM];
  int16_t quadRows[FIR_QUAD_ROOM];
  // The step response on the integration grid, G((i + 1) / FIR_FINE) at [i]: the
  // source of rows, and what ym_filter_step reads.
  float fine[FIR_MAX_TAPS * FIR_FINE];
  // The alternation's share A on the same grid, the source of altRows.
  float altFine[FIR_MAX_TAPS * FIR_FINE];
};

// A level change of the step signal: the level from step `step` on (side by side,
// one block load on ARM).
struct LevelChange {
  int32_t step, level;
};
constexpr int EVENT_ROOM = YM_MAX_STEPS + 2;
constexpr int ALT_ROOM = 4096;
constexpr int PAIR_ROOM = 4096;
constexpr int SAMPLE_ROOM = YM_MAX_STEPS / 5 + 4;
// The noise pass may store up to 7 words past a stretch (which the next one overwrites).
constexpr int NOISE_SPARE = 8;

// Tone registers as the tone loops use them, kept up to date through the tone pass.
struct ToneSetup {
  int32_t period[3];
  int32_t left[3];  // steps before each voice's next toggle (0: at the next step)
  int32_t toneOff, fixed, envelopeVoices;
  int heard;        // bit v: voice v's square wave can change the level and has a period above 1
  int32_t fast;      // nibbles of the heard voices with period 1, which toggle every step
  int32_t shortest;  // shortest period of the voices in `heard`, at most RUN_PERIOD_MIN
  // The chip's noise and envelope words of the steps, carried with the setup: the
  // loops hold them in registers, where the buffers' offsets in the chip's record
  // are too far for an ARM load's immediate.
  const int32_t* noise = nullptr;
  const int32_t* envelope = nullptr;
};

// Progress of one mix through its queues, kept across the pieces of a long mix.
struct MixState {
  int32_t base;      // cycle of the mix's first step
  int steps;         // steps of the whole mix
  int cursorN, cursorE, cursorT;
  int piece, pieceEnd;  // the steps [piece, pieceEnd) being rendered
  int envelopeDone;  // the step the envelope has reached (its words stored or skipped)
  int32_t latestT;   // latest cycle among the queue T writes taken so far
  int32_t noiseVoices;  // nibbles of the voices whose noise is on at some point of the mix
  bool noiseHeard;   // one of them has a level at some point of the mix
  bool envelopeHeard;  // some voice is in envelope mode at some point of the mix
  int mixer;         // the tone pass's own register 7
  ToneSetup tone;
};

// Shape bits of register 13 as the envelope loop uses them.
struct EnvelopeShape {
  int32_t period;        // registers 12:11, 0 counting as 1
  int32_t after;         // mask once a cycle ends: 31 when the shape continues
  int32_t flip;          // 31 when alternate differs from hold: direction turns each cycle
  int32_t newIncrement;  // 0 when hold stops the position
};

// The envelope's counters, as the record keeps them (envelopeCounter ... envelopeIncrement).
struct EnvelopeCounters {
  int32_t counter, mask, xorBits, position, increment;
};

struct Emitter;

}  // namespace ym2149_internal

// One YM-2149, with its bus plug-in "YM-2149" on page 0x88: select port 0xFF8800,
// data port 0xFF8802. The record points into itself (its tables): it is not copied.
struct Ym2149 {
  using YmWrite = ym2149_internal::YmWrite;
  using YmQueue = ym2149_internal::YmQueue;
  using FirTables = ym2149_internal::FirTables;
  using LevelChange = ym2149_internal::LevelChange;
  using ToneSetup = ym2149_internal::ToneSetup;
  using MixState = ym2149_internal::MixState;
  using EnvelopeShape = ym2149_internal::EnvelopeShape;
  using Emitter = ym2149_internal::Emitter;

  IoPlugin io{};  // io.owner is the record
  // What the ports' writes read and keep.
  ym2149_internal::PortState port = {INT32_MIN, 0, {}};
  uint8_t registers[16]{};

  int32_t envelopeCounter = 0;
  int32_t envelopeMask = 0;
  int32_t envelopeXor = 0;
  int32_t envelopePosition = 0;
  int32_t envelopeIncrement = 0;

  uint32_t noiseLfsr = 0;
  int32_t noiseCounter = 0;

  int32_t toneCounter[3]{};
  int32_t toneBits = 0;

  // Level index nibbles the queued volume writes set (ORed), and their envelope bits.
  int32_t queuedLoud = 0, queuedEnvelope = 0;

  // The edges of the noise and envelope words counted and the tone pass's cursors in them.
  int noiseEdgeCount = 0, noiseEdgeCursor = 0;
  int envelopeEdgeCount = 0, envelopeEdgeCursor = 0;

  int32_t leftoverCycles = 0;
  int32_t sampleRate = 0;
  int32_t voiceMask = 0xFFF;

  // The decimation tables in use: the compiled ones of 44100 Hz or firOther.
  const FirTables* fir = nullptr;

  // The level changes made by the tone pass for the piece being rendered, and the
  // level of the last step made.
  int evCount = 0;
  int32_t evLast = 0;
  int altCount = 0;
  int pairCount = 0;
  // The level at the end of the last piece and the next sample's instant in
  // 1/FIR_PHASES steps after the next piece's start (outKey + outKeyRem / rate).
  int32_t outLevel = 0;
  int32_t outKey = 0;
  uint32_t outKeyRem = 0;
  // The running sum of the sample differences, with half of the last bit for rounding.
  uint32_t outSum = 1u << (ym2149_internal::FIR_SHIFT - 1);

  // Level changes of the piece, in step order: the level from step ev[i].step on is ev[i].level.
  LevelChange ev[ym2149_internal::EVENT_ROOM]{};
  // Alternations of the piece, in step order: from altStep[i] on, altAmp[i] x (-1)^(k -
  // altStep[i]) in half levels is added at step k (an end is the opposite alternation).
  int32_t altStep[ym2149_internal::ALT_ROOM]{};
  int32_t altAmp[ym2149_internal::ALT_ROOM]{};
  // Runs of pairs of the piece, in step order: pairRun[i] pairs, from pairStep[i] on
  // every second step, each a change of pairAmp[i] at its step and the opposite at
  // the next (a voice of period 1 in envelope mode, over a run of equal envelope words,
  // between levels a and b); their changes are not in `ev`.
  int32_t pairStep[ym2149_internal::PAIR_ROOM]{};
  int32_t pairAmp[ym2149_internal::PAIR_ROOM]{};
  int32_t pairRun[ym2149_internal::PAIR_ROOM]{};
  // The samples of a piece (at most one per 5 steps) as differences from the sample
  // before, in 1/16384; between pieces they are zero but for the differences already
  // made for the next piece's first reach + 1 samples. Kept modulo 2^32.
  uint32_t sampleDelta[ym2149_internal::SAMPLE_ROOM + ym2149_internal::FIR_REACH_MAX + 2]{};

  // The noise and envelope words of the steps of a piece, and spare words.
  int32_t noiseBuffer[YM_MAX_STEPS + ym2149_internal::NOISE_SPARE]{};
  int32_t envelopeBuffer[YM_MAX_STEPS + 1]{};
  // The steps of the piece where the noise word may change (each stretch's first
  // step and each shift), in order, closed by INT32_MAX; the tone pass reads them
  // from `noiseEdgeCursor` on instead of comparing the words step by step.
  int32_t noiseEdge[YM_MAX_STEPS + 2]{};
  // The same for the envelope words (each stretch's first step and each move).
  int32_t envelopeEdge[YM_MAX_STEPS + 2]{};
  // The output samples of the last mix.
  int32_t outputBuffer[YM_MAX_STEPS]{};

  // Writes waiting for the next mix: T for tone periods and volumes, N for the noise
  // period and the mixer (which queue T takes as well), E for the envelope.
  YmQueue queueT{}, queueN{}, queueE{};
  // The decimation tables of a rate other than 44100 Hz, made when it is asked for.
  FirTables firOther{};

  // The workings (chips/ym2149.cpp), through the functions below.
  int init();
  int reset();
  int sampling_rate(int rate);
  int mix(uint32_t cycles);
  double filter_step(double offset);
  void noise_skip(int n);
  void noise_generate(int32_t* out, int n);
  EnvelopeShape envelope_shape();
  void envelope_skip(int n);
  void envelope_generate(int32_t* out, int n);
  void envelope_apply(const YmWrite& w);
  void tone_period(ToneSetup& s, int v);
  void tone_volume(ToneSetup& s, int v);
  ToneSetup tone_setup(int mixer);
  void noise_pass(MixState& m, int from, int to);
  void envelope_run_to(MixState& m, int to, bool store);
  void envelope_words(MixState& m, int from, int to);
  int32_t volume_index();
  int32_t noise_voices();
  void volume_scan(MixState& m);
  template <bool NOISE, bool ENVELOPE>
  int32_t step_level(const ToneSetup& s, int32_t bits, int i);
  template <bool NOISE, bool ENVELOPE>
  void tone_steps(ToneSetup& s, int from, int to);
  void fast_envelope_run(const ToneSetup& c, int32_t bits, int32_t fast, int i, int end, Emitter& emit);
  template <bool NOISE, bool ENVELOPE, bool FAST>
  void tone_runs(ToneSetup& s, int from, int to);
  template <bool NOISE, bool ENVELOPE>
  void tone_generate_with(ToneSetup& s, int from, int to);
  void tone_generate(MixState& m, int from, int to);
  void tone_apply(MixState& m, const YmWrite& w);
  void tone_pass(MixState& m, int from, int to);
  double fine_step(double offset);
  void fir_build(int32_t rate);
  template <int REACH>
  int scatter_changes(int32_t limit);
  template <int REACH>
  void scatter_alternations(int32_t key, uint32_t rem);
  template <int REACH>
  void scatter_pairs(int32_t key, uint32_t rem);
  void fir_change_rate();
  int resample(int steps, int32_t* out, int room);
  void queue_tone_write(int reg, int value, int32_t at);
  void queue_tone_only(int reg, int value, uint32_t cycle);
  void queue_write(int reg, int value, uint32_t cycle);
  uint32_t io_read_byte(uint32_t address, uint32_t cycle);
  uint32_t io_read_word(uint32_t address, uint32_t cycle);
  uint32_t io_read_long(uint32_t address, uint32_t cycle);
  void io_write_byte(uint32_t address, uint32_t value, uint32_t cycle);
  void io_write_word(uint32_t address, uint32_t value, uint32_t cycle);
  void io_write_long(uint32_t address, uint32_t value, uint32_t cycle);
  void io_adjust_cycles(uint32_t elapsed);
};

// Fills a table with the unscaled level model (0 at index 0, 65535 at 4095).
void ym_build_level_table(uint16_t* table);

// Sets ym->io (unattached), rescales ymLevelTable (once), resets the chip and
// settles the output rate: the record is usable after it.
int ym_init(Ym2149* ym);
// Power-on registers (mixer 0x3F, shape 10), empty queues.
int ym_reset(Ym2149* ym);
// 0 queries; any other rate is limited to 6000-50000. Returns the rate in effect.
int ym_sampling_rate(Ym2149* ym, int rate);
// Queues a write to register 0-13 at a CPU cycle of the current frame.
void ym_write_register(Ym2149* ym, int reg, int value, uint32_t cycle);
// The latest value written to a register, queued writes included; 0 above 13.
int ym_read_register(const Ym2149* ym, int reg);
// Renders the given CPU cycles of queued writes, in pieces of the step buffers when
// longer; returns the samples left in the output buffer (at most YM_MAX_STEPS).
// The output instants run on from mix to mix (as do the cycles short of a step),
// so mixes of any length make, on average, exactly cycles x rate / 8000000
// samples: 160000 cycles give 882 at 44100 Hz, 40000 cycles 220 and 221 in turn.
// A sample is the sound up to 28 steps (112 us) before its instant, the
// decimation filter's delay.
int ym_mix(Ym2149* ym, uint32_t cycles);
// The samples of the last mix, valid until the next mix: the chip's unipolar
// output, 0 for silence up to 53247 with all three voices at full level, low-pass
// filtered for the output rate; its ringing takes a sample beyond either end by
// about 10% of an edge, 17.6% of the range at worst (-9400 to 62700). The DC is
// the caller's.
int32_t* ym_output_buffer(Ym2149* ym);
// The decimation filter's step response at the rate in effect, offset steps after
// a change of level (0 up to the change, 1 from its end, 56 steps on at 44100 Hz).
// Sample n of a stream from reset is at instant key(n) / YM_FILTER_PHASES steps,
// key(n) = n x 8000000 / rate rounded down; a change of d at step e adds
// d x G(k(e) / YM_FILTER_PHASES + (n - n0) x 250000 / rate) to sample n >= n0,
// n0 being the first sample after the change and k(e) = key(n0) - e x
// YM_FILTER_PHASES. For tests and measurement; the mix reads tables made from it.
double ym_filter_step(Ym2149* ym, double offset);
// The decimation tables of 44100 Hz are made when compiled, those of other rates
// when asked for, by the same code. For tests: the entries (and settings) of the
// compiled tables that differ from those the library's math makes now, 0 when
// none do.
int ym_filter_tables_differences();
// Bits 0-2: voices 0-2 audible.
void ym_set_voices(Ym2149* ym, int bits);
int ym_get_voices(const Ym2149* ym);
