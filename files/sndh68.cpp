#include "files/sndh68.h"

#include <cstring>

#include "engine/api68_services.h"
#include "files/ByteStream.h"
#include "files/SC68file.h"

namespace {

const char sndh_replay[] = "sndh_ice";

// "SNDH" as a big-endian 32-bit window.
constexpr uint32_t SNDH_MAGIC = 0x534E4448;

// Decimal numbers stop growing here, so a run of digits cannot overflow.
constexpr int32_t NUMBER_CEILING = 100000000;

uint32_t read_be16(const uint8_t *p) { return uint32_t{p[0]} << 8 | p[1]; }

uint32_t read_be32(const uint8_t *p) { return read_be16(p) << 16 | read_be16(p + 2); }

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

// What the tag scan gathers before the tracks are filled.
struct HeaderScan {
  const uint8_t *bytes;
  int32_t len;
  int32_t end;  // tags start below this offset
  int32_t rate = 0;
  int32_t count = 0;
  bool count_seen = false;
  int32_t default_track = 0;  // 1-based, 0 for none
  uint32_t seconds[SC68_MAX_TRACK] = {};
  uint32_t frames[SC68_MAX_TRACK] = {};
  const char *names[SC68_MAX_TRACK] = {};
  const char *title = nullptr;
  const char *author = nullptr;
  const char *flags = nullptr;  // "FLAG" text: hardware and timer letters
};

// Decimal digits at t (below end): the value, and t moved past them.
int32_t read_number(const HeaderScan &h, int32_t &t) {
  int32_t value = 0;
  while (t < h.end && is_digit(h.bytes[t])) {
    if (value < NUMBER_CEILING) value = value * 10 + (h.bytes[t] - '0');
    ++t;
  }
  return value;
}

const char *text_at(const HeaderScan &h, int32_t t) { return reinterpret_cast<const char *>(h.bytes + t); }

// Offset after the NUL-terminated text at t (the copy ends with zero bytes).
int32_t skip_text(const HeaderScan &h, int32_t t) {
  return t + static_cast<int32_t>(strnlen(text_at(h, t), static_cast<size_t>(h.len + 4 - t))) + 1;
}

// Offset after a tag's text and the zero bytes that pad it (to an even offset or
// to a fixed field width); padding is no stray tag.
int32_t skip_tag_text(const HeaderScan &h, int32_t t) {
  t = skip_text(h, t);
  while (t < h.end && h.bytes[t] == 0) ++t;
  return t;
}

// Sub-tunes that a per-tune binary table covers: the count so far, else one.
int32_t table_entries(const HeaderScan &h) {
  return h.count > 0 ? (h.count < SC68_MAX_TRACK ? h.count : SC68_MAX_TRACK) : 1;
}

// "#!SN": 16-bit offsets from the tag to each sub-tune's name, then the names.
// Answers the offset after the last name, or -1 when the table does not fit.
int32_t read_subtune_names(HeaderScan &h, int32_t s) {
  if (s + 6 > h.len) return -1;
  uint32_t first = read_be16(h.bytes + s + 4);
  if (first < 6 || first % 2) return -1;
  int32_t entries = static_cast<int32_t>((first - 4) / 2);
  if (s + 4 + 2 * entries > h.len) return -1;
  const char *names[SC68_MAX_TRACK] = {};
  int32_t after = s + 4;
  for (int32_t i = 0; i < entries; ++i) {
    int32_t at = s + static_cast<int32_t>(read_be16(h.bytes + s + 4 + 2 * i));
    if (at >= h.len) return -1;
    if (i < SC68_MAX_TRACK && text_at(h, at)[0]) names[i] = text_at(h, at);
    int32_t next = skip_text(h, at);
    if (next > after) after = next;
  }
  std::memcpy(h.names, names, sizeof names);
  return after;
}

bool tag_is(const HeaderScan &h, int32_t s, const char *tag) {
  return std::memcmp(h.bytes + s, tag, std::strlen(tag)) == 0;
}

// Walks the tags from s; fills h.
void scan_tags(HeaderScan &h, int32_t s) {
  int strays = 0;
  while (s < h.end) {
    const uint8_t *at = h.bytes + s;
    int32_t t;
    if (tag_is(h, s, "COMM")) {
      h.author = text_at(h, s + 4);
      api68_debug("FOUND COMM [%s]\n", text_at(h, s + 4));
      s = skip_tag_text(h, s + 4);
    } else if (tag_is(h, s, "TITL")) {
      h.title = text_at(h, s + 4);
      api68_debug("FOUND TITL [%s]\n", text_at(h, s + 4));
      s = skip_tag_text(h, s + 4);
    } else if (tag_is(h, s, "RIPP") || tag_is(h, s, "CONV")) {
      api68_debug("FOUND RIPP or CONV [%s]\n", text_at(h, s + 4));
      s = skip_tag_text(h, s + 4);
    } else if (tag_is(h, s, "YEAR") || tag_is(h, s, "FLAG")) {
      if (at[0] == 'F') h.flags = text_at(h, s + 4);
      api68_debug("FOUND %c%c%c%c [%s]\n", at[0], at[1], at[2], at[3], text_at(h, s + 4));
      s = skip_tag_text(h, s + 4);
    } else if (tag_is(h, s, "MuMo")) {
      api68_debug("FOUND MuMo (don't know what to do ith that)\n");
      s += 4;
    } else if (tag_is(h, s, "HDNS")) {
      api68_debug("FOUND HDNS\n");
      break;
    } else if (tag_is(h, s, "TIME")) {
      t = s + 4;
      if (t < h.end && is_digit(h.bytes[t])) {
        uint32_t seconds = static_cast<uint32_t>(read_number(h, t));
        for (uint32_t &v : h.seconds) v = seconds;
        api68_debug("FOUND TIME [%d]\n", static_cast<int>(seconds));
      } else {
        // One 16-bit count of seconds per sub-tune.
        int32_t n = table_entries(h);
        for (int32_t i = 0; i < n && t + 2 <= h.len; ++i, t += 2) h.seconds[i] = read_be16(h.bytes + t);
        api68_debug("FOUND TIME [%d] x%d\n", static_cast<int>(h.seconds[0]), static_cast<int>(n));
      }
      s = t;
    } else if (tag_is(h, s, "FRMS")) {
      // One 32-bit count of replay calls per sub-tune (0: no end).
      t = s + 4;
      int32_t n = table_entries(h);
      for (int32_t i = 0; i < n && t + 4 <= h.len; ++i, t += 4) h.frames[i] = read_be32(h.bytes + t);
      api68_debug("FOUND FRMS [%u] x%d\n", static_cast<unsigned>(h.frames[0]), static_cast<int>(n));
      s = t;
    } else if (tag_is(h, s, "#!SN")) {
      int32_t after = read_subtune_names(h, s);
      api68_debug("FOUND #!SN\n");
      s = after > 0 ? after : skip_text(h, s + 4);
    } else if (tag_is(h, s, "##")) {
      t = s + 2;
      h.count = read_number(h, t);
      h.count_seen = true;
      api68_debug("FOUND ## [%d]\n", static_cast<int>(h.count));
      s = t;
    } else if (tag_is(h, s, "!#")) {
      t = s + 2;
      h.default_track = read_number(h, t);
      api68_debug("FOUND !# [%d]\n", static_cast<int>(h.default_track));
      s = t;
    } else if (at[0] == 'T' && (at[1] == 'A' || at[1] == 'B' || at[1] == 'C' || at[1] == 'D')) {
      t = s + 2;
      h.rate = read_number(h, t);
      if (at[1] == 'C')
        api68_debug("FOUND Timer-C [%d]\n", static_cast<int>(h.rate));
      else
        api68_debug("FOUND Timer-%c [%d]\n", at[1], static_cast<int>(h.rate));
      s = t;
    } else if (tag_is(h, s, "!V")) {
      t = s + 2;
      // A rate already set stands; the digits are passed over either way.
      int32_t rate = read_number(h, t);
      if (h.rate == 0) {
        h.rate = rate;
        api68_debug("FOUND VBL [%d]\n", static_cast<int>(h.rate));
      }
      s = t;
    } else if (tag_is(h, s, "**")) {
      s += 4;
    } else {
      ++strays;
      api68_debug("UNKNOWN TAG #%02d [%c%c%c%c] at %d\n", strays, at[0], at[1], at[2], at[3], static_cast<int>(s));
      s += 1;
      if (strays == 8) break;
      continue;
    }
    strays = 0;
  }
}

}  // namespace

int32_t sndh_find_magic(const uint8_t *bytes, int32_t len) {
  if (len < 4) return -1;
  uint32_t window = read_be32(bytes);
  if (window == SNDH_MAGIC) return 6;
  for (int32_t i = 6; i < len; ++i) {
    window = window << 8 | bytes[i];
    if (window == SNDH_MAGIC) return i + 1;
  }
  return -1;
}

SC68disk *sndh_load(ByteStream *stream) {
  api68_debug("SNDH dans la place\n");
  if (ByteStream_seek_to(stream, 0) == -1) return nullptr;
  int32_t len = ByteStream_length(stream);
  if (len <= 32) return nullptr;
  SC68disk *disk = SC68file_alloc_disk(len, 4);
  if (!disk) return nullptr;
  if (ByteStream_read(stream, disk->data, len) != len) {
    api68_free(disk);
    return nullptr;
  }
  api68_debug("SNDH_INFO\n");
  SC68track &first = disk->tracks[0];
  first.replay = sndh_replay;
  first.data = disk->data;
  first.data_size = len;

  int32_t s = sndh_find_magic(disk->data, len);
  if (s < 0) {
    api68_debug("NO MAGIC ! What the heck\n");
    api68_free(disk);
    return nullptr;
  }
  api68_debug("SNDH FIRST TAG at %d\n", static_cast<int>(s));
  HeaderScan h;
  h.bytes = disk->data;
  h.len = len;
  h.end = len - 4;
  scan_tags(h, s);

  // A header without "##" describes one tune.
  int32_t count = h.count_seen ? h.count : 1;
  if (count > SC68_MAX_TRACK) count = SC68_MAX_TRACK;
  disk->track_count = count > 0 ? count : 0;
  disk->name = h.title;
  first.author = h.author;
  if (h.default_track > 0) disk->default_track = h.default_track - 1;
  // 'e' in the flags: the tune drives the STE DMA sound as well as the YM-2149.
  uint32_t hardware = h.flags && std::strchr(h.flags, 'e') ? SC68_HW_YM | SC68_HW_STE : 0;
  for (int32_t i = 0; i < disk->track_count; ++i) {
    SC68track &t = disk->tracks[i];
    // The init entry takes the 1-based sub-tune number in D0.
    t.d0 = i + 1;
    t.time_ms = h.seconds[i] * 1000u;
    t.frames = h.frames[i];
    t.frequency = static_cast<uint32_t>(h.rate);
    t.hardware = hardware;
    t.name = h.names[i];
    t.sndh_flags = h.flags;
  }
  return disk;
}
