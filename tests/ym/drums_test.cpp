// The built-in YM2 drums: the fixed-point synthesis gives, byte for byte, the
// levels of the drum formulas evaluated in double precision with the C library's
// exp and sin, on every build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ym/ymMusic.h"

namespace {

// The formulas as written in ym/ymDrums.cpp's header, in double precision.
std::vector<ymu8> referenceDrum(int number, int size) {
  // One letter per drum number, 40 in all, choosing the formula in the switch below; 'C' has no
  // case of its own and takes the default branch. A larger bank needs more letters here.
  static const char kinds[] = "KKSSKSTTCCSTHHSCHKTHHHHSHHKKTTTSSSKTSTKS";
  const double rate = 10000.0, twoPi = 6.283185307179586;
  const char kind = kinds[number];
  const double tune = 1.0 + 0.07 * (number % 5);
  // The generator only shifts and xors, so a state of zero would stay zero. The constant's high
  // bits survive the xor with these small numbers, which keeps the seed nonzero and different per
  // drum.
  ymu32 state = 0x9E3779B9u ^ ymu32(number * 7919 + 1);
  auto noise = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return double(state) / 2147483647.5 - 1.0;
  };
  std::vector<ymu8> out(size_t(size), 0);
  double phase = 0.0, lastNoise = 0.0;
  for (int n = 0; n < size; n++) {
    const double t = n / rate, x = double(n) / size;
    double w = 0.0, envelope = 0.0;
    switch (kind) {
      case 'K':
        // The pitch falls from 140 towards 45 Hz (times tune), so the phase is summed step by
        // step; it advances before the sine, and sample 0 is already past zero.
        phase += twoPi * (45.0 + 95.0 * std::exp(-t * 30.0)) * tune / rate;
        w = std::sin(phase);
        envelope = std::exp(-x * 3.0);
        break;
      case 'S':
        phase += twoPi * 190.0 * tune / rate;
        w = 0.35 * std::sin(phase) + 0.65 * noise();
        envelope = std::exp(-x * 5.0);
        break;
      case 'T':
        phase += twoPi * (110.0 + 120.0 * std::exp(-t * 20.0)) * tune / rate;
        w = 0.85 * std::sin(phase) + 0.15 * noise();
        envelope = std::exp(-x * 3.5);
        break;
      case 'H': {
        const double v = noise();
        w = 0.5 * (v - lastNoise);
        lastNoise = v;
        envelope = std::exp(-x * 6.0);
        break;
      }
      default: {
        phase += twoPi * 540.0 * tune / rate;
        // Two square waves, the second 1.48 times as fast, add up to -1, 0 or 1.
        const double metal = (std::sin(phase) > 0 ? 0.5 : -0.5) + (std::sin(phase * 1.48) > 0 ? 0.5 : -0.5);
        w = 0.6 * noise() + 0.4 * metal * 0.5;
        envelope = std::exp(-x * 4.0);
        break;
      }
    }
    // The wave is centred on half the envelope, since levels are unsigned: at x = 0, w = 1 gives
    // 255, w = 0 gives 127.5 and w = -1 gives 0.
    const double level = 255.0 * envelope * (1.0 - x) * (0.5 + 0.5 * w);
    out[size_t(n)] = ymu8(level < 0 ? 0 : level > 255 ? 255 : std::lround(level));
  }
  return out;
}

}  // namespace

TEST(YmDrums, FixedPointLevelsEqualTheFormulasInDoublePrecision) {
  const Ym2DrumSample* bank = ym2DrumSamples();
  int differing = 0;
  for (int d = 0; d < ym2DrumCount; d++) {
    const std::vector<ymu8> expected = referenceDrum(d, int(bank[d].size));
    // Every mismatch is counted, but just the first ten are printed.
    for (ymu32 i = 0; i < bank[d].size; i++)
      if (bank[d].data[i] != expected[i] && ++differing <= 10)
        ADD_FAILURE() << "drum " << d << " sample " << i << ": " << int(bank[d].data[i]) << ", formula "
                      << int(expected[i]);
  }
  EXPECT_EQ(differing, 0);
}
