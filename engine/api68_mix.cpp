// Frames and mixing: api68_process hands out the samples of emulated frames,
// and the stereo word mixers convert, blend and copy them.
#include <cstring>

#include "chips/paula.h"
#include "chips/ste.h"
#include "chips/ym2149.h"
#include "engine/api68.h"
#include "engine/tos68.h"
#include "files/SC68file.h"
#include "files/text68.h"

namespace {

// Sign bits of both halves: XOR turns signed samples into unsigned ones and back.
inline int32_t low_half(uint32_t v) { return int16_t(uint16_t(v)); }
inline int32_t high_half(uint32_t v) { return int16_t(uint16_t(v >> 16)); }
inline uint32_t pack(int32_t left, int32_t right) {
  return (uint32_t(right) << 16) | (uint32_t(left) & 0xFFFFu);
}

// Applies op to every word, four at a time, then the remainder.
template <typename Op>
inline void mix_each(StereoWord* dst, const StereoWord* src, int count, Op op) {
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    dst[i] = op(src[i]);
    dst[i + 1] = op(src[i + 1]);
    dst[i + 2] = op(src[i + 2]);
    dst[i + 3] = op(src[i + 3]);
  }
  for (; i < count; ++i) dst[i] = op(src[i]);
}

// Cycles of the next frame: the whole cycles of a frame and, once the fractions
// carried add up to one, one more.
uint32_t next_frame_cycles(Api68Engine* e) {
  e->cycle_carry += unsigned(8000000u % e->frame_rate);
  const bool more = e->cycle_carry >= e->frame_rate;
  if (more) e->cycle_carry -= e->frame_rate;
  return e->frame_cycles + (more ? 1u : 0u);
}

// Words of a frame made without the YM-2149, whose own mix counts them: likewise.
int next_frame_words(Api68Engine* e) {
  e->sample_carry += unsigned(e->sampling_rate) % e->frame_rate;
  const bool more = e->sample_carry >= e->frame_rate;
  if (more) e->sample_carry -= e->frame_rate;
  return int(e->frame_samples) + (more ? 1 : 0);
}

// The YM-2149's output is unipolar, as the chip's own; its DC is taken off here,
// once, by a first-order high-pass (corner at dc_pole x rate / 2 pi, 5 Hz) whose
// state runs on from frame to frame and starts from silence with each track:
// y = x - level, the level following the output by pole x y, in 1/16384. The
// level moves once every four samples by their sum (its own low-pass needs no
// more at 5 Hz). Without its DC the chip's range of 0 to 53247 swings up to
// 53247 either way (a loud peak over a quiet mean), so y is halved to stay within
// 16 bits, as the frame-centred output stayed within +-26624: the chip's samples
// lie within -9400 to 62700 (ym2149.h) and their 5 Hz level within 0 to 53247,
// so half their widest difference is below 31400. That is the YM's level in the
// output on every track, with or without the STE's sound. STEREO: the values
// become stereo words (both halves y), as the YM alone is heard.
// `below` is the level less one: x - below is y's rounding already added
// (x - level + 1), and the sum of n samples is n short.
template <bool STEREO>
inline int32_t dc_word(int32_t x, int32_t below, int32_t& sum) {
  const int32_t lifted = x - below;
  sum += lifted;
  if (!STEREO) return lifted >> 1;
  // The low half once, copied into the high half.
  const uint32_t half = uint32_t(lifted >> 1) & 0xFFFFu;
  return int32_t(half | half << 16);
}

template <bool STEREO>
void dc_block(Api68Engine* e, int32_t* samples, int count) {
  int32_t level = e->dc_level;
  const int32_t pole = e->dc_pole;
  int i = 0;
#if defined(__arm__) && !defined(__thumb__)
  if (STEREO) {
    // The four samples in one block load and store.
    const uint32_t low = 0xFFFFu;
    int32_t* p = samples;
    for (; i + 4 <= count; i += 4) {
      const int32_t below = ((level + 8192) >> 14) - 1;
      int32_t sum;
      asm("ldmia %[p], {r4-r7}\n\t"
          "sub r4, r4, %[below]\n\t"
          "sub r5, r5, %[below]\n\t"
          "sub r6, r6, %[below]\n\t"
          "sub r7, r7, %[below]\n\t"
          "add %[sum], r4, r5\n\t"
          "add %[sum], %[sum], r6\n\t"
          "add %[sum], %[sum], r7\n\t"
          "and r4, %[low], r4, asr #1\n\t"
          "and r5, %[low], r5, asr #1\n\t"
          "and r6, %[low], r6, asr #1\n\t"
          "and r7, %[low], r7, asr #1\n\t"
          "orr r4, r4, r4, lsl #16\n\t"
          "orr r5, r5, r5, lsl #16\n\t"
          "orr r6, r6, r6, lsl #16\n\t"
          "orr r7, r7, r7, lsl #16\n\t"
          "stmia %[p]!, {r4-r7}"
          : [sum] "=&r"(sum), [p] "+r"(p), "+m"(*reinterpret_cast<int32_t(*)[4]>(p))
          : [below] "r"(below), [low] "r"(low)
          : "r4", "r5", "r6", "r7");
      level += (sum - 4) * pole;
    }
  }
#endif
  for (; i + 4 <= count; i += 4) {
    const int32_t below = ((level + 8192) >> 14) - 1;
    int32_t sum = -4;
    samples[i] = dc_word<STEREO>(samples[i], below, sum);
    samples[i + 1] = dc_word<STEREO>(samples[i + 1], below, sum);
    samples[i + 2] = dc_word<STEREO>(samples[i + 2], below, sum);
    samples[i + 3] = dc_word<STEREO>(samples[i + 3], below, sum);
    level += sum * pole;
  }
  for (; i < count; ++i) {
    int32_t sum = -1;
    samples[i] = dc_word<STEREO>(samples[i], ((level + 8192) >> 14) - 1, sum);
    level += sum * pole;
  }
  e->dc_level = level;
}

// Renders one frame of the running track into the frame buffer; its word count.
int render_frame(Api68Engine* e, StereoWord** start, uint32_t cycles) {
  const uint32_t hw = e->music->hardware;
  int32_t* buffer = ym_output_buffer(&e->ym);
  StereoWord* words = reinterpret_cast<StereoWord*>(buffer);
  int count;
  if (hw & SC68_HW_AMIGA) {
    count = next_frame_words(e);
    paula_mix(&e->paula, words, e->cpu.memory, count);
    mix_blend(words, words, count, e->amiga_blend, 0, 0);
  } else {
    bool ste = (hw & SC68_HW_STE) != 0;
    if (hw & SC68_HW_YM) {
      count = ym_mix(&e->ym, cycles);
      // While the STE's sound would pass the YM as it is, its words come from here.
      ste = (hw & SC68_HW_STE) && !ste_mix_ym_as_is(&e->ste, count);
      if (ste)
        dc_block<false>(e, buffer, count);
      else
        dc_block<true>(e, buffer, count);
    } else {
      count = next_frame_words(e);
      for (int i = 0; i < count; ++i) buffer[i] = 0;
    }
    if (ste) {
      ste_mix(&e->ste, buffer, e->cpu.memory, count);
    } else if (!(hw & SC68_HW_YM)) {
      mix_dup_left(words, words, count, 0);
    }
  }
  *start = words;
  return count;
}

// An SNDH length under two seconds (its "TIME" or "FRMS" tag) with the STE's
// DMA sound still playing at its end cannot be the tune's: such tags count the
// frames of a player's start-up, not its music.
constexpr uint32_t SHORTEST_TAGGED_MS = 2000;
constexpr uint32_t DMA_CONTROL = 0xFFFF8901;

bool tagged_length_is_wrong(Api68Engine* e) {
  const SC68track* m = e->music;
  return m->frames && m->time_ms < SHORTEST_TAGGED_MS && m->replay && text_casecmp68(m->replay, "sndh_ice") == 0 &&
         (m->hardware & SC68_HW_STE) && (bus_read_byte(&e->cpu, DMA_CONTROL) & 1);
}

}  // namespace

int api68_process(Api68Engine* engine, void* buffer, int count) {
  if (!engine || count < 0) return -1;
  Api68ErrorScope scope(&engine->errors);
  int status;
  if (engine->music) {
    status = API68_NO_FRAME;
  } else {
    status = apply_change_track(engine);
    if (!engine->music) return -1;
  }
  if (count == 0) return status;
  if (!buffer) return -1;

  StereoWord* out = static_cast<StereoWord*>(buffer);
  int left = engine->mix_left;
  StereoWord* p = engine->mix_ptr;
  int n = count;
  while (n > 0) {
    const int change = apply_change_track(engine);
    if (change != 0) {
      // A started track has set up its own, empty, frame; otherwise keep our place.
      if (change != API68_TRACK_CHANGED) {
        engine->mix_left = left;
        engine->mix_ptr = p;
      }
      return change;
    }
    if (left == 0) {
      const uint32_t cycles = next_frame_cycles(engine);
      cpu68_run_routine(&engine->cpu, cycles);
      tos68_frame(&engine->tos, cycles);
      left = render_frame(engine, &p, cycles);
      status &= ~API68_NO_FRAME;
      engine->frame += 1;
      if (engine->frame == engine->frames && tagged_length_is_wrong(engine)) {
        const uint32_t frequency = engine->music->frequency ? engine->music->frequency : 50;
        engine->frames = unsigned(uint64_t(frequency) * engine->default_time_ms / 1000u);
      }
      if (engine->frame >= engine->frames) {
        const int next = engine->track + 1;
        engine->pending_track = next > engine->disk->track_count ? -1 : next;
        status |= API68_TRACK_ENDED;
      }
    }
    const int take = left > n ? n : left;
    std::memcpy(out, p, static_cast<size_t>(take) * sizeof *out);
    out += take;
    p += take;
    left -= take;
    n -= take;
  }
  engine->mix_left = left;
  engine->mix_ptr = p;
  return status;
}

void mix_copy(StereoWord* dst, const StereoWord* src, int count, uint32_t mask) {
  if (dst == src && mask == 0) return;
  mix_each(dst, src, count, [mask](uint32_t v) { return v ^ mask; });
}

void mix_swap(StereoWord* dst, const StereoWord* src, int count, uint32_t mask) {
  mix_each(dst, src, count, [mask](uint32_t v) { return ((v >> 16) | (v << 16)) ^ mask; });
}

void mix_dup_left(StereoWord* dst, const StereoWord* src, int count, uint32_t mask) {
  mix_each(dst, src, count, [mask](uint32_t v) {
    const uint32_t l = v & 0xFFFFu;
    return ((l << 16) | l) ^ mask;
  });
}

void mix_dup_right(StereoWord* dst, const StereoWord* src, int count, uint32_t mask) {
  mix_each(dst, src, count, [mask](uint32_t v) {
    const uint32_t r = v >> 16;
    return ((r << 16) | r) ^ mask;
  });
}

void mix_to_float(float* dst, const StereoWord* src, int count, uint32_t mask, float multiplier) {
  const float k = multiplier / 32768.0f;
  for (int i = 0; i < count; ++i) {
    const uint32_t v = src[i] ^ mask;
    dst[2 * i] = k * float(low_half(v));
    dst[2 * i + 1] = k * float(high_half(v));
  }
}

void mix_fill(StereoWord* dst, int count, uint32_t value) {
  for (int i = 0; i < count; ++i) dst[i] = value;
}

void mix_scale(StereoWord* dst, const StereoWord* src, int count, int left, int right,
               uint32_t input_mask, uint32_t output_mask) {
  if (left == 65536 && right == 65536) {
    if (dst == src && input_mask == output_mask) return;
    mix_copy(dst, src, count, input_mask ^ output_mask);
    return;
  }
  if (left == 0 && right == 0) {
    mix_fill(dst, count, output_mask);
    return;
  }
  const int64_t a = left, b = right;
  mix_each(dst, src, count, [=](uint32_t v) {
    v ^= input_mask;
    const int32_t l = int32_t((low_half(v) * a) >> 16);
    const int32_t r = int32_t((high_half(v) * b) >> 16);
    return pack(l, r) ^ output_mask;
  });
}

void mix_blend(StereoWord* dst, const StereoWord* src, int count, int factor, uint32_t input_mask,
               uint32_t output_mask) {
  const int64_t b = factor < 0 ? 0 : factor > 65536 ? 65536 : factor;
  const int64_t w = 65536 - b;
  mix_each(dst, src, count, [=](uint32_t v) {
    v ^= input_mask;
    const int64_t l = low_half(v), r = high_half(v);
    return pack(int32_t((l * w + r * b) >> 16), int32_t((r * w + l * b) >> 16)) ^ output_mask;
  });
}
