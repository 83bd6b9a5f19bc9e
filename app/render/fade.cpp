// The fade-out of chiptide-render: a raised cosine from a generated table.
#include "app/render/fade.h"

#include <cmath>

namespace render {

namespace {

// The curve in segments of 1/1024 of the fade, interpolated between.
constexpr int SEGMENT_BITS = 10;
constexpr int SEGMENTS = 1 << SEGMENT_BITS;
// Gains and positions in the fade in 16.16 fixed point: 65536 is 1.
constexpr int UNIT_BITS = 16;
constexpr uint32_t UNIT = 1u << UNIT_BITS;

// The gain (1 + cos(pi t)) / 2 at t = k / SEGMENTS for k = 0..SEGMENTS, rounded
// to 16.16; one entry past the end spares the interpolation a test at t = 1.
struct Curve {
  uint32_t gain[SEGMENTS + 2];
  Curve() {
    for (int k = 0; k <= SEGMENTS; k++)
      gain[k] = static_cast<uint32_t>(std::lround(UNIT * (1 + std::cos(M_PI * k / SEGMENTS)) / 2));
    gain[SEGMENTS + 1] = 0;
  }
};

const Curve& curve() {
  static const Curve c;
  return c;
}

// The gain at the position t in the fade (16.16, 0 to 1), interpolated
// linearly between the table's entries.
inline uint32_t gain_at(const uint32_t* gain, uint32_t t) {
  constexpr int FRACTION_BITS = UNIT_BITS - SEGMENT_BITS;
  const uint32_t i = t >> FRACTION_BITS, f = t & ((1u << FRACTION_BITS) - 1);
  return gain[i] - (((gain[i] - gain[i + 1]) * f) >> FRACTION_BITS);
}

}  // namespace

FadeOut::FadeOut(uint32_t total, uint32_t fade)
    : total_(total), length_(fade < total ? fade : total), start_(total - length_) {}

void FadeOut::apply(int16_t* samples, int channels, uint32_t first, uint32_t count) const {
  const uint32_t end = first + count < total_ ? first + count : total_;
  if (length_ == 0 || end <= start_) return;
  const uint32_t from = first > start_ ? first : start_;
  samples += static_cast<size_t>(from - first) * channels;
  const uint32_t* gain = curve().gain;
  // t = k * UNIT / length for the frame k frames into the fade, stepped by the
  // whole and the remainder of UNIT / length without a division a frame.
  const uint64_t at = static_cast<uint64_t>(from - start_ + 1) * UNIT;
  uint32_t t = static_cast<uint32_t>(at / length_), rest = static_cast<uint32_t>(at % length_);
  const uint32_t whole = UNIT / length_, part = UNIT % length_;
  for (uint32_t frame = from; frame < end; frame++) {
    const int64_t g = gain_at(gain, t);
    for (int c = 0; c < channels; c++, samples++)
      *samples = static_cast<int16_t>((*samples * g + UNIT / 2) >> UNIT_BITS);
    t += whole;
    rest += part;
    if (rest >= length_) {
      rest -= length_;
      t++;
    }
  }
}

}  // namespace render
