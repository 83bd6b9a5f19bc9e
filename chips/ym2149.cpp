// YM-2149 emulator on the 68000 bus.
//
//   port writes -> three cycle-stamped queues (T: tone/mixer/volume, N: noise, E: envelope)
//   ym_mix: noise pass -> noise words (only when heard, else advanced in closed
//           form), envelope words as the tone pass needs them (only where a voice is
//           in envelope mode; a short envelope period's 64-move repeat is copied;
//           each lists the steps where its word may change, which the tone runs
//           read), tone pass -> the steps where the level changes (one per run
//           between square-wave toggles, cut only by writes that change a
//           register), decimation FIR -> output samples at the output rate; a
//           stretch longer than the step buffers goes in pieces
//
// The output is the chip's own: unipolar levels, 0 for silence. The decimation
// filter is a polyphase FIR of 56 steps from the 250 kHz step rate: each level
// change adds its share to the ten samples within its reach (a run of equal steps
// costs nothing, a period-1 square wave its two ends; a period-1 voice in envelope
// mode takes its changes four at a time from rows made of theirs, which add exactly
// the same), so a sample costs at most
// what the full FIR would and usually a few multiply-adds; its instants run on
// from one mix to the next. The shares are kept as differences from sample to
// sample, so one running sum makes the samples (level and corrections at once).
#include "chips/ym2149.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <utility>

using namespace ym2149_internal;

uint16_t ymLevelTable[4096];

namespace ym2149_internal {
namespace {

// The tables below are made when compiled where the compiler evaluates sin, sqrt,
// pow and lround in constant expressions (GCC does); elsewhere (clang, for the
// fuzzing build) the same code runs once before main.
#if defined(__GNUC__) && !defined(__clang__)
#define YM_MATH_CONSTEXPR constexpr
#define YM_MATH_CONST constexpr
#else
#define YM_MATH_CONSTEXPR inline
#define YM_MATH_CONST const
#endif

// Modified Bessel function I0, for the Kaiser window.
constexpr double bessel_i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 30 && term > 1e-12 * sum; k++) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// A response on the integration grid at an offset, between its points (grid
// point i is at (i + 1) / FIR_FINE steps; 0 at offset 0, `after` past the grid).
constexpr double fine_read(const FirTables& f, const float* grid, double offset, double after) {
  if (offset <= 0) return 0;
  const double x = offset * FIR_FINE;
  const int i = static_cast<int>(x);
  if (i >= f.taps * FIR_FINE) return after;
  const double a = i > 0 ? grid[i - 1] : 0, b = grid[i];
  return a + (b - a) * (x - i);
}

// Makes the rows of `changes` alternating changes (FirTables::pairRows) from the
// rows of one.
YM_MATH_CONSTEXPR void fir_make_alternating(FirTables& f, int16_t* rows, int changes) {
  const int span = FIR_PHASES * (changes - 1);
  for (int x = 1; x < f.rowCount; x++)
    for (int carry = 0; carry < (x <= span ? 2 : 1); carry++) {
      int16_t* const row = rows + (x <= span ? 2 * x - 2 + carry : x + span - 1) * f.pairStride;
      int sum[FIR_REACH_MAX + 3] = {};
      for (int j = 0; j < changes; j++) {
        // Change j, FIR_PHASES x j after the first: before the instant, or after it.
        const int before = x - FIR_PHASES * j;
        const bool next = before <= 0;
        const int oq = next ? before + f.keyStep + carry : before;
        const int sign = (j & 1) ? -1 : 1;
        for (int k = 0; k <= f.reach; k++) sum[k + next] += sign * f.rows[oq * f.stride + k];
      }
      for (int k = 0; k < f.pairStride; k++) row[k] = static_cast<int16_t>(sum[k]);
    }
}

// Makes the decimation tables for an output rate. The sinc's cut-off and length
// follow the rate between 22050 and 44100 Hz. The kernel is integrated on a grid
// of FIR_FINE points per step; the moving sum makes G the mean of the sinc's own
// step response over the last FIR_BOX steps. The same code runs when compiled
// (for the default rate) and at run time (for the others).
YM_MATH_CONSTEXPR void fir_make(FirTables& f, int32_t rate) {
  const int32_t r = rate < 22050 ? 22050 : rate > 44100 ? 44100 : rate;
  const int sincSteps = (FIR_SINC_STEPS * 44100 + r / 2) / r;
  const double cutoff = FIR_CUTOFF * r / 44100.0 / 250000.0;  // cycles per step
  constexpr int BOX = FIR_BOX * FIR_FINE;
  const int taps = sincSteps + FIR_BOX;
  const int sincPoints = sincSteps * FIR_FINE;
  // The kernel's points first, then in place its step response.
  const double edge = bessel_i0(FIR_BETA);
  double total = 0;
  for (int k = 0; k < sincPoints; k++) {
    const double t = (k + 0.5) / FIR_FINE - sincSteps / 2.0;
    const double x = 2 * cutoff * t;
    const double sinc = x == 0 ? 1 : std::sin(M_PI * x) / (M_PI * x);
    const double w = t / (sincSteps / 2.0);
    const double h = sinc * bessel_i0(FIR_BETA * std::sqrt(1 - w * w)) / edge;
    f.fine[k] = static_cast<float>(h);
    total += h;
  }
  double ring[BOX] = {};
  double sinc = 0, window = 0;  // the sinc's step response, and its sum over the ring
  for (int k = 0; k < taps * FIR_FINE; k++) {
    sinc = k < sincPoints ? sinc + f.fine[k] / total : 1;
    window += sinc - ring[k % BOX];
    ring[k % BOX] = sinc;
    f.fine[k] = static_cast<float>(window / BOX);
  }
  f.taps = taps;
  // The alternation's share: A(t) = (G(t) - G(t - 1)) - A(t - 1), one step back.
  for (int k = 0; k < taps * FIR_FINE; k++) {
    const double back = k >= FIR_FINE ? f.fine[k - FIR_FINE] : 0;
    const double before = k >= FIR_FINE ? f.altFine[k - FIR_FINE] : 0;
    f.altFine[k] = static_cast<float>(f.fine[k] - back - before);
  }
  // The output period in steps and in 1/FIR_PHASES steps.
  const double period = 250000.0 / rate;
  f.keyStep = static_cast<int32_t>(8000000 / rate);
  f.keyPart = static_cast<uint32_t>(8000000 % rate);
  f.blockStep = FIR_INSTANT_BLOCK * f.keyStep + static_cast<int32_t>(FIR_INSTANT_BLOCK * f.keyPart / rate);
  f.blockPart = FIR_INSTANT_BLOCK * f.keyPart % static_cast<uint32_t>(rate);
  f.rowCount = f.keyStep + 2;
  // Samples within the kernel's reach of a change: offsets below taps.
  f.reach = static_cast<int>((taps - 1.0 / FIR_PHASES) / period) + 1;
  if (f.reach > FIR_REACH_MAX) f.reach = FIR_REACH_MAX;
  f.stride = (f.reach + 2) & ~1;
  for (int oq = 0; oq < f.rowCount; oq++) {
    // The shares at the samples within reach, rounded, then their differences.
    long g[FIR_REACH_MAX + 1] = {}, alt[FIR_REACH_MAX + 1] = {};
    for (int k = 0; k < f.reach; k++) {
      const double offset = static_cast<double>(oq) / FIR_PHASES + k * period;
      g[k] = std::lround((fine_read(f, f.fine, offset, 1) - 1) * (1 << FIR_SHIFT)) + (1 << FIR_SHIFT);
      alt[k] = std::lround(fine_read(f, f.altFine, offset, 0) * (1 << (FIR_SHIFT - 1)));
    }
    // Past the reach the change's share is the whole step, the alternation's none.
    g[f.reach] = 1 << FIR_SHIFT;
    for (int k = 0; k < f.stride; k++) {
      const bool in = k <= f.reach;
      f.rows[oq * f.stride + k] = static_cast<int16_t>(in ? g[k] - (k > 0 ? g[k - 1] : 0) : 0);
      f.altRows[oq * f.stride + k] = static_cast<int16_t>(in ? alt[k] - (k > 0 ? alt[k - 1] : 0) : 0);
    }
  }
  f.pairStride = (f.reach + 3) & ~1;
  fir_make_alternating(f, f.pairRows, 2);
  fir_make_alternating(f, f.quadRows, 4);
  f.rate = rate;
}

YM_MATH_CONSTEXPR FirTables fir_made(int32_t rate) {
  FirTables f{};
  fir_make(f, rate);
  return f;
}

// The tables of the default rate are made when compiled, those of another rate
// when it is asked for.
constexpr int32_t FIR_DEFAULT_RATE = 44100;
YM_MATH_CONST FirTables FIR_DEFAULT = fir_made(FIR_DEFAULT_RATE);

constexpr uint32_t SUM_ROUND = 1u << (FIR_SHIFT - 1);
// The running sum of a level with no corrections pending.
uint32_t sum_of_level(int32_t level) { return (static_cast<uint32_t>(level) << FIR_SHIFT) + SUM_ROUND; }

// Nibble of each voice in a level index (voice 0 is the chip's channel A).
constexpr int32_t VOICE_NIBBLE[3] = {0xF00, 0x0F0, 0x00F};

// Level model: each voice's output transistor is a conductance g, the three are
// tied together into one load, and the output follows the summed conductance G as
//   level(G) = K * (G^q / (1 + G^q))^p.
// g for each 4-bit level is chosen so that one voice alone gives the measured
// single-voice levels; K, q, p are fitted so that three equal voices at 13, 14 and
// 15 give the measured 35979, 50235 and 65535.
constexpr double LEVEL_K = 106298.48260137544;
constexpr double LEVEL_Q = 0.96468295908915247;
constexpr double LEVEL_P = 1.1732929869151425;
constexpr uint16_t ONE_VOICE_LEVEL[16] = {0,    110,  230,  355,   582,   801,   1227,  1701,
                                          2471, 3403, 5071, 6940, 10426, 14762, 23799, 36754};

YM_MATH_CONSTEXPR double level_of_conductance(double g) {
  if (g <= 0.0) return 0.0;
  double h = std::pow(g, LEVEL_Q);
  return LEVEL_K * std::pow(h / (1.0 + h), LEVEL_P);
}

YM_MATH_CONSTEXPR double conductance_of_level(double level) {
  if (level <= 0.0) return 0.0;
  double y = std::pow(level / LEVEL_K, 1.0 / LEVEL_P);
  return std::pow(y / (1.0 - y), 1.0 / LEVEL_Q);
}

// The envelope's 32 levels as the tone pass reads them: envelope level e of the
// voices in envelope mode lies between their fixed volumes lo and hi, at a weight
// of 1/256ths from lo to hi. An odd level 2v + 1 is fixed volume v (lo = hi = v,
// weight 0), so levels 0 and 1 are both silent. An even level 2v lies between
// volumes v - 1 and v: for one voice alone at the geometric mean of their levels
// (level 2 at half of level 3, volume 0 being silence). With other voices
// sounding, or several voices in envelope mode, the level is read at the same
// weight between the two mixes of the level table, the envelope voices at v - 1
// and at v: the table's interaction of the voices stays, and a fixed volume is
// exactly its table entry.
//   bits 0-11: hi in all three voices' nibbles; 12-23: lo likewise; 24-31: weight
YM_MATH_CONSTEXPR int32_t envelope_weight(int v) {
  if (v == 1) return 128;
  const double lo = ONE_VOICE_LEVEL[v - 1], hi = ONE_VOICE_LEVEL[v];
  return static_cast<int32_t>(std::lround(256.0 * (std::sqrt(lo * hi) - lo) / (hi - lo)));
}

// The level model of every level index, unscaled.
YM_MATH_CONSTEXPR void level_table_make(uint16_t* table) {
  double g[16] = {};
  for (int v = 0; v < 16; v++) g[v] = conductance_of_level(ONE_VOICE_LEVEL[v]);
  for (int idx = 0; idx < 4096; idx++) {
    const double level = level_of_conductance(g[idx >> 8] + g[(idx >> 4) & 15] + g[idx & 15]);
    const long rounded = std::lround(level);
    table[idx] = static_cast<uint16_t>(rounded > 65535 ? 65535 : rounded);
  }
}

// The level table and the envelope words, made when compiled (the same code as
// ym_build_level_table runs at run time).
struct LevelModel {
  uint16_t level[4096];
  int32_t envelopeWord[32];
  YM_MATH_CONSTEXPR LevelModel() : level(), envelopeWord() {
    level_table_make(level);
    for (int e = 0; e < 32; e++) {
      const int hi = e >> 1;
      const bool between = !(e & 1) && hi > 0;
      const int lo = between ? hi - 1 : hi;
      envelopeWord[e] = hi * 0x111 | (lo * 0x111) << 12 | (between ? envelope_weight(hi) : 0) << 24;
    }
  }
};
YM_MATH_CONST LevelModel LEVEL_MODEL;
const int32_t (&envelopeWord)[32] = LEVEL_MODEL.envelopeWord;

// ymLevelTable starts as the model before main, so that ym_init only has to rescale it.
struct LevelTableCopy {
  LevelTableCopy() { std::memcpy(ymLevelTable, LEVEL_MODEL.level, sizeof ymLevelTable); }
} levelTableCopy;

inline void queue_push(YmQueue& q, int reg, int value, uint32_t cycle) {
  if (q.count < YmQueue::SIZE) q.count++;
  YmWrite& w = q.entry[q.count - 1];
  w.cycle = static_cast<int32_t>(cycle);
  w.reg = static_cast<uint8_t>(reg);
  w.value = static_cast<uint8_t>(value);
}

// Step of the current mix at which a write at this cycle lands, kept within
// [done, steps] so that writes outside the mixed stretch cannot reach past it.
int step_of(int32_t cycle, int32_t base, int done, int steps) {
  // The difference in 32 bits; one that overflows is far outside either way.
  int32_t d;
  if (__builtin_sub_overflow(cycle, base, &d)) return cycle < 0 ? done : steps;
  const int32_t s = d >> 5;
  if (s < done) return done;
  if (s > steps) return steps;
  return s;
}

// The next 15 shifts of the noise register all take their feedback from bits of
// the current state, so k shifts (k <= 15) are one step: bit i of the new top
// k bits is bit i XOR bit i + 2.
constexpr uint32_t lfsr_shift(uint32_t s, uint32_t k) {
  return (s >> k) | (((s ^ (s >> 2)) & ((1u << k) - 1)) << (17 - k));
}

// The noise register after k shifts, 15 at a time.
constexpr uint32_t lfsr_shift_many(uint32_t s, uint32_t k) {
  for (; k >= 15; k -= 15) s = lfsr_shift(s, 15);
  return k ? lfsr_shift(s, k) : s;
}

// The shift is linear over GF(2) (the state is XORed and moved, never
// combined otherwise), so JUMP shifts of a state are the XOR of JUMP shifts
// of its three pieces of bits 0-5, 6-11 and 12-16, looked up in a table.
struct LfsrJump {
  uint32_t shifts;
  uint32_t piece[3][64];
  constexpr explicit LfsrJump(uint32_t n) : shifts(n), piece() {
    for (int p = 0; p < 3; p++)
      for (uint32_t v = 0; v < 64; v++) piece[p][v] = lfsr_shift_many((v << (6 * p)) & 0x1FFFF, n);
  }
  uint32_t apply(uint32_t s) const { return piece[0][s & 63] ^ piece[1][(s >> 6) & 63] ^ piece[2][(s >> 12) & 63]; }
};
// Made when compiled.
constexpr LfsrJump lfsrJumpLong(4096), lfsrJumpShort(256);

// The noise register after k shifts.
uint32_t lfsr_advance(uint32_t s, uint32_t k) {
  for (; k >= lfsrJumpLong.shifts; k -= lfsrJumpLong.shifts) s = lfsrJumpLong.apply(s);
  for (; k >= lfsrJumpShort.shifts; k -= lfsrJumpShort.shifts) s = lfsrJumpShort.apply(s);
  return lfsr_shift_many(s, k);
}

// Noise gate word: ones for the voices whose noise is off (register 7 bits 3-5),
// all ones while the shift register's bit 0 is set.
int32_t noise_off(int mixer) {
  int m = mixer >> 3;
  return ((m & 1) ? 0xF00 : 0) | ((m & 2) ? 0x0F0 : 0) | ((m & 4) ? 0x00F : 0);
}

}  // namespace
}  // namespace ym2149_internal

// Advances the noise over n steps without storing its words: the register shifts
// once max(threshold - counter, 1) steps on, then every max(threshold, 1) steps.
void Ym2149::noise_skip(int n) {
  int32_t threshold = 2 * (registers[6] & 0x3F);
  int32_t first = threshold - noiseCounter;
  if (first < 1) first = 1;
  if (n < first) {
    noiseCounter += n;
    return;
  }
  int32_t rest = n - first;
  int32_t period = threshold < 1 ? 1 : threshold;
  noiseLfsr = lfsr_advance(noiseLfsr, 1 + static_cast<uint32_t>(rest / period));
  noiseCounter = rest % period;
}

namespace ym2149_internal {
namespace {

// Stores n copies of a noise gate word, four a pass: the gate's runs (twice the
// noise period) are mostly a few steps long, too short for fill_steps' blocks.
inline void noise_fill(int32_t* out, int n, int32_t word) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    out[i] = word;
    out[i + 1] = word;
    out[i + 2] = word;
    out[i + 3] = word;
  }
  for (; i < n; i++) out[i] = word;
}

// The noise gates of n steps from a shift on, `threshold` steps each, and their
// edges from step `at` of the buffer on; the register's state after them, and the
// steps of the last gate. WIDTH > 0: a gate's words are stored WIDTH at a time
// (threshold <= WIDTH), up to WIDTH - 1 past n.
template <int WIDTH>
inline uint32_t noise_shifts(uint32_t s, int32_t threshold, int32_t off, int32_t* out, int n, int32_t*& e,
                             int32_t at, int& last) {
  while (n > 0) {
    int shifts = (n + threshold - 1) / threshold;
    if (shifts > 15) shifts = 15;
    for (int j = 1; j <= shifts; j++) {
      const int32_t gate = off | (-static_cast<int32_t>((s >> j) & 1) & 0xFFF);
      last = n < threshold ? n : threshold;
      *e++ = at;
      at += last;
      if (WIDTH > 0)
        for (int k = 0; k < WIDTH; k++) out[k] = gate;
      else
        noise_fill(out, last, gate);
      out += last;
      n -= last;
    }
    s = lfsr_shift(s, static_cast<uint32_t>(shifts));
  }
  return s;
}

}  // namespace
}  // namespace ym2149_internal

// Stores the noise gate words of n steps.
void Ym2149::noise_generate(int32_t* out, int n) {
  if (n <= 0) return;
  int32_t* const edge = noiseEdge;
  int edges = noiseEdgeCount;
  edge[edges++] = static_cast<int32_t>(out - noiseBuffer);
  int32_t threshold = 2 * (registers[6] & 0x3F);
  int32_t off = noise_off(registers[7]);
  if (threshold == 0) {
    // A shift every step: the gate of step j is bit j + 1 of the register as it
    // stands, for 15 steps at a time. Every step is an edge (the first is stored).
    edges--;
    uint32_t s = noiseLfsr;
    while (n > 0) {
      int k = n < 15 ? n : 15;
      for (int j = 0; j < k; j++) out[j] = off | (-static_cast<int32_t>((s >> (j + 1)) & 1) & 0xFFF);
      for (int j = 0; j < k; j++) edge[edges++] = static_cast<int32_t>(out + j - noiseBuffer);
      s = lfsr_shift(s, static_cast<uint32_t>(k));
      out += k;
      n -= k;
    }
    noiseLfsr = s;
    noiseCounter = 0;
    noiseEdgeCount = edges;
    return;
  }
  // The steps before the next shift keep the current gate.
  const int32_t word = off | ((noiseLfsr & 1) ? 0xFFF : 0);
  int32_t untilShift = threshold - noiseCounter;
  if (untilShift < 1) untilShift = 1;
  if (untilShift > n) {
    noise_fill(out, n, word);
    noiseCounter += n;
    noiseEdgeCount = edges;
    return;
  }
  noise_fill(out, untilShift - 1, word);
  out += untilShift - 1;
  n -= untilShift - 1;
  // A shift at the first step: the loop stores that edge.
  int32_t* e = edge + edges - (untilShift == 1);
  int32_t at = static_cast<int32_t>(out - noiseBuffer);
  // From each shift on, `threshold` steps share one gate: after j shifts it is
  // bit j of the register as it stands, for 15 shifts at a time. Gates of up to 8
  // steps are stored 4 or 8 words at once, past their end into the next.
  uint32_t s = noiseLfsr;
  int last = 0;
  if (threshold <= 4)
    s = noise_shifts<4>(s, threshold, off, out, n, e, at, last);
  else if (threshold <= 8)
    s = noise_shifts<8>(s, threshold, off, out, n, e, at, last);
  else
    s = noise_shifts<0>(s, threshold, off, out, n, e, at, last);
  noiseLfsr = s;
  noiseEdgeCount = static_cast<int>(e - edge);
  // The counter restarts at 0 at the shift step.
  noiseCounter = last - 1;
}

EnvelopeShape Ym2149::envelope_shape() {
  EnvelopeShape e;
  e.period = registers[12] * 256 + registers[11];
  if (e.period == 0) e.period = 1;
  int shape = registers[13];
  e.after = (shape & 8) ? 31 : 0;
  e.flip = ((shape ^ (shape >> 1)) & 1) ? 31 : 0;
  e.newIncrement = (shape & 1) ^ 1;
  return e;
}

// Advances the envelope over n steps without storing its levels: the counter
// finishes its run, then the envelope moves once every period steps.
void Ym2149::envelope_skip(int n) {
  const EnvelopeShape e = envelope_shape();
  int32_t run = e.period - envelopeCounter;
  if (run >= 1) {
    int32_t k = run < n ? run : n;
    envelopeCounter += k;
    n -= k;
  }
  if (n == 0) return;
  int32_t moves = (n + e.period - 1) / e.period;
  envelopeCounter = n - (moves - 1) * e.period;
  if (!envelopeIncrement) return;
  int32_t toCycleEnd = 32 - (envelopePosition & 31);
  if (moves < toCycleEnd) {
    envelopePosition = (envelopePosition + moves) & 63;
    return;
  }
  envelopeMask = e.after;
  if (e.newIncrement) {
    int32_t cycleEnds = 1 + (moves - toCycleEnd) / 32;
    if (cycleEnds & 1) envelopeXor ^= e.flip;
    envelopePosition = (envelopePosition + moves) & 63;
  } else {
    envelopeXor ^= e.flip;
    envelopePosition = (envelopePosition + toCycleEnd) & 63;
    envelopeIncrement = 0;
  }
}

namespace ym2149_internal {
namespace {

// Stores n copies of a level: two a store (both halves alike, so byte order does
// not matter), and a long run doubles what it has stored with block copies.
inline void fill_steps(int32_t* words, int n, int32_t level) {
  // The words are aligned as int32_t: the pairs' stores need no byte copies on a core
  // without unaligned access.
  int32_t* const out = static_cast<int32_t*>(__builtin_assume_aligned(words, alignof(int32_t)));
  const uint64_t pair = static_cast<uint32_t>(level) * 0x100000001ull;
  const int head = n < 64 ? n : 64;
  int k = 0;
  for (; k + 8 <= head; k += 8) {
    std::memcpy(out + k, &pair, sizeof pair);
    std::memcpy(out + k + 2, &pair, sizeof pair);
    std::memcpy(out + k + 4, &pair, sizeof pair);
    std::memcpy(out + k + 6, &pair, sizeof pair);
  }
  for (; k + 2 <= head; k += 2) std::memcpy(out + k, &pair, sizeof pair);
  if (k < head) out[k++] = level;
  while (k < n) {
    int copy = k < n - k ? k : n - k;
    std::memcpy(out + k, out, sizeof(int32_t) * static_cast<size_t>(copy));
    k += copy;
  }
}

// One run of envelope levels: moves the envelope when its counter has run out,
// then stores its level until the next move or the end of n steps; returns the
// steps stored.
inline int envelope_run(const EnvelopeShape& e, EnvelopeCounters& v, int32_t* out, int n) {
  int32_t run = e.period - v.counter;
  int32_t position = v.position;
  if (run < 1) {
    position = v.position + v.increment;
    if ((position ^ v.position) & 32) {
      v.xorBits ^= e.flip;
      v.mask = e.after;
      v.increment = e.newIncrement;
    }
    v.counter = 0;
    run = e.period;
  }
  int32_t word = envelopeWord[v.mask & (position ^ v.xorBits)];
  int k = run < n ? run : n;
  v.counter += k;
  fill_steps(out, k, word);
  // Only bits 0-5 matter: the position within a cycle and the cycle's parity.
  v.position = position & 63;
  return k;
}

}  // namespace
}  // namespace ym2149_internal

// Stores the envelope level words of n steps. A held envelope keeps its level;
// a moving one whose cycle ends change nothing but its direction comes back to
// the same position, direction and counter every 64 moves, so past the first
// step its levels repeat every 64 periods and are copied, not stepped. The
// counters are taken into locals, which the stores of words and edges cannot alias.
void Ym2149::envelope_generate(int32_t* out, int n) {
  const EnvelopeShape e = envelope_shape();
  const int32_t repeat = 64 * e.period;
  int32_t* const edges = envelopeEdge;
  int32_t* edge = edges + envelopeEdgeCount;
  const int32_t* const buffer = envelopeBuffer;
  EnvelopeCounters v = {envelopeCounter, envelopeMask, envelopeXor, envelopePosition, envelopeIncrement};
  auto store = [&] {
    envelopeCounter = v.counter;
    envelopeMask = v.mask;
    envelopeXor = v.xorBits;
    envelopePosition = v.position;
    envelopeIncrement = v.increment;
    envelopeEdgeCount = static_cast<int>(edge - edges);
  };
  while (n > 0) {
    const int32_t at = static_cast<int32_t>(out - buffer);
    *edge++ = at;
    if (!v.increment) {
      fill_steps(out, n, envelopeWord[v.mask & (v.position ^ v.xorBits)]);
      store();
      envelope_skip(n);
      return;
    }
    if (v.mask == e.after && e.newIncrement && n > repeat + 1) {
      const int head = repeat + 1;
      int j = envelope_run(e, v, out, head), lastRun = 0;
      for (; j < head; j += envelope_run(e, v, out + j, head - j)) *edge++ = at + (lastRun = j);
      // Past the first run the envelope moves every period steps.
      for (int32_t q = lastRun + e.period; q < n; q += e.period) *edge++ = at + q;
      // out[j] = out[j - repeat] from step 1 on, a whole number of repeats a copy.
      for (int j = head; j < n;) {
        int back = (j - 1) / repeat * repeat;
        int count = back < n - j ? back : n - j;
        std::memcpy(out + j, out + j - back, sizeof(int32_t) * static_cast<size_t>(count));
        j += count;
      }
      store();
      envelope_skip(n - head);
      return;
    }
    int k = envelope_run(e, v, out, n);
    out += k;
    n -= k;
  }
  store();
}

void Ym2149::envelope_apply(const YmWrite& w) {
  registers[w.reg] = w.value;
  if (w.reg == 13) {
    envelopeXor = (w.value & 4) ? 0 : 31;
    envelopePosition = 0;
    envelopeIncrement = 1;
    envelopeMask = 31;
    // The first level (the top for a decay, 0 for an attack) lasts a whole period.
    envelopeCounter = 0;
  }
}

namespace ym2149_internal {
namespace {

// Shortest tone period (and stretch) that the run-length loop takes: below it
// the runs between toggles are too short to pay for themselves.
constexpr int32_t RUN_PERIOD_MIN = 8;

// Which voices' square waves reach the output, split into those of period 1 and
// the others, and the shortest period of the others.
void tone_heard(ToneSetup& s) {
  // Made in registers and stored once.
  int32_t heard = 0, fast = 0, shortest = RUN_PERIOD_MIN;
  const int32_t level = (s.fixed | s.envelopeVoices) & ~s.toneOff;
  for (int v = 0; v < 3; v++)
    if (level & VOICE_NIBBLE[v]) {
      const int32_t period = s.period[v];
      if (period == 1) {
        fast |= VOICE_NIBBLE[v];
      } else {
        heard |= 1 << v;
        if (period < shortest) shortest = period;
      }
    }
  s.heard = heard;
  s.fast = fast;
  s.shortest = shortest;
}

}  // namespace
}  // namespace ym2149_internal

// Takes voice v's period from registers 0-5, keeping the steps it has counted.
void Ym2149::tone_period(ToneSetup& s, int v) {
  int32_t period = registers[2 * v] + (registers[2 * v + 1] & 0x0F) * 256;
  if (period == 0) period = 1;
  // A counter runs 1..period and toggles its square wave on reaching it; a
  // shorter period than the count so far toggles at the next step.
  int32_t counter = s.period[v] - s.left[v];
  s.period[v] = period;
  s.left[v] = period - counter < 0 ? 0 : period - counter;
}

// Takes voice v's volume from registers 8-10: a fixed level or envelope mode.
inline void Ym2149::tone_volume(ToneSetup& s, int v) {
  int vol = registers[8 + v];
  s.envelopeVoices &= ~VOICE_NIBBLE[v];
  s.fixed &= ~VOICE_NIBBLE[v];
  if (vol & 0x10)
    s.envelopeVoices |= VOICE_NIBBLE[v] & voiceMask;
  else
    s.fixed |= (vol & 0xF) * 0x111 & VOICE_NIBBLE[v] & voiceMask;
}

namespace ym2149_internal {
namespace {

// Tone-off nibbles from the mixer's bits 0-2.
void tone_mixer(ToneSetup& s, int mixer) {
  s.toneOff = 0;
  for (int v = 0; v < 3; v++)
    if (mixer & (1 << v)) s.toneOff |= VOICE_NIBBLE[v];
}

}  // namespace
}  // namespace ym2149_internal

// The tone registers and counters as a mix starts.
ToneSetup Ym2149::tone_setup(int mixer) {
  ToneSetup s;
  s.toneOff = s.fixed = s.envelopeVoices = 0;
  for (int v = 0; v < 3; v++) {
    s.period[v] = toneCounter[v];
    s.left[v] = 0;
    tone_period(s, v);
    tone_volume(s, v);
  }
  tone_mixer(s, mixer);
  return s;
}

// The passes take the steps [from, to) of the mix (at most YM_MAX_STEPS), stored
// from the start of their buffer, and apply the queued writes at steps up to `to`.
void Ym2149::noise_pass(MixState& m, int from, int to) {
  int done = from;
  noiseEdgeCount = noiseEdgeCursor = 0;
  for (; m.cursorN < queueN.count; m.cursorN++) {
    const YmWrite& w = queueN.entry[m.cursorN];
    int at = step_of(w.cycle, m.base, done, m.steps);
    if (at > to) break;
    if (m.noiseHeard)
      noise_generate(noiseBuffer + done - from, at - done);
    else
      noise_skip(at - done);
    done = at;
    registers[w.reg] = w.value;
  }
  if (m.noiseHeard)
    noise_generate(noiseBuffer + done - from, to - done);
  else
    noise_skip(to - done);
  noiseEdge[noiseEdgeCount] = INT32_MAX;
}

// The envelope is taken as far as the tone pass needs it: its words (and edges) are
// stored only for the stretches where a voice is in envelope mode, and it is
// advanced in closed form through the others. Its steps, of the mix, from
// m.envelopeDone up to `to`, stored (`store`) or skipped, applying the queued writes
// at steps up to `to`; writes sharing a cycle take effect together.
void Ym2149::envelope_run_to(MixState& m, int to, bool store) {
  int done = m.envelopeDone;
  while (m.cursorE < queueE.count) {
    int32_t cycle = queueE.entry[m.cursorE].cycle;
    int at = step_of(cycle, m.base, done, m.steps);
    if (at > to) break;
    if (store)
      envelope_generate(envelopeBuffer + done - m.piece, at - done);
    else
      envelope_skip(at - done);
    done = at;
    for (; m.cursorE < queueE.count && queueE.entry[m.cursorE].cycle == cycle; m.cursorE++)
      envelope_apply(queueE.entry[m.cursorE]);
  }
  if (store)
    envelope_generate(envelopeBuffer + done - m.piece, to - done);
  else
    envelope_skip(to - done);
  m.envelopeDone = to;
  if (store) envelopeEdge[envelopeEdgeCount] = INT32_MAX;
}

// The envelope's words of the buffer steps [from, to) of the piece, for the tone
// pass. They are stored on past `to` by 32 moves of the envelope (words that may
// go unread): a stretch in envelope mode is often followed soon by another, and
// one longer run of words costs less than two short ones.
inline void Ym2149::envelope_words(MixState& m, int from, int to) {
  if (m.envelopeDone >= m.piece + to) return;
  if (m.envelopeDone < m.piece + from) envelope_run_to(m, m.piece + from, false);
  const int ahead = m.piece + to + 32 * envelope_shape().period;
  envelope_run_to(m, ahead < m.pieceEnd ? ahead : m.pieceEnd, true);
}

// Level index of the volume registers, a voice in envelope mode counting as 15.
int32_t Ym2149::volume_index() {
  int32_t idx = 0;
  for (int v = 0; v < 3; v++) {
    int vol = registers[8 + v];
    idx |= ((vol & 0x10) ? 0xF : (vol & 0xF)) << (8 - 4 * v);
  }
  return idx;
}

// Nibbles of the voices whose noise is on at some point of the noise pass.
int32_t Ym2149::noise_voices() {
  int32_t on = ~noise_off(registers[7]);
  for (int i = 0; i < queueN.count; i++)
    if (queueN.entry[i].reg == 7) on |= ~noise_off(queueN.entry[i].value);
  return on & 0xFFF;
}

// Whether some voice is in envelope mode at some point of the mix, and whether
// the noise reaches a voice with a level: the registers as the mix starts and
// what the queued volume writes reach.
void Ym2149::volume_scan(MixState& m) {
  const int32_t envelope = ((registers[8] | registers[9] | registers[10]) & 0x10) | queuedEnvelope;
  const int32_t loud = volume_index() | queuedLoud;
  m.envelopeHeard = envelope != 0;
  // Noise gates only voices with a level: a silent voice's noise is never heard.
  m.noiseVoices = noise_voices();
  m.noiseHeard = (m.noiseVoices & loud & voiceMask) != 0;
}

// Level of one step with the square waves `bits`: a table entry, or with voices
// in envelope mode a point between two (envelopeWord).
template <bool NOISE, bool ENVELOPE>
inline int32_t Ym2149::step_level(const ToneSetup& s, int32_t bits, int i) {
  const int32_t gate = NOISE ? (bits | s.toneOff) & s.noise[i] : bits | s.toneOff;
  if (!ENVELOPE) return ymLevelTable[gate & s.fixed];
  const uint32_t word = static_cast<uint32_t>(s.envelope[i]);
  const int32_t voices = gate & s.envelopeVoices;
  const int32_t fixed = gate & s.fixed;
  const int32_t lo = ymLevelTable[fixed | (voices & static_cast<int32_t>(word >> 12))];
  const int32_t hi = ymLevelTable[fixed | (voices & static_cast<int32_t>(word))];
  return lo + (((hi - lo) * static_cast<int32_t>(word >> 24)) >> 8);
}

namespace ym2149_internal {

// The list of level changes being written by the tone pass: the level from step
// i on, kept only when it differs from the level before (branch-free).
// The list is reached from the chip's record, which the loops hold anyway: one
// register fewer than a pointer of its own.
struct Emitter {
  Ym2149& ym;
  int count;
  int32_t last;
  explicit Emitter(Ym2149& y) : ym(y), count(y.evCount), last(y.evLast) {}
  ~Emitter() {
    ym.evCount = count;
    ym.evLast = last;
  }
  void operator()(int i, int32_t level) {
    ym.ev[count].step = i;
    ym.ev[count].level = level;
    count += level != last;
    last = level;
  }
};

}  // namespace ym2149_internal

// Every step: three counters, the toggles, one look-up.
template <bool NOISE, bool ENVELOPE>
void Ym2149::tone_steps(ToneSetup& s, int from, int to) {
  int32_t l0 = s.left[0], l1 = s.left[1], l2 = s.left[2];
  const int32_t p0 = s.period[0], p1 = s.period[1], p2 = s.period[2];
  int32_t bits = toneBits;
  Emitter emit(*this);
  for (int i = from; i < to; i++) {
    // t is all ones for a voice whose counter runs out at this step.
    int32_t t0 = --l0 >> 31, t1 = --l1 >> 31, t2 = --l2 >> 31;
    bits ^= (0xF00 & t0) | (0x0F0 & t1) | (0x00F & t2);
    l0 += p0 & t0;
    l1 += p1 & t1;
    l2 += p2 & t2;
    emit(i, step_level<NOISE, ENVELOPE>(s, bits, i));
  }
  s.left[0] = l0;
  s.left[1] = l1;
  s.left[2] = l2;
  toneBits = bits;
}

// A run [i, end) of tone_runs with period-1 voices and the envelope heard, no
// noise: the level changes with the period-1 voices at every step, and otherwise
// only where the envelope word may (its edges). The two levels are looked up once
// a stretch between edges, whose steps after the first alternate b, a, b, a...:
// pairs of opposite changes, listed as one run of pairs. The voices toggled at
// step i (even offsets) are in the state bits ^ fast. A function of its own, so
// that the other runs keep their registers.
__attribute__((noinline)) void Ym2149::fast_envelope_run(const ToneSetup& c, int32_t bits, int32_t fast, int i, int end,
                                                 Emitter& emit) {
  const int32_t* envelope = envelopeEdge + envelopeEdgeCursor;
  while (*envelope <= i) envelope++;
  for (int k = i; k < end;) {
    const int stop = *envelope < end ? *envelope : end;
    const int32_t flip = ((k - i) & 1) ? 0 : fast;
    const int32_t a = step_level<false, true>(c, bits ^ flip, k);
    const int32_t b = step_level<false, true>(c, bits ^ flip ^ fast, k);
    emit(k++, a);
    const int pairs = (stop - k) >> 1;
    if (a != b && pairs > 0) {
      if (pairCount < PAIR_ROOM) {
        pairStep[pairCount] = k;
        pairAmp[pairCount] = b - a;
        pairRun[pairCount++] = pairs;
      } else {
        for (int j = 0; j < pairs; j++) {
          emit(k + 2 * j, b);
          emit(k + 2 * j + 1, a);
        }
      }
    }
    k += 2 * pairs;
    if (k < stop) emit(k++, b);
    if (k == *envelope) envelope++;
  }
  envelopeEdgeCursor = static_cast<int>(envelope - envelopeEdge);
}

// Steps between toggles of the heard voices share their square waves: a run of
// them is one look-up, or two alternating ones while voices of period 1 toggle
// at every step (or only the noise and envelope masks per step); the voices not
// heard are advanced in closed form. FAST: there are period-1 voices, and they
// toggle at the first step.
template <bool NOISE, bool ENVELOPE, bool FAST>
void Ym2149::tone_runs(ToneSetup& s, int from, int to) {
  // Far enough that a voice not heard never reaches 0 within a mix.
  constexpr int32_t NEVER = 1 << 30;
  // The loop reads a copy, which the level changes it stores cannot alias, and keeps
  // the counters in registers.
  const ToneSetup c = s;
  int32_t d0 = (c.heard & 1) ? c.left[0] : NEVER;
  int32_t d1 = (c.heard & 2) ? c.left[1] : NEVER;
  int32_t d2 = (c.heard & 4) ? c.left[2] : NEVER;
  const int32_t p0 = c.period[0], p1 = c.period[1], p2 = c.period[2];
  const int32_t fast = FAST ? c.fast : 0;
  int32_t bits = toneBits;
  int i = from;
  Emitter emit(*this);
  for (;;) {
    int32_t run = d0 < d1 ? d0 : d1;
    if (d2 < run) run = d2;
    int end = to - i <= run ? to : i + run;
    if (!NOISE && !ENVELOPE && !FAST) {
      emit(i, step_level<false, false>(c, bits, 0));
    } else if (!NOISE && !ENVELOPE) {
      const int32_t a = step_level<false, false>(c, bits ^ fast, 0), b = step_level<false, false>(c, bits, 0);
      if (a != b && altCount + 2 <= ALT_ROOM) {
        // The run's mean (half a level low when a + b is odd) and its alternation.
        emit(i, (a + b) >> 1);
        altStep[altCount] = i;
        altAmp[altCount++] = a - b;
        altStep[altCount] = end;
        altAmp[altCount++] = ((end - i) & 1) ? a - b : b - a;
      } else {
        for (int k = i; k < end; k++) emit(k, ((k - i) & 1) ? b : a);
      }
    } else if (!FAST) {
      // The level changes only where the noise or envelope word may: at the run's
      // first step and the edges of either within it, merged.
      constexpr int32_t NONE = INT32_MAX;
      const int32_t* noise = NOISE ? noiseEdge + noiseEdgeCursor : nullptr;
      const int32_t* envelope = ENVELOPE ? envelopeEdge + envelopeEdgeCursor : nullptr;
      if (NOISE)
        while (*noise <= i) noise++;
      if (ENVELOPE)
        while (*envelope <= i) envelope++;
      emit(i, step_level<NOISE, ENVELOPE>(c, bits, i));
      for (;;) {
        const int32_t n = NOISE ? *noise : NONE, v = ENVELOPE ? *envelope : NONE;
        const int32_t k = n < v ? n : v;
        if (k >= end) break;
        emit(k, step_level<NOISE, ENVELOPE>(c, bits, k));
        if (NOISE) noise += n == k;
        if (ENVELOPE) envelope += v == k;
      }
      if (NOISE) noiseEdgeCursor = static_cast<int>(noise - noiseEdge);
      if (ENVELOPE) envelopeEdgeCursor = static_cast<int>(envelope - envelopeEdge);
    } else if (!NOISE) {
      fast_envelope_run(c, bits, fast, i, end, emit);
    } else {
      int32_t flip = fast;
      for (int k = i; k < end; k++, flip ^= fast) emit(k, step_level<NOISE, ENVELOPE>(c, bits ^ flip, k));
    }
    int32_t done = end - i;
    if (FAST) bits ^= fast & -(done & 1);
    d0 -= done;
    d1 -= done;
    d2 -= done;
    i = end;
    if (i == to) break;
    // The voices whose counters ran out toggle and start a period again.
    const int32_t z0 = -(d0 == 0), z1 = -(d1 == 0), z2 = -(d2 == 0);
    bits ^= (VOICE_NIBBLE[0] & z0) | (VOICE_NIBBLE[1] & z1) | (VOICE_NIBBLE[2] & z2);
    d0 += p0 & z0;
    d1 += p1 & z1;
    d2 += p2 & z2;
  }
  const int32_t d[3] = {d0, d1, d2};
  const int32_t n = to - from;
  for (int v = 0; v < 3; v++) {
    if (s.heard & (1 << v)) {
      s.left[v] = d[v];
    } else if (fast & VOICE_NIBBLE[v]) {
      // Period 1: still due at the next step.
    } else if (n > s.left[v]) {
      int32_t past = n - s.left[v] - 1;
      if ((past / s.period[v]) % 2 == 0) bits ^= VOICE_NIBBLE[v];
      s.left[v] = s.period[v] - 1 - past % s.period[v];
    } else {
      s.left[v] -= n;
    }
  }
  toneBits = bits;
}

// Steps every voice while a heard period or the stretch is short, else runs; a
// period-1 voice still waiting for its first toggle since reset takes that step
// alone.
template <bool NOISE, bool ENVELOPE>
void Ym2149::tone_generate_with(ToneSetup& s, int from, int to) {
  if (s.shortest < RUN_PERIOD_MIN || to - from < RUN_PERIOD_MIN) {
    tone_steps<NOISE, ENVELOPE>(s, from, to);
    return;
  }
  if (!s.fast) {
    tone_runs<NOISE, ENVELOPE, false>(s, from, to);
    return;
  }
  for (int v = 0; v < 3; v++)
    if ((s.fast & VOICE_NIBBLE[v]) && s.left[v]) {
      tone_steps<NOISE, ENVELOPE>(s, from, from + 1);
      if (++from == to) return;
      break;
    }
  tone_runs<NOISE, ENVELOPE, true>(s, from, to);
}

// Renders buffer steps [from, to) with the tone registers as they stand; the
// envelope's levels are read only while some voice is in envelope mode, the
// noise only while a voice with a level may have its noise on.
void Ym2149::tone_generate(MixState& m, int from, int to) {
  if (from >= to) return;
  tone_heard(m.tone);
  m.tone.noise = noiseBuffer;
  m.tone.envelope = envelopeBuffer;
  const bool envelope = m.envelopeHeard && m.tone.envelopeVoices;
  if (envelope) envelope_words(m, from, to);
  if (m.noiseHeard && ((m.tone.fixed | m.tone.envelopeVoices) & m.noiseVoices)) {
    if (envelope)
      tone_generate_with<true, true>(m.tone, from, to);
    else
      tone_generate_with<true, false>(m.tone, from, to);
  } else {
    if (envelope)
      tone_generate_with<false, true>(m.tone, from, to);
    else
      tone_generate_with<false, false>(m.tone, from, to);
  }
}

// Applies one queued tone, mixer or volume write.
void Ym2149::tone_apply(MixState& m, const YmWrite& w) {
  if (w.reg == 7) {
    m.mixer = w.value;
    tone_mixer(m.tone, m.mixer);
  } else {
    registers[w.reg] = w.value;
    if (w.reg <= 5)
      tone_period(m.tone, w.reg >> 1);
    else
      tone_volume(m.tone, w.reg - 8);
  }
}

// Tone steps of the piece [from, to), applying the queued writes at their steps.
// A write lands at its own step or at the step of an earlier write stamped later,
// whichever is later. A write that leaves its register as it was changes nothing
// and does not cut the stretch being generated. The envelope goes along (its
// words where they are heard) and ends the piece at `to` as well.
void Ym2149::tone_pass(MixState& m, int from, int to) {
  m.piece = from;
  m.pieceEnd = to;
  envelopeEdgeCount = envelopeEdgeCursor = 0;
  int done = from;  // steps generated
  // The cursor, the latest cycle and the count in registers across the calls (the
  // queue is not written while the mix runs).
  int cursor = m.cursorT;
  int32_t latest = m.latestT;
  const int count = queueT.count;
  for (; cursor < count; cursor++) {
    const YmWrite& w = queueT.entry[cursor];
    if (w.cycle > latest) latest = w.cycle;
    if ((w.reg == 7 ? m.mixer : registers[w.reg]) == w.value) continue;
    int at = step_of(latest, m.base, done, m.steps);
    if (at > to) break;
    tone_generate(m, done - from, at - from);
    done = at;
    tone_apply(m, w);
  }
  m.cursorT = cursor;
  m.latestT = latest;
  tone_generate(m, done - from, to - from);
  for (int v = 0; v < 3; v++) toneCounter[v] = m.tone.period[v] - m.tone.left[v];
  envelope_run_to(m, to, false);
}

double Ym2149::fine_step(double offset) { return fine_read(*fir, fir->fine, offset, 1); }

// Takes the decimation tables for an output rate.
void Ym2149::fir_build(int32_t rate) {
  if (rate == FIR_DEFAULT_RATE) {
    fir = &FIR_DEFAULT;
  } else {
    fir_make(firOther, rate);
    fir = &firOther;
  }
}

namespace ym2149_internal {
namespace {

// Adds a change's differences to the REACH + 1 samples from the first after it
// (the row's stride is that, rounded up to even). Unrolled when compiled: a loop's
// counter and branch would cost half again as much as its four instructions a
// sample (load, load, multiply-add, store). The products fit in 32 bits (a level
// difference times at most 2^15); their sums are taken modulo 2^32.
template <int REACH>
constexpr int fir_stride() {
  return (REACH + 2) & ~1;
}
template <int... K>
inline void scatter_each(uint32_t* sum, const int16_t* row, int32_t d, std::integer_sequence<int, K...>) {
  ((sum[K] += static_cast<uint32_t>(d * row[K])), ...);
}
template <int REACH>
inline void scatter(uint32_t* sum, const int16_t* row, int32_t d) {
  scatter_each(sum, row, d, std::make_integer_sequence<int, REACH + 1>());
}
#if defined(__arm__) && !defined(__thumb__)
// The reach of 44100 Hz on the handheld's ARM core: the eleven differences move in
// two block loads and stores (six and five registers), the taps in halfword loads,
// two in flight so that no multiply waits on its load.
#define YM_SCATTER_11(P, ROW, D, T0, T1)        \
  "ldmia " P ", {r5-r10}\n\t"                   \
  "ldrsh " T0 ", [" ROW ", #0]\n\t"             \
  "ldrsh " T1 ", [" ROW ", #2]\n\t"             \
  "mla r5, " T0 ", " D ", r5\n\t"               \
  "ldrsh " T0 ", [" ROW ", #4]\n\t"             \
  "mla r6, " T1 ", " D ", r6\n\t"               \
  "ldrsh " T1 ", [" ROW ", #6]\n\t"             \
  "mla r7, " T0 ", " D ", r7\n\t"               \
  "ldrsh " T0 ", [" ROW ", #8]\n\t"             \
  "mla r8, " T1 ", " D ", r8\n\t"               \
  "ldrsh " T1 ", [" ROW ", #10]\n\t"            \
  "mla r9, " T0 ", " D ", r9\n\t"               \
  "ldrsh " T0 ", [" ROW ", #12]\n\t"            \
  "mla r10, " T1 ", " D ", r10\n\t"             \
  "stmia " P "!, {r5-r10}\n\t"                  \
  "ldmia " P ", {r5-r9}\n\t"                    \
  "ldrsh " T1 ", [" ROW ", #14]\n\t"            \
  "mla r5, " T0 ", " D ", r5\n\t"               \
  "ldrsh " T0 ", [" ROW ", #16]\n\t"            \
  "mla r6, " T1 ", " D ", r6\n\t"               \
  "ldrsh " T1 ", [" ROW ", #18]\n\t"            \
  "mla r7, " T0 ", " D ", r7\n\t"               \
  "ldrsh " T0 ", [" ROW ", #20]\n\t"            \
  "mla r8, " T1 ", " D ", r8\n\t"               \
  "mla r9, " T0 ", " D ", r9\n\t"               \
  "stmia " P ", {r5-r9}\n\t"                    \
  "sub " P ", " P ", #24\n\t"
template <>
inline void scatter<10>(uint32_t* sum, const int16_t* row, int32_t d) {
  uint32_t* p = sum;
  int32_t t0, t1;
  asm(YM_SCATTER_11("%[p]", "%[r]", "%[d]", "%[t0]", "%[t1]")
      : [p] "+r"(p), [t0] "=&r"(t0), [t1] "=&r"(t1), "+m"(*reinterpret_cast<uint32_t(*)[11]>(sum))
      : [r] "r"(row), [d] "r"(d), "m"(*reinterpret_cast<const int16_t(*)[11]>(row))
      : "r5", "r6", "r7", "r8", "r9", "r10");
}
// The twelve differences of a row of alternating changes at that reach: two block
// loads and stores of six.
template <>
inline void scatter<11>(uint32_t* sum, const int16_t* row, int32_t d) {
  uint32_t* p = sum;
  int32_t t0, t1;
  asm("ldmia %[p], {r5-r10}\n\t"
      "ldrsh %[t0], [%[r], #0]\n\t"
      "ldrsh %[t1], [%[r], #2]\n\t"
      "mla r5, %[t0], %[d], r5\n\t"
      "ldrsh %[t0], [%[r], #4]\n\t"
      "mla r6, %[t1], %[d], r6\n\t"
      "ldrsh %[t1], [%[r], #6]\n\t"
      "mla r7, %[t0], %[d], r7\n\t"
      "ldrsh %[t0], [%[r], #8]\n\t"
      "mla r8, %[t1], %[d], r8\n\t"
      "ldrsh %[t1], [%[r], #10]\n\t"
      "mla r9, %[t0], %[d], r9\n\t"
      "ldrsh %[t0], [%[r], #12]\n\t"
      "mla r10, %[t1], %[d], r10\n\t"
      "stmia %[p]!, {r5-r10}\n\t"
      "ldmia %[p], {r5-r10}\n\t"
      "ldrsh %[t1], [%[r], #14]\n\t"
      "mla r5, %[t0], %[d], r5\n\t"
      "ldrsh %[t0], [%[r], #16]\n\t"
      "mla r6, %[t1], %[d], r6\n\t"
      "ldrsh %[t1], [%[r], #18]\n\t"
      "mla r7, %[t0], %[d], r7\n\t"
      "ldrsh %[t0], [%[r], #20]\n\t"
      "mla r8, %[t1], %[d], r8\n\t"
      "ldrsh %[t1], [%[r], #22]\n\t"
      "mla r9, %[t0], %[d], r9\n\t"
      "mla r10, %[t1], %[d], r10\n\t"
      "stmia %[p], {r5-r10}"
      : [p] "+r"(p), [t0] "=&r"(t0), [t1] "=&r"(t1), "+m"(*reinterpret_cast<uint32_t(*)[12]>(sum))
      : [r] "r"(row), [d] "r"(d), "m"(*reinterpret_cast<const int16_t(*)[12]>(row))
      : "r5", "r6", "r7", "r8", "r9", "r10");
}
#endif

// The output instants of a piece, in 1/FIR_PHASES steps from its start (key) and a
// remainder in 1/rate (rem), and the samples passed (first). Sample n's instant is
// key + rem / rate = its first instant + n x 8000000 / rate, so FIR_INSTANT_BLOCK
// periods at once step by their whole and remainder alike.
struct InstantClock {
  int32_t key;
  uint32_t rem;
  int first;
  int32_t rate, keyStep, blockStep, blockReach;
  uint32_t keyPart, blockPart;
  InstantClock(const Ym2149& ym, int32_t k, uint32_t r)
      : key(k),
        rem(r),
        first(0),
        rate(ym.sampleRate),
        keyStep(ym.fir->keyStep),
        blockStep(ym.fir->blockStep),
        // A block lies at or before an instant that far after its first.
        blockReach((FIR_INSTANT_BLOCK - 1) * (ym.fir->keyStep + 1)),
        keyPart(ym.fir->keyPart),
        blockPart(ym.fir->blockPart) {}
  // Whole 1/FIR_PHASES steps and a remainder of 1/rate, carried.
  static void step(int32_t& key, uint32_t& rem, int32_t whole, uint32_t part, int32_t rate) {
    const int32_t t = static_cast<int32_t>(rem + part) - rate;
    const int32_t under = t >> 31;
    rem = static_cast<uint32_t>(t + (rate & under));
    key += whole + 1 + under;
  }
#if defined(__arm__) && !defined(__thumb__)
  // The carry of rem + part >= rate, as rem >= rate - part, is the extra whole
  // 1/FIR_PHASES step (ADC) and tells whether rem wraps (ADDCC): three
  // instructions an instant.
  void pass(int32_t at) {
    if (at - key >= blockReach) {
      const int32_t reach = at - blockReach;
      const uint32_t back = static_cast<uint32_t>(rate) - blockPart;
      asm("1:\n\t"
          "subs %[rem], %[rem], %[back]\n\t"
          "adc %[key], %[key], %[whole]\n\t"
          "addcc %[rem], %[rem], %[rate]\n\t"
          "add %[first], %[first], %[n]\n\t"
          "cmp %[key], %[reach]\n\t"
          "ble 1b"
          : [key] "+r"(key), [rem] "+r"(rem), [first] "+r"(first)
          : [back] "r"(back), [whole] "r"(blockStep), [rate] "r"(rate), [reach] "r"(reach),
            [n] "I"(FIR_INSTANT_BLOCK)
          : "cc");
    }
    if (key <= at) {
      const uint32_t back = static_cast<uint32_t>(rate) - keyPart;
      asm("1:\n\t"
          "subs %[rem], %[rem], %[back]\n\t"
          "adc %[key], %[key], %[whole]\n\t"
          "addcc %[rem], %[rem], %[rate]\n\t"
          "add %[first], %[first], #1\n\t"
          "cmp %[key], %[at]\n\t"
          "ble 1b"
          : [key] "+r"(key), [rem] "+r"(rem), [first] "+r"(first)
          : [back] "r"(back), [whole] "r"(keyStep), [rate] "r"(rate), [at] "r"(at)
          : "cc");
    }
  }
#else
  // Moves on to the first instant after `at`.
  void pass(int32_t at) {
    for (; at - key >= blockReach; first += FIR_INSTANT_BLOCK) step(key, rem, blockStep, blockPart, rate);
    for (; key <= at; first++) step(key, rem, keyStep, keyPart, rate);
  }
#endif
};

}  // namespace
}  // namespace ym2149_internal

// The changes of the piece through the filter, with a reach known when compiled.
// The samples' instants advance as the changes need them: `key` is the instant of
// sample `first`, the first after the change being taken. Returns the samples
// whose instants fall in the piece (below limit).
template <int REACH>
int Ym2149::scatter_changes(int32_t limit) {
  constexpr int STRIDE = fir_stride<REACH>();
  InstantClock c(*this, outKey, outKeyRem);
  int32_t before = outLevel;
  // Read once: the stores to sampleDelta might otherwise alias the count.
  const int count = evCount;
  const int16_t* const rows = fir->rows;
  for (int j = 0; j < count; j++) {
    const int32_t at = ev[j].step * FIR_PHASES;
    c.pass(at);
    const int32_t level = ev[j].level;
    const int32_t d = level - before;
    before = level;
    scatter<REACH>(sampleDelta + c.first, rows + (c.key - at) * STRIDE, d);
  }
  // The piece's remaining instants; the next one opens the next piece.
  c.pass(limit - 1);
  outKey = c.key - limit;
  outKeyRem = c.rem;
  outLevel = before;
  return c.first;
}

namespace ym2149_internal {
namespace {

#if defined(__arm__) && !defined(__thumb__)
}  // namespace
}  // namespace ym2149_internal

// The changes at the reach of 44100 Hz on the handheld, in one loop of its own: the
// instant clock counts x = key - at (the next sample's instant after the change),
// which the carry of its remainder steps and whose sign ends the pass (five
// instructions an instant), and the loop keeps what the eleven multiply-adds leave
// no register for in a frame on the stack, three words stored and seven loaded a
// change:
//   [sp]      rem, the step of the last change, the level after it (stored back)
//   [sp, 12]  rate - keyPart, keyStep, rate, -blockReach, the rows, the end of
//             the changes, rate - blockPart, blockStep
//   [sp, 44]  where the three words go at the end
template <>
int Ym2149::scatter_changes<10>(int32_t limit) {
  static_assert(FIR_INSTANT_BLOCK == 8 && fir_stride<10>() == 12, "the loop steps 8 instants and rows of 12");
  InstantClock c(*this, outKey, outKeyRem);
  int32_t before = outLevel;
  const int count = evCount;
  if (count > 0) {
    int32_t frame[11] = {static_cast<int32_t>(c.rem),
                         0,
                         before,
                         c.rate - static_cast<int32_t>(c.keyPart),
                         c.keyStep,
                         c.rate,
                         -c.blockReach,
                         reinterpret_cast<int32_t>(fir->rows),
                         reinterpret_cast<int32_t>(ev + count),
                         c.rate - static_cast<int32_t>(c.blockPart),
                         c.blockStep};
    register const LevelChange* e asm("r0") = ev;
    register int32_t x asm("r1") = c.key;
    register int32_t* f asm("r2") = frame;
    register uint32_t* p asm("r3") = sampleDelta + c.first;
    asm volatile(
        // The frame: eleven words copied, and the address to store back to.
        "sub sp, sp, #48\n\t"
        "str r2, [sp, #44]\n\t"
        "ldmia r2!, {r4-r9}\n\t"
        "stmia sp, {r4-r9}\n\t"
        "ldmia r2, {r4-r8}\n\t"
        "add r2, sp, #24\n\t"
        "stmia r2, {r4-r8}\n"
        "1:\n\t"
        // rem, last step, level before; rate - keyPart, keyStep, rate, -blockReach.
        "ldmia sp, {r2, r4-r8, lr}\n\t"
        "ldmia r0!, {r9, r10}\n\t"
        "sub r12, r9, r4\n\t"
        "sub r1, r1, r12, lsl #5\n\t"
        "sub r4, r10, r5\n\t"
        "cmp r1, lr\n\t"
        "ble 5f\n"
        "2:\n\t"
        "cmp r1, #0\n\t"
        "bgt 4f\n"
        "3:\n\t"
        "subs r2, r2, r6\n\t"
        "addcc r2, r2, r8\n\t"
        "adcs r1, r1, r7\n\t"
        "add r3, r3, #4\n\t"
        "ble 3b\n"
        "4:\n\t"
        "stmia sp, {r2, r9, r10}\n\t"
        "ldr r12, [sp, #28]\n\t"
        "add r2, r1, r1, lsl #1\n\t"
        "add r2, r12, r2, lsl #3\n\t"
        YM_SCATTER_11("r3", "r2", "r4", "r12", "lr")
        "ldr r2, [sp, #32]\n\t"
        "cmp r0, r2\n\t"
        "blo 1b\n\t"
        "b 6f\n"
        // Eight instants at a time while the change is that far ahead.
        "5:\n\t"
        "ldr r5, [sp, #36]\n\t"
        "ldr r12, [sp, #40]\n"
        "7:\n\t"
        "subs r2, r2, r5\n\t"
        "addcc r2, r2, r8\n\t"
        "adc r1, r1, r12\n\t"
        "add r3, r3, #32\n\t"
        "cmp r1, lr\n\t"
        "ble 7b\n\t"
        "b 2b\n"
        "6:\n\t"
        "ldr r12, [sp, #44]\n\t"
        "ldmia sp, {r2, r4, r5}\n\t"
        "stmia r12, {r2, r4, r5}\n\t"
        "add sp, sp, #48"
        : "+r"(e), "+r"(x), "+r"(f), "+r"(p)
        :
        : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r12", "lr", "cc", "memory");
    c.key = x + frame[1] * FIR_PHASES;
    c.rem = static_cast<uint32_t>(frame[0]);
    c.first = static_cast<int>(p - sampleDelta);
    before = frame[2];
  }
  c.pass(limit - 1);
  outKey = c.key - limit;
  outKeyRem = c.rem;
  outLevel = before;
  return c.first;
}

namespace ym2149_internal {
namespace {

#endif

}  // namespace
}  // namespace ym2149_internal

// The alternations of the piece through the filter: as scatter_changes, from the
// piece's first instant (key, rem), with no level of their own.
template <int REACH>
void Ym2149::scatter_alternations(int32_t key, uint32_t rem) {
  constexpr int STRIDE = fir_stride<REACH>();
  InstantClock c(*this, key, rem);
  const int count = altCount;
  const int16_t* const rows = fir->altRows;
  for (int j = 0; j < count; j++) {
    const int32_t at = altStep[j] * FIR_PHASES;
    c.pass(at);
    scatter<REACH>(sampleDelta + c.first, rows + (c.key - at) * STRIDE, altAmp[j]);
  }
}

// The runs of pairs of the piece through the filter, from the piece's first
// instant (key, rem): two pairs at a time a row of quadRows, a last one a row of
// pairRows, found by the instant after the first change and whether the output
// period after that instant is the longer one.
template <int REACH>
void Ym2149::scatter_pairs(int32_t key, uint32_t rem) {
  constexpr int STRIDE = fir_stride<REACH + 1>();
  constexpr int32_t QUAD = 3 * FIR_PHASES, PAIR = FIR_PHASES;
  InstantClock c(*this, key, rem);
  const int count = pairCount;
  const int16_t* const quads = fir->quadRows;
  const int16_t* const pairs = fir->pairRows;
  const uint32_t longer = static_cast<uint32_t>(c.rate) - c.keyPart;
  for (int j = 0; j < count; j++) {
    const int32_t d = pairAmp[j];
    int32_t at = pairStep[j] * FIR_PHASES;
    int n = pairRun[j];
    for (; n >= 2; n -= 2, at += 4 * FIR_PHASES) {
      c.pass(at);
      const int32_t x = c.key - at;
      const int32_t row = x <= QUAD ? 2 * x - 2 + (c.rem >= longer) : x + QUAD - 1;
      scatter<REACH + 1>(sampleDelta + c.first, quads + row * STRIDE, d);
    }
    if (n) {
      c.pass(at);
      const int32_t x = c.key - at;
      const int32_t row = x <= PAIR ? 2 * x - 2 + (c.rem >= longer) : x + PAIR - 1;
      scatter<REACH + 1>(sampleDelta + c.first, pairs + row * STRIDE, d);
    }
  }
}

// Output samples of the steps [0, steps) of the piece from its level changes: the
// instants that fall in the piece, each the running sum of the differences up to
// it. At most `room` samples are stored. The sum, the differences made for the
// next piece's samples and the next instant carry over.
// Takes the tables of a new output rate: the corrections pending for the samples
// to come are dropped, the level stays.
void Ym2149::fir_change_rate() {
  fir_build(sampleRate);
  std::memset(sampleDelta, 0, sizeof sampleDelta);
  outSum = sum_of_level(outLevel);
  outKeyRem = 0;
}

int Ym2149::resample(int steps, int32_t* out, int room) {
  const int reach = fir->reach;
  const int32_t limit = steps * FIR_PHASES;
  // The scatters by reach (1 to FIR_REACH_MAX), each with its row length compiled in.
  static constexpr void (Ym2149::*ALTERNATIONS[FIR_REACH_MAX + 1])(int32_t, uint32_t) = {
      nullptr,
      &Ym2149::scatter_alternations<1>, &Ym2149::scatter_alternations<2>, &Ym2149::scatter_alternations<3>, &Ym2149::scatter_alternations<4>,
      &Ym2149::scatter_alternations<5>, &Ym2149::scatter_alternations<6>, &Ym2149::scatter_alternations<7>, &Ym2149::scatter_alternations<8>,
      &Ym2149::scatter_alternations<9>, &Ym2149::scatter_alternations<10>, &Ym2149::scatter_alternations<11>, &Ym2149::scatter_alternations<12>};
  static constexpr int (Ym2149::*CHANGES[FIR_REACH_MAX + 1])(int32_t) = {
      nullptr,
      &Ym2149::scatter_changes<1>, &Ym2149::scatter_changes<2>, &Ym2149::scatter_changes<3>, &Ym2149::scatter_changes<4>,
      &Ym2149::scatter_changes<5>, &Ym2149::scatter_changes<6>, &Ym2149::scatter_changes<7>, &Ym2149::scatter_changes<8>,
      &Ym2149::scatter_changes<9>, &Ym2149::scatter_changes<10>, &Ym2149::scatter_changes<11>, &Ym2149::scatter_changes<12>};
  static constexpr void (Ym2149::*PAIRS[FIR_REACH_MAX + 1])(int32_t, uint32_t) = {
      nullptr,
      &Ym2149::scatter_pairs<1>, &Ym2149::scatter_pairs<2>, &Ym2149::scatter_pairs<3>, &Ym2149::scatter_pairs<4>,
      &Ym2149::scatter_pairs<5>, &Ym2149::scatter_pairs<6>, &Ym2149::scatter_pairs<7>, &Ym2149::scatter_pairs<8>,
      &Ym2149::scatter_pairs<9>, &Ym2149::scatter_pairs<10>, &Ym2149::scatter_pairs<11>, &Ym2149::scatter_pairs<12>};
  static_assert(FIR_REACH_MAX == 12, "one scatter per reach");
  if (altCount > 0) {
    (this->*ALTERNATIONS[reach])(outKey, outKeyRem);
    altCount = 0;
  }
  if (pairCount > 0) {
    (this->*PAIRS[reach])(outKey, outKeyRem);
    pairCount = 0;
  }
  const int count = (this->*CHANGES[reach])(limit);
  // The array is left as it is found, zero but for the differences made for the
  // next piece's samples, which move to its start.
  const int made = count < room ? count : room;
  uint32_t sum = outSum;
  int n = 0;
#if defined(__arm__) && !defined(__thumb__)
  // Four samples at a time, the differences, the zeros left behind and the samples
  // each in one block load or store.
  if (made >= 4) {
    int32_t* o = out;
    uint32_t* delta = sampleDelta;
    int blocks = made >> 2;
    asm("mov r8, #0\n\t"
        "mov r9, #0\n\t"
        "mov r10, #0\n\t"
        "mov lr, #0\n"
        "1:\n\t"
        "ldmia %[delta], {r4-r7}\n\t"
        "add %[sum], %[sum], r4\n\t"
        "mov r4, %[sum], asr #14\n\t"
        "add %[sum], %[sum], r5\n\t"
        "mov r5, %[sum], asr #14\n\t"
        "add %[sum], %[sum], r6\n\t"
        "mov r6, %[sum], asr #14\n\t"
        "add %[sum], %[sum], r7\n\t"
        "mov r7, %[sum], asr #14\n\t"
        "stmia %[o]!, {r4-r7}\n\t"
        "stmia %[delta]!, {r8-r10, lr}\n\t"
        "subs %[blocks], %[blocks], #1\n\t"
        "bne 1b"
        : [o] "+r"(o), [delta] "+r"(delta), [sum] "+r"(sum), [blocks] "+r"(blocks)
        :
        : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "lr", "cc", "memory");
    static_assert(FIR_SHIFT == 14, "the block loop shifts by 14 bits");
    n = made & ~3;
  }
#endif
  for (; n + 4 <= made; n += 4) {
    uint32_t* const delta = sampleDelta + n;
    const uint32_t s0 = sum + delta[0], s1 = s0 + delta[1], s2 = s1 + delta[2], s3 = s2 + delta[3];
    out[n] = static_cast<int32_t>(s0) >> FIR_SHIFT;
    out[n + 1] = static_cast<int32_t>(s1) >> FIR_SHIFT;
    out[n + 2] = static_cast<int32_t>(s2) >> FIR_SHIFT;
    out[n + 3] = static_cast<int32_t>(s3) >> FIR_SHIFT;
    sum = s3;
    delta[0] = delta[1] = delta[2] = delta[3] = 0;
  }
  for (; n < made; n++) {
    sum += sampleDelta[n];
    out[n] = static_cast<int32_t>(sum) >> FIR_SHIFT;
    sampleDelta[n] = 0;
  }
  // Samples past the room are dropped, but the sum runs through them.
  for (; n < count; n++) {
    sum += sampleDelta[n];
    sampleDelta[n] = 0;
  }
  outSum = sum;
  if (count > 0)
    for (int k = 0; k <= reach; k++) {
      sampleDelta[k] = sampleDelta[count + k];
      sampleDelta[count + k] = 0;
    }
  evCount = 0;
  return made;
}

namespace ym2149_internal {
namespace {

// Registers 0-5 and 8-10 go to queue T alone, and only the writes that change them.
constexpr uint32_t TONE_ONLY = 0x073F;
inline bool tone_only(int reg) { return static_cast<unsigned>(reg) <= 13 && ((TONE_ONLY >> reg) & 1); }

}  // namespace
}  // namespace ym2149_internal

// Queues a write to a tone period or volume register that changes it, at a cycle
// no earlier than the latest such write's.
__attribute__((noinline)) void Ym2149::queue_tone_write(int reg, int value, int32_t at) {
  port.latestValue[reg] = static_cast<uint8_t>(value);
  queue_push(queueT, reg, value, static_cast<uint32_t>(at));
  if (reg >= 8) {
    // What the queued volumes reach, for the mix to know what is heard.
    // The level index nibble the write sets: the fixed level, or 15 in envelope
    // mode (bit 4), in the voice's place (register 8 is voice 0, bits 8-11).
    const int32_t nibble = (value & 0x10) ? 0xF : (value & 0xF);
    queuedLoud |= nibble << (4 * (10 - reg));
    queuedEnvelope |= value & 0x10;
  }
}

// A write to a tone period or volume register: its cycle made no earlier than the
// latest one's; queued when it changes the register. Inlined where the data port's
// writes arrive: a replay rewrites most registers with the values they hold.
inline void Ym2149::queue_tone_only(int reg, int value, uint32_t cycle) {
  int32_t at = static_cast<int32_t>(cycle);
  if (at < port.latestToneCycle) at = port.latestToneCycle;
  port.latestToneCycle = at;
  if (port.latestValue[reg] != value) queue_tone_write(reg, value, at);
}

// Queues a write to register 0-13 (others are ignored); the mixer goes to two queues.
void Ym2149::queue_write(int reg, int value, uint32_t cycle) {
  if (tone_only(reg)) {
    queue_tone_only(reg, value, cycle);
    return;
  }
  if (static_cast<unsigned>(reg) > 13) {
    // The two I/O ports (floppy and printer lines on the ST) only latch their value.
    if (reg == 14 || reg == 15) registers[reg] = port.latestValue[reg] = static_cast<uint8_t>(value);
    return;
  }
  port.latestValue[reg] = static_cast<uint8_t>(value);
  if (reg == 7) queue_push(queueT, reg, value, cycle);
  // Registers 6 and 7 go to queue N, 11-13 to queue E, the others to queue T.
  queue_push(reg == 6 || reg == 7 ? queueN : reg >= 11 ? queueE : queueT, reg, value, cycle);
}

uint32_t Ym2149::io_read_byte(uint32_t address, uint32_t) {
  return (address & 3) == 0 ? static_cast<uint32_t>(ym_read_register(this, port.selected)) : 0;
}

uint32_t Ym2149::io_read_word(uint32_t address, uint32_t cycle) { return io_read_byte(address, cycle) << 8; }

uint32_t Ym2149::io_read_long(uint32_t address, uint32_t cycle) {
  return (io_read_byte(address, cycle) << 24) | (io_read_byte(address + 2, cycle) << 8);
}

void Ym2149::io_write_byte(uint32_t address, uint32_t value, uint32_t cycle) {
  if (!(address & 2)) {
    port.selected = static_cast<uint8_t>(value);
  } else if (tone_only(port.selected)) {
    queue_tone_only(port.selected, static_cast<int>(value & 0xFF), cycle);
  } else {
    queue_write(port.selected, static_cast<int>(value & 0xFF), cycle);
  }
}

void Ym2149::io_write_word(uint32_t address, uint32_t value, uint32_t cycle) {
  io_write_byte(address, (value >> 8) & 0xFF, cycle);
}

void Ym2149::io_write_long(uint32_t address, uint32_t value, uint32_t cycle) {
  io_write_byte(address, (value >> 24) & 0xFF, cycle);
  io_write_byte(address + 2, (value >> 8) & 0xFF, cycle);
}

void Ym2149::io_adjust_cycles(uint32_t elapsed) {
  if (port.latestToneCycle != INT32_MIN)
    port.latestToneCycle = static_cast<int32_t>(static_cast<uint32_t>(port.latestToneCycle) - elapsed);
  for (YmQueue* q : {&queueT, &queueN, &queueE}) {
    q->base = static_cast<int32_t>(static_cast<uint32_t>(q->base) - elapsed);
    for (int i = 0; i < q->count; i++)
      q->entry[i].cycle = static_cast<int32_t>(static_cast<uint32_t>(q->entry[i].cycle) - elapsed);
  }
}

void ym_build_level_table(uint16_t* table) { level_table_make(table); }

int ym_init(Ym2149* ym) {
  ym->io = IoPlugin{
      nullptr,
      "YM-2149",
      0xFFFF8800,
      0xFFFF88FF,
      io_owner_read<Ym2149, &Ym2149::io_read_byte>,
      io_owner_read<Ym2149, &Ym2149::io_read_word>,
      io_owner_read<Ym2149, &Ym2149::io_read_long>,
      io_owner_write<Ym2149, &Ym2149::io_write_byte>,
      io_owner_write<Ym2149, &Ym2149::io_write_word>,
      io_owner_write<Ym2149, &Ym2149::io_write_long>,
      io_no_interrupt_at,
      io_no_next_interrupt,
      io_owner_adjust<Ym2149, &Ym2149::io_adjust_cycles>,
      io_owner_reset<Ym2149, ym_reset>,
      ym,
  };
  return ym->init();
}

int Ym2149::init() {
  // Scale so that the loudest level becomes 53247 (0xD000 - 1): 0x34000000 / 65536 = 13312.
  static std::once_flag scaled;
  std::call_once(scaled, [] {
    uint32_t q = 0x34000000u / (static_cast<uint32_t>(ymLevelTable[4095]) + 1);
    for (uint16_t& e : ymLevelTable) {
      uint32_t v = (e * q) >> 14;
      e = static_cast<uint16_t>(v > 0xD000 ? 0xD000 : v);
    }
  });
  reset();
  if (sampleRate == 0) sampleRate = 44100;
  if (fir == nullptr) fir = &FIR_DEFAULT;
  if (fir->rate != sampleRate) fir_build(sampleRate);
  return 0;
}

int ym_reset(Ym2149* ym) { return ym->reset(); }

int Ym2149::reset() {
  std::memset(registers, 0, sizeof registers);
  registers[7] = 0x3F;
  registers[13] = 10;
  port.selected = 0;
  envelopeCounter = 0x10000;
  envelopeMask = 31;
  envelopeXor = 31;
  envelopePosition = 0;
  envelopeIncrement = 1;
  noiseLfsr = 1;
  noiseCounter = 0;
  toneCounter[0] = toneCounter[1] = toneCounter[2] = 0;
  toneBits = 0;
  for (YmQueue* q : {&queueT, &queueN, &queueE}) {
    q->count = 0;
    q->base = 0;
  }
  queuedLoud = queuedEnvelope = 0;
  port.latestToneCycle = INT32_MIN;
  std::memcpy(port.latestValue, registers, sizeof port.latestValue);
  leftoverCycles = 0;
  evCount = 0;
  evLast = 0;
  altCount = 0;
  pairCount = 0;
  outLevel = 0;
  std::memset(sampleDelta, 0, sizeof sampleDelta);
  outSum = sum_of_level(0);
  outKey = 0;
  outKeyRem = 0;
  return 0;
}

int ym_sampling_rate(Ym2149* ym, int rate) { return ym->sampling_rate(rate); }

int Ym2149::sampling_rate(int rate) {
  if (rate == 0) return sampleRate;
  if (fir == nullptr) fir = &FIR_DEFAULT;
  if (rate < 6000) rate = 6000;
  if (rate > 50000) rate = 50000;
  sampleRate = rate;
  // The decimation tables are made here, outside the audio path.
  if (fir->rate != sampleRate) fir_change_rate();
  return sampleRate;
}

void ym_write_register(Ym2149* ym, int reg, int value, uint32_t cycle) { ym->queue_write(reg, value, cycle); }

int ym_read_register(const Ym2149* ym, int reg) {
  if (reg < 0 || reg > 15) return 0;
  return ym->port.latestValue[reg];
}

int ym_mix(Ym2149* ym, uint32_t cycles) { return ym->mix(cycles); }

int Ym2149::mix(uint32_t cycles) {
  if (sampleRate == 0) sampleRate = 44100;
  // The stretch ends at the last whole step; the cycles left over open the next mix.
  uint32_t total = static_cast<uint32_t>(leftoverCycles) + cycles;
  leftoverCycles = static_cast<int32_t>(total & 31);
  int32_t end = static_cast<int32_t>(cycles - static_cast<uint32_t>(leftoverCycles));
  MixState m;
  m.base = queueT.base;
  int64_t span = static_cast<int64_t>(end) - m.base;
  m.steps = span > 0 ? static_cast<int>(span >> 5) : 0;
  m.cursorN = m.cursorE = m.cursorT = 0;
  m.envelopeDone = 0;
  m.latestT = INT32_MIN;
  m.mixer = registers[7];
  m.tone = tone_setup(m.mixer);
  volume_scan(m);
  if (fir->rate != sampleRate) fir_change_rate();

  int made = 0;
  if (m.steps <= YM_MAX_STEPS) {
    if (m.steps > 0) {
      noise_pass(m, 0, m.steps);
    } else {
      for (int i = 0; i < queueN.count; i++) registers[queueN.entry[i].reg] = queueN.entry[i].value;
      for (int i = 0; i < queueE.count; i++) envelope_apply(queueE.entry[i]);
    }
    tone_pass(m, 0, m.steps);
    made = resample(m.steps, outputBuffer, YM_MAX_STEPS);
  } else {
    // A longer stretch goes in pieces that fit the step buffers; the filter's
    // changes and instants run on from piece to piece as from mix to mix. The
    // samples past the output buffer are dropped.
    int from = 0;
    while (from < m.steps) {
      int to = m.steps - from <= YM_MAX_STEPS ? m.steps : from + YM_MAX_STEPS;
      noise_pass(m, from, to);
      tone_pass(m, from, to);
      made += resample(to - from, outputBuffer + made, YM_MAX_STEPS - made);
      from = to;
    }
  }

  if (span > 0) m.base = end;
  for (YmQueue* q : {&queueT, &queueN, &queueE}) {
    q->count = 0;
    q->base = m.base;
  }
  queuedLoud = queuedEnvelope = 0;
  port.latestToneCycle = INT32_MIN;
  return made;
}

int32_t* ym_output_buffer(Ym2149* ym) { return ym->outputBuffer; }

double ym_filter_step(Ym2149* ym, double offset) { return ym->filter_step(offset); }

double Ym2149::filter_step(double offset) {
  if (sampleRate == 0) sampleRate = 44100;
  if (fir == nullptr) fir = &FIR_DEFAULT;
  if (fir->rate != sampleRate) fir_build(sampleRate);
  return fine_step(offset);
}

int ym_filter_tables_differences() {
  // The rate goes through a volatile so that the build below runs as a rate
  // chosen at run time would.
  volatile int32_t rate = FIR_DEFAULT_RATE;
  auto* now = new FirTables();
  fir_make(*now, rate);
  const FirTables& then = FIR_DEFAULT;
  int n = (now->rate != then.rate) + (now->rowCount != then.rowCount) + (now->reach != then.reach) +
          (now->taps != then.taps) + (now->keyStep != then.keyStep) + (now->keyPart != then.keyPart) +
          (now->blockStep != then.blockStep) + (now->blockPart != then.blockPart) +
          (now->pairStride != then.pairStride);
  for (int i = 0; i < FIR_ROWS_ROOM; i++) n += (now->rows[i] != then.rows[i]) + (now->altRows[i] != then.altRows[i]);
  for (int i = 0; i < FIR_PAIR_ROOM; i++) n += now->pairRows[i] != then.pairRows[i];
  for (int i = 0; i < FIR_QUAD_ROOM; i++) n += now->quadRows[i] != then.quadRows[i];
  for (int i = 0; i < FIR_MAX_TAPS * FIR_FINE; i++)
    n += (now->fine[i] != then.fine[i]) + (now->altFine[i] != then.altFine[i]);
  delete now;
  return n;
}

void ym_set_voices(Ym2149* ym, int bits) {
  ym->voiceMask = 0;
  for (int v = 0; v < 3; v++)
    if (bits & (1 << v)) ym->voiceMask |= VOICE_NIBBLE[v];
}

int ym_get_voices(const Ym2149* ym) {
  int bits = 0;
  for (int v = 0; v < 3; v++)
    if (ym->voiceMask & VOICE_NIBBLE[v]) bits |= 1 << v;
  return bits;
}
