// The STE DMA sound's frame-done line wired to an MFP's timer A input, as the
// engine wires it: the line's source is the Ste record whose frames it follows.
#pragma once

#include <cstdint>

#include "chips/mfp68901.h"
#include "chips/ste.h"

namespace chips_test {

inline uint64_t ste_line_events_before(void* ste, uint64_t cycle) {
  return ste_dma_ends_before(static_cast<Ste*>(ste), cycle);
}
inline uint64_t ste_line_event_time(void* ste, uint64_t n) { return ste_dma_end_time(static_cast<Ste*>(ste), n); }

// mfp_connect_timer_a(mfp, &STE_FRAME_DONE, ste).
inline constexpr MfpInputLine STE_FRAME_DONE = {ste_line_events_before, ste_line_event_time};

}  // namespace chips_test
