// The 40 built-in drums of YM2 tunes, each synthesised once on its first use. Each is a
// run of unsigned 8-bit levels that the synthesiser plays as voice C's volume
// (0 is silence), at roughly 10 kHz, the rate YM2 tunes usually ask for.
//
// Drum n of size N is, at sample s (x = s / N, t = s / 10 kHz):
//   level = 255 * exp(-a * x) * (1 - x) * (0.5 + 0.5 * w), rounded, in 0..255
// with a waveform w in [-1, 1] and a decay a by kind:
//   Kick   w = sin(phase), 140 Hz falling to 45 Hz as exp(-30 t); a = 3
//   Snare  w = 0.35 sin(phase) + 0.65 noise, 190 Hz;             a = 5
//   Tom    w = 0.85 sin(phase) + 0.15 noise, 230 Hz falling to 110 Hz as exp(-20 t); a = 3.5
//   Hi-hat w = 0.5 (noise - previous noise);                       a = 6
//   Cymbal w = 0.6 noise + 0.2 (sign sin(phase) + sign sin(1.48 phase)) / 2, 540 Hz; a = 4
// where frequencies are scaled by 1 + 0.07 (n mod 5), the phase advances before
// each sample, the sign of 0 is -1, and the noise is a xorshift generator
// mapped to [-1, 1].
//
// The handheld has no FPU, so only the per-drum constants use floating point:
// the samples run in fixed point (phases in 64-bit fractions of a turn,
// envelopes as 64-bit products, sines from a table of 1024 and a short series)
// with errors around 1e-7 of a level step, which rounds to the same bytes as
// the formulas in double precision (tests/ym/drums_test.cpp compares them). The
// one place where that precision cannot decide is the cymbal's sign next to a
// zero of the sine: there its phase is the double-precision sum.
#include <cmath>
#include <mutex>

#include "ym/ymMusic.h"

namespace {

// Size in bytes of each built-in drum, in drum-number order.
constexpr ymu16 drumSizes[ym2DrumCount] = {
    631, 631, 490, 490, 699, 505, 727, 480, 2108, 4231, 378, 1527, 258, 258,
    451, 1795, 271, 633, 1379, 147, 139, 85, 150, 507, 230, 120, 271, 293,
    391, 391, 391, 407, 407, 407, 317, 407, 311, 459, 329, 656};

// The instrument each drum number imitates: Kick, Snare, Tom, Hi-hat, Cymbal.
constexpr char drumKinds[] = "KKSSKSTTCCSTHHSCHKTHHHHSHHKKTTTSSSKTSTKS";
static_assert(sizeof(drumKinds) == ym2DrumCount + 1, "one kind per drum");

constexpr double drumRate = 10000.0;
constexpr double twoPi = 6.283185307179586;
constexpr double two64 = 18446744073709551616.0;

// A weight in [-2, 2) as 2^30 times it, rounded (folded at compile time).
constexpr yms32 drumWeight(double w) { return yms32(w * (1 << 30) + (w < 0 ? -0.5 : 0.5)); }

// The high 64 bits of a * b.
ymu64 drumMulHigh(ymu64 a, ymu64 b) {
  const ymu64 al = ymu32(a), ah = a >> 32, bl = ymu32(b), bh = b >> 32;
  const ymu64 lh = al * bh, hl = ah * bl;
  const ymu64 middle = ((al * bl) >> 32) + ymu32(lh) + ymu32(hl);
  return ah * bh + (lh >> 32) + (hl >> 32) + (middle >> 32);
}

// a * b / 2^shift for signed a and b of at most 32 bits.
inline yms32 drumMulShift(yms32 a, yms32 b, int shift) { return yms32((yms64(a) * b) >> shift); }

// A fraction in [0, 1) as 64 bits.
ymu64 drumFraction(double f) { return ymu64(f * two64); }

// sin(2 pi k / 1024) * 2^30, k = 0..1023: the first eighth of a turn by
// rotating (cos, sin) in 64-bit fixed point, the rest by symmetry.
struct DrumSineTable {
  yms32 value[1024];

  DrumSineTable() {
    const double angle = twoPi / 1024;
    const ymu64 cosStep = drumFraction(std::cos(angle)), sinStep = drumFraction(std::sin(angle));
    ymu64 c = ymu64(1) << 62, s = 0;  // 2^62 is 1
    yms32 eighthSin[129], eighthCos[129];
    for (int k = 0; k <= 128; k++) {
      eighthSin[k] = yms32((s + (ymu64(1) << 31)) >> 32);
      eighthCos[k] = yms32((c + (ymu64(1) << 31)) >> 32);
      const ymu64 nextC = drumMulHigh(c, cosStep) - drumMulHigh(s, sinStep);
      s = drumMulHigh(s, cosStep) + drumMulHigh(c, sinStep);
      c = nextC;
    }
    for (int k = 0; k <= 256; k++) value[k] = k <= 128 ? eighthSin[k] : eighthCos[256 - k];
    for (int k = 257; k < 512; k++) value[k] = value[512 - k];
    for (int k = 512; k < 1024; k++) value[k] = -value[k - 512];
  }

  // sin(2 pi phase / 2^64) * 2^30: the nearest entry, moved by the remainder
  // d (at most pi / 1024) as sin(a + d) = sin a (1 - d^2 / 2) + cos a (d - d^3 / 6).
  yms32 sine(ymu64 phase) const {
    const ymu32 k = ymu32((phase + (ymu64(1) << 53)) >> 54) & 1023;
    const yms32 rest = yms32(yms64(phase - (ymu64(k) << 54)) >> 22);  // 2^-42 turns
    // 2 pi * 2^28 rounded: d in 2^-39 radians.
    const yms32 d = yms32((yms64(rest) * 1686629713) >> 31);
    const yms32 halfSquare = drumMulShift(d, d, 48);   // d^2 / 2, 2^-31
    const yms32 d31 = d >> 8;
    const yms32 sinD = d31 - drumMulShift(d31, halfSquare, 31) / 3;  // d - d^3 / 6, 2^-31
    const yms32 s = value[k], c = value[(k + 256) & 1023];
    return s - drumMulShift(s, halfSquare, 31) + drumMulShift(c, sinD, 31);
  }
};

// sin(2 pi phase / 2^64) > 0, that is the phase in the first half of a turn,
// except within 2^-25 turn of a half turn: there the sign of the sine of the
// phase in double precision (exactPhase, radians) decides, as the formula has it.
bool drumSineAbove(ymu64 phase, double exactPhase) {
  if (((phase + (ymu64(1) << 38)) & ~(ymu64(1) << 63)) < ymu64(1) << 39) return std::sin(exactPhase) > 0;
  return phase >> 63 == 0;
}

// A small deterministic noise source in [-1, 1], as 2^30 times the value.
struct DrumNoise {
  ymu32 state;
  yms32 next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // state / (2^32 - 1) * 2 - 1, to within 2^-30.
    return yms32((2 * yms64(state) - 4294967295) >> 2);
  }
};

// What sets one drum apart: its waveform's parameters and decay.
struct DrumShape {
  ymu64 baseStep;     // phase step, fraction of a turn a sample
  ymu64 sweepStep;    // the falling part of the phase step at the first sample
  ymu64 sweepRatio;   // its fall a sample, 2^64 times
  ymu64 cymbalStep;   // phase step of the cymbal's second square
  double exactStep;   // the cymbal's phase step in radians, in double precision
  ymu64 envelopeRatio;  // the envelope's fall a sample, 2^64 times
};

// Fills one drum of kind kKind with its size levels.
template <char kKind>
void synthesiseDrum(const DrumSineTable& table, const DrumShape& shape, DrumNoise noise, ymu8* out,
                    int size) {
  constexpr bool kSweep = kKind == 'K' || kKind == 'T';
  // The envelope exp(-decay * x), 2^62 times, falls by a constant ratio a
  // sample: every 16th value as a 64-bit product, those between as that value
  // times a power of the ratio (2^31 times).
  ymu32 powers[16];
  ymu64 power = ymu64(1) << 62;
  for (ymu32& p : powers) {
    p = ymu32(power >> 31);
    power = drumMulHigh(power, shape.envelopeRatio);
  }
  const ymu64 envelopeRatio16 = power << 2;  // ratio^16, 2^64 times
  ymu64 envelope = ymu64(1) << 62;
  // 127.5 * (1 - x), 2^40 times: 255 * (1 - x) * (0.5 + 0.5 w) = 127.5 * (1 - x) * (1 + w).
  ymu64 taper = ymu64(255) << 39;
  const ymu64 taperStep = ((ymu64(255) << 40) / ymu32(size) + 1) >> 1;
  ymu64 phase = 0, cymbalPhase = 0, sweepStep = shape.sweepStep;
  double exactPhase = 0;
  yms32 lastNoise = 0;
  for (int start = 0; start < size; start += 16) {
    const ymu32 envelope31 = ymu32(envelope >> 31);
    envelope = drumMulHigh(envelope, envelopeRatio16);
    const int end = size - start < 16 ? size : start + 16;
    for (int n = start; n < end; n++) {
      phase += shape.baseStep;
      if (kSweep) {
        phase += sweepStep;
        sweepStep = drumMulHigh(sweepStep, shape.sweepRatio);
      }
      yms32 w;  // 2^30 times
      if (kKind == 'K') {
        w = table.sine(phase);
      } else if (kKind == 'S') {
        w = drumMulShift(table.sine(phase), drumWeight(0.35), 30) +
            drumMulShift(noise.next(), drumWeight(0.65), 30);
      } else if (kKind == 'T') {
        w = drumMulShift(table.sine(phase), drumWeight(0.85), 30) +
            drumMulShift(noise.next(), drumWeight(0.15), 30);
      } else if (kKind == 'H') {
        const yms32 v = noise.next();
        w = (v - lastNoise) >> 1;
        lastNoise = v;
      } else {
        // The squares switch where the sine crosses 0: there the phase in
        // radians, summed in double precision like the formula's, decides.
        cymbalPhase += shape.cymbalStep;
        exactPhase += shape.exactStep;
        const int above = drumSineAbove(phase, exactPhase) + drumSineAbove(cymbalPhase, exactPhase * 1.48);
        w = drumMulShift(noise.next(), drumWeight(0.6), 30) + (above - 1) * drumWeight(0.2);
      }
      // (1 + w) * envelope, 2^30 times, then times the taper: the level 2^54 times.
      const ymu32 decayed = ymu32((ymu64(envelope31) * powers[n - start]) >> 31);
      const ymu32 shaped = ymu32((ymu64(decayed) * ((1u << 30) + ymu32(w))) >> 31);
      const ymu64 level = ymu64(shaped) * ymu32(taper >> 16);
      const ymu64 rounded = (level + (ymu64(1) << 53)) >> 54;
      out[n] = ymu8(rounded > 255 ? 255 : rounded);
      taper -= taperStep;
    }
  }
}

// Fills drum number with its levels.
void synthesiseDrum(const DrumSineTable& table, int number, ymu8* out, int size) {
  const char kind = drumKinds[number];
  // Neighbouring numbers of one kind differ in pitch.
  const double tune = 1.0 + 0.07 * (number % 5);
  double decay, base, sweep = 0, sweepRate = 0;  // frequencies in Hz, sweepRate per second
  switch (kind) {
    case 'K': decay = 3.0, base = 45.0, sweep = 95.0, sweepRate = 30.0; break;
    case 'S': decay = 5.0, base = 190.0; break;
    case 'T': decay = 3.5, base = 110.0, sweep = 120.0, sweepRate = 20.0; break;
    case 'H': decay = 6.0, base = 0.0; break;
    default: decay = 4.0, base = 540.0; break;
  }
  DrumShape shape;
  shape.baseStep = drumFraction(base * tune / drumRate);
  shape.sweepStep = drumFraction(sweep * tune / drumRate);
  shape.sweepRatio = sweep ? drumFraction(std::exp(-sweepRate / drumRate)) : 0;
  shape.cymbalStep = drumFraction(1.48 * base * tune / drumRate);
  shape.exactStep = twoPi * base * tune / drumRate;
  shape.envelopeRatio = drumFraction(std::exp(-decay / size));
  const DrumNoise noise{0x9E3779B9u ^ ymu32(number * 7919 + 1)};
  switch (kind) {
    case 'K': synthesiseDrum<'K'>(table, shape, noise, out, size); break;
    case 'S': synthesiseDrum<'S'>(table, shape, noise, out, size); break;
    case 'T': synthesiseDrum<'T'>(table, shape, noise, out, size); break;
    case 'H': synthesiseDrum<'H'>(table, shape, noise, out, size); break;
    default: synthesiseDrum<'C'>(table, shape, noise, out, size); break;
  }
}

constexpr ymu32 totalDrumBytes() {
  ymu32 total = 0;
  for (ymu16 size : drumSizes) total += size;
  return total;
}
static_assert(totalDrumBytes() == 24757, "drum sizes");

// The bank: every drum's place, and its levels once synthesised.
struct DrumBank {
  ymu8 bytes[totalDrumBytes()];
  Ym2DrumSample samples[ym2DrumCount];
  std::once_flag synthesised[ym2DrumCount];

  DrumBank() {
    ymu32 offset = 0;
    for (int d = 0; d < ym2DrumCount; d++) {
      samples[d] = Ym2DrumSample{drumSizes[d], bytes + offset};
      offset += drumSizes[d];
    }
  }
};

DrumBank& drumBank() {
  static DrumBank bank;
  return bank;
}

}  // namespace

const Ym2DrumSample& ym2DrumSample(int number) {
  DrumBank& bank = drumBank();
  std::call_once(bank.synthesised[number], [&bank, number] {
    static const DrumSineTable table;
    synthesiseDrum(table, number, const_cast<ymu8*>(bank.samples[number].data), drumSizes[number]);
  });
  return bank.samples[number];
}

const Ym2DrumSample* ym2DrumSamples() {
  for (int d = 0; d < ym2DrumCount; d++) ym2DrumSample(d);
  return drumBank().samples;
}
