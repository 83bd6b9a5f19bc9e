// The 40 built-in drums of YM2 tunes, synthesised once on first use. Each is a
// run of unsigned 8-bit levels that the synthesiser plays as voice C's volume
// (0 is silence), at roughly 10 kHz, the rate YM2 tunes usually ask for.
#include <cmath>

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

// A small deterministic noise source in [-1, 1].
struct DrumNoise {
  ymu32 state;
  double next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return double(state) / 2147483647.5 - 1.0;
  }
};

// Fills one drum: a waveform w in [-1, 1] under a decaying envelope, mapped to
// levels 0..255 and tapered to silence at its end.
void synthesiseDrum(int number, ymu8* out, int size) {
  const char kind = drumKinds[number];
  // Neighbouring numbers of one kind differ in pitch.
  const double tune = 1.0 + 0.07 * (number % 5);
  DrumNoise noise{0x9E3779B9u ^ ymu32(number * 7919 + 1)};
  double phase = 0.0;
  double lastNoise = 0.0;
  for (int n = 0; n < size; n++) {
    const double t = n / drumRate;
    const double x = double(n) / size;
    double w = 0.0;
    double envelope = 0.0;
    switch (kind) {
      case 'K': {  // sine falling from 140 Hz to 45 Hz
        phase += twoPi * (45.0 + 95.0 * std::exp(-t * 30.0)) * tune / drumRate;
        w = std::sin(phase);
        envelope = std::exp(-x * 3.0);
        break;
      }
      case 'S': {  // short tone under a burst of noise
        phase += twoPi * 190.0 * tune / drumRate;
        w = 0.35 * std::sin(phase) + 0.65 * noise.next();
        envelope = std::exp(-x * 5.0);
        break;
      }
      case 'T': {  // sine falling from 230 Hz to 110 Hz
        phase += twoPi * (110.0 + 120.0 * std::exp(-t * 20.0)) * tune / drumRate;
        w = 0.85 * std::sin(phase) + 0.15 * noise.next();
        envelope = std::exp(-x * 3.5);
        break;
      }
      case 'H': {  // high-passed noise
        const double v = noise.next();
        w = 0.5 * (v - lastNoise);
        lastNoise = v;
        envelope = std::exp(-x * 6.0);
        break;
      }
      default: {  // cymbal: noise over inharmonic squares
        phase += twoPi * 540.0 * tune / drumRate;
        const double metal = (std::sin(phase) > 0 ? 0.5 : -0.5) + (std::sin(phase * 1.48) > 0 ? 0.5 : -0.5);
        w = 0.6 * noise.next() + 0.4 * metal * 0.5;
        envelope = std::exp(-x * 4.0);
        break;
      }
    }
    const double level = 255.0 * envelope * (1.0 - x) * (0.5 + 0.5 * w);
    out[n] = ymu8(level < 0 ? 0 : level > 255 ? 255 : std::lround(level));
  }
}

constexpr ymu32 totalDrumBytes() {
  ymu32 total = 0;
  for (ymu16 size : drumSizes) total += size;
  return total;
}
static_assert(totalDrumBytes() == 24757, "drum sizes");

struct DrumBank {
  ymu8 bytes[totalDrumBytes()];
  Ym2DrumSample samples[ym2DrumCount];

  DrumBank() {
    ymu32 offset = 0;
    for (int d = 0; d < ym2DrumCount; d++) {
      synthesiseDrum(d, bytes + offset, drumSizes[d]);
      samples[d] = Ym2DrumSample{drumSizes[d], bytes + offset};
      offset += drumSizes[d];
    }
  }
};

}  // namespace

const Ym2DrumSample* ym2DrumSamples() {
  static const DrumBank bank;
  return bank.samples;
}
