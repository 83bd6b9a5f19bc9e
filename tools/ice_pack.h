// ICE packer, written against the bit stream as the depacker reads it: the
// depacker takes the packed data from its end backwards, so the packer builds
// the stream in the order the depacker consumes it and reverses it at the end.
//
// Shared by tools/ice_pack.cpp and the depacker tests; not part of the player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace icepack {

// Builds the packed data item by item in the depacker's reading order: bits go
// into bit bytes (the first one holds 7 bits above its end marker, the others
// 8), literal bytes sit between them where the depacker takes them.
class StreamWriter {
 public:
  void bit(unsigned b) {
    if (used_ == capacity_) {
      slot_ = items_.size();
      items_.push_back(0);
      capacity_ = items_.size() == 1 ? 7 : 8;
      used_ = 0;
    }
    // Bits go in from the top; the first byte keeps bit 0 (at least) for its marker.
    if (b) items_[slot_] |= uint8_t(0x80u >> used_);
    ++used_;
  }

  void field(unsigned value, int bits) {
    while (bits-- > 0) bit((value >> bits) & 1);
  }

  void literal(uint8_t byte) {
    items_.push_back(byte);
  }

  // Literal run length: 0, 1, or 2..33037 through the escape rows.
  bool literal_run(int run) {
    if (run < 0 || run > 33037) return false;
    if (run == 0) return bit(0), true;
    bit(1);
    if (run == 1) return bit(0), true;
    bit(1);
    struct Row { int bits, base; };
    static const Row rows[] = {{2, 2}, {2, 5}, {3, 8}, {8, 15}, {15, 270}};
    for (size_t i = 0; i < 5; ++i) {
      int span = (1 << rows[i].bits) - (i < 4 ? 1 : 0);
      if (run < rows[i].base + span) return field(unsigned(run - rows[i].base), rows[i].bits), true;
      field((1u << rows[i].bits) - 1, rows[i].bits);
    }
    return false;  // not reached
  }

  // Match length 2..1033.
  bool match_length(int len) {
    if (len == 2) return bit(0), true;
    if (len == 3) return field(2, 2), true;
    if (len < 6) return field(6, 3), field(unsigned(len - 4), 1), true;
    if (len < 10) return field(14, 4), field(unsigned(len - 6), 2), true;
    if (len < 1034) return field(15, 4), field(unsigned(len - 10), 10), true;
    return false;
  }

  // Match distance for a match of length len; false when not encodable.
  bool match_distance(int len, long dist) {
    if (len == 2) {
      if (dist >= 1 && dist <= 64) return bit(0), field(unsigned(dist - 1), 6), true;
      if (dist >= 65 && dist <= 576) return bit(1), field(unsigned(dist - 65), 9), true;
      return false;
    }
    if (dist == 1) return field(2, 2), field(0, 5), true;
    long f = dist - len + 1;
    if (f >= 1 && f <= 31) return field(2, 2), field(unsigned(f), 5), true;
    f = dist - len - 31;
    if (f >= 0 && f <= 255) return bit(0), field(unsigned(f), 8), true;
    f = dist - len - 287;
    if (f >= 0 && f <= 4095) return field(3, 2), field(unsigned(f), 12), true;
    return false;
  }

  // The whole ICE block: header, then the items reversed.
  std::vector<uint8_t> finish(uint32_t depacked_size) const {
    std::vector<uint8_t> out(12);
    out[0] = 'I', out[1] = 'C', out[2] = 'E', out[3] = '!';
    uint32_t total = uint32_t(12 + items_.size());
    for (int i = 0; i < 4; ++i) {
      out[4 + i] = uint8_t(total >> (24 - 8 * i));
      out[8 + i] = uint8_t(depacked_size >> (24 - 8 * i));
    }
    std::vector<uint8_t> items = items_;
    // The first bit byte carries its end marker right below its last data bit.
    if (!items.empty()) items[0] |= uint8_t(0x80u >> (slot_ == 0 ? used_ : 7));
    out.insert(out.end(), items.rbegin(), items.rend());
    return out;
  }

 private:
  std::vector<uint8_t> items_;
  size_t slot_ = 0;
  int capacity_ = 0;
  int used_ = 0;
};

// Distances a match of length len can use (1, and the three bands).
inline bool distance_ok(int len, long dist) {
  if (len == 2) return dist >= 1 && dist <= 576;
  return dist == 1 || (dist >= len && dist <= len + 4382);
}

// Packs data into an ICE block; an empty result when the data cannot be coded
// (a literal stretch longer than 33037 bytes without any match). With picture
// set the block ends with the picture bit, so the depacker converts its result.
inline std::vector<uint8_t> pack(const std::vector<uint8_t>& data, bool picture = false) {
  const long n = long(data.size());
  StreamWriter w;
  long p = n;  // bytes data[p..n) are already coded
  std::vector<uint8_t> pending;  // literal bytes in the depacker's order
  auto best_match = [&](long at, int& best_len, long& best_dist) {
    best_len = 0;
    // The first source byte, data[at - 1 + dist], must lie inside the data.
    for (long dist = 1; dist <= 4382 + 1033 && dist <= n - at; ++dist) {
      int len = 0;
      while (len < 1033 && len < at && data[size_t(at - len - 1)] == data[size_t(at - len - 1 + dist)])
        ++len;
      while (len >= 2 && !distance_ok(len, dist)) --len;
      if (len >= 2 && len > best_len) best_len = len, best_dist = dist;
    }
  };
  for (;;) {
    int len = 0;
    long dist = 0;
    while (p > 0) {
      best_match(p, len, dist);
      if (len >= 2) break;
      if (pending.size() == 33037) return {};
      pending.push_back(data[size_t(--p)]);
    }
    if (!w.literal_run(int(pending.size()))) return {};
    for (uint8_t b : pending) w.literal(b);
    pending.clear();
    if (p == 0) break;
    w.match_length(len);
    w.match_distance(len, dist);
    p -= len;
  }
  w.bit(picture);
  return w.finish(uint32_t(n));
}

}  // namespace icepack
