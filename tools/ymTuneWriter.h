// Writers of YM-family file images (register dumps, digi-mix, tracker), used by
// the demo-tune generator, the YM tests and the YM benchmark.
#pragma once

#include <array>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

namespace ymwrite {

using Bytes = std::vector<uint8_t>;
// One register-dump frame: registers 0..13 and the two effect bytes 14, 15.
using Frame = std::array<uint8_t, 16>;

inline void put8(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)); }
inline void putBe16(Bytes& b, uint32_t v) {
  put8(b, v >> 8);
  put8(b, v);
}
inline void putBe32(Bytes& b, uint32_t v) {
  putBe16(b, v >> 16);
  putBe16(b, v);
}
inline void putLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; i++) put8(b, v >> (8 * i));
}
inline void putText(Bytes& b, const std::string& s) {
  b.insert(b.end(), s.begin(), s.end());
  put8(b, 0);
}
inline void putBytes(Bytes& b, const Bytes& data) { b.insert(b.end(), data.begin(), data.end()); }

// Frames stored register by register: all values of register 0, then 1, ...
inline void putInterleaved(Bytes& b, const std::vector<Frame>& frames, int registers) {
  for (int r = 0; r < registers; r++)
    for (const Frame& f : frames) put8(b, f[r]);
}

// The tag and check string that begin the newer formats.
inline Bytes newFormatStart(const std::string& tag) {
  Bytes b(tag.begin(), tag.end());
  const std::string check = "ZoRvAtH!";
  b.insert(b.end(), check.begin(), check.end());
  return b;
}

// "YM2!", "YM3!" or "YM3b" (which ends with its little-endian loop frame).
inline Bytes oldDump(const std::string& tag, const std::vector<Frame>& frames, uint32_t loopFrame = 0) {
  Bytes b(tag.begin(), tag.end());
  putInterleaved(b, frames, 14);
  if (tag == "YM3b") putLe32(b, loopFrame);
  return b;
}

struct Ym5Tune {
  std::string tag = "YM6!";
  std::vector<Frame> frames;
  uint32_t attributes = 1;  // as stored in the file; bit 2: 4-bit drums
  uint32_t clock = 2000000;
  uint32_t frameRate = 50;
  uint32_t loopFrame = 0;
  std::vector<Bytes> drums;
  std::string title = "Title", author = "Author", comment = "Comment";
};

// "YM5!" / "YM6!" with interleaved frames (whatever the attribute word says).
inline Bytes ym5Dump(const Ym5Tune& t) {
  Bytes b = newFormatStart(t.tag);
  putBe32(b, uint32_t(t.frames.size()));
  putBe32(b, t.attributes);
  putBe16(b, uint32_t(t.drums.size()));
  putBe32(b, t.clock);
  putBe16(b, t.frameRate);
  putBe32(b, t.loopFrame);
  putBe16(b, 0);  // no additional data
  for (const Bytes& d : t.drums) {
    putBe32(b, uint32_t(d.size()));
    putBytes(b, d);
  }
  putText(b, t.title);
  putText(b, t.author);
  putText(b, t.comment);
  putInterleaved(b, t.frames, 16);
  const std::string end = "End!";
  b.insert(b.end(), end.begin(), end.end());
  return b;
}

struct MixBlockEntry {
  uint32_t start, length;
  uint16_t repeats, frequency;
};

struct MixTune {
  bool signedSamples = true;
  Bytes samples;
  std::vector<MixBlockEntry> blocks;
  std::string title = "Title", author = "Author", comment = "Comment";
};

inline Bytes digiMix(const MixTune& t) {
  Bytes b = newFormatStart("MIX1");
  putBe32(b, t.signedSamples ? 1 : 0);
  putBe32(b, uint32_t(t.samples.size()));
  putBe32(b, uint32_t(t.blocks.size()));
  for (const MixBlockEntry& k : t.blocks) {
    putBe32(b, k.start);
    putBe32(b, k.length);
    putBe16(b, k.repeats);
    putBe16(b, k.frequency);
  }
  putText(b, t.title);
  putText(b, t.author);
  putText(b, t.comment);
  putBytes(b, t.samples);
  return b;
}

struct TrackerSample {
  Bytes data;  // unsigned 8-bit, 128 is silence
  uint32_t repeatLength = 0;
};

struct TrackerTune {
  std::string tag = "YMT2";
  uint32_t voiceCount = 1;
  uint32_t frameRate = 50;
  uint32_t loopFrame = 0;
  uint32_t attributes = 1;  // bit 0: rows stored column by column; YMT2: top 4 bits shift pitch
  std::vector<TrackerSample> samples;
  // Per row, voiceCount cells of 4 bytes: sample (255 keeps), volume|loop<<6, frequency BE.
  std::vector<Bytes> rows;
  std::string title = "Title", author = "Author", comment = "Comment";
};

inline Bytes tracker(const TrackerTune& t) {
  Bytes b = newFormatStart(t.tag);
  putBe16(b, t.voiceCount);
  putBe16(b, t.frameRate);
  putBe32(b, uint32_t(t.rows.size()));
  putBe32(b, t.loopFrame);
  putBe16(b, uint32_t(t.samples.size()));
  putBe32(b, t.attributes);
  putText(b, t.title);
  putText(b, t.author);
  putText(b, t.comment);
  for (const TrackerSample& s : t.samples) {
    putBe16(b, uint32_t(s.data.size()));
    if (t.tag == "YMT2") {
      putBe16(b, s.repeatLength);
      putBe16(b, 0);
    }
    putBytes(b, s.data);
  }
  const size_t columns = size_t(t.voiceCount) * 4;
  if (t.attributes & 1) {
    for (size_t c = 0; c < columns; c++)
      for (const Bytes& row : t.rows) put8(b, row[c]);
  } else {
    for (const Bytes& row : t.rows) b.insert(b.end(), row.begin(), row.begin() + columns);
  }
  return b;
}

// One tracker cell.
inline void putCell(Bytes& row, int sample, int volume, bool loop, int frequency) {
  row.push_back(uint8_t(sample));
  row.push_back(uint8_t((volume & 63) | (loop ? 64 : 0)));
  row.push_back(uint8_t(frequency >> 8));
  row.push_back(uint8_t(frequency));
}

// Whole-file helpers; false or empty on failure.
inline bool writeFile(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

inline Bytes readFile(const std::string& path) {
  Bytes data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return data;
  int c;
  while ((c = std::fgetc(f)) != EOF) data.push_back(uint8_t(c));
  std::fclose(f);
  return data;
}

}  // namespace ymwrite
