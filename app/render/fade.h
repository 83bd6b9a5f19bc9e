// chiptide-render's fade-out: the last frames of a render scaled down to silence.
#pragma once

#include <cstdint>

namespace render {

// A fade over the last fade frames of a render of total frames (over all of
// them when the fade is longer). A frame k frames into a fade of length L
// (1 <= k <= L) is scaled by the raised cosine (1 + cos(pi k / L)) / 2: from
// just below full level after the frames before the fade, which keep their
// samples, down to the render's last frame, which is silent. Fixed point only.
class FadeOut {
 public:
  FadeOut(uint32_t total, uint32_t fade);
  // The first frame the fade changes (total when there is no fade).
  uint32_t start() const { return start_; }
  // Scales count frames of interleaved samples, channels to a frame, that are
  // frames first, first + 1, ... of the render.
  void apply(int16_t* samples, int channels, uint32_t first, uint32_t count) const;

 private:
  uint32_t total_, length_, start_;
};

}  // namespace render
