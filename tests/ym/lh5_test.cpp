// lh5Unpack against real LHA archives made with jlha, hand-made streams for the
// one-symbol codes and damaged streams that must fail without harm.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ym/lh5.h"

namespace {

typedef std::vector<ymu8> Bytes;

bool haveJlha() { return std::system("command -v jlha >/dev/null 2>&1") == 0; }

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One level-0 member taken apart: its method, the packed bytes, the size they
// unpack to and the CRC-16 of the unpacked bytes.
struct Member {
  std::string method;
  Bytes packed;
  yms32 unpackedSize = -1;
  ymu16 crc = 0;
};

ymu32 le32(const Bytes& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | ymu32(b[at + 3]) << 24;
}

Member parseLzh(const Bytes& lzh) {
  Member m;
  if (lzh.size() < 24 || lzh[20] != 0) return m;
  const size_t nameLength = lzh[21];
  const size_t start = 24 + nameLength;
  EXPECT_EQ(start, lzh[0] + 2u) << "level-0 header without extension";
  const ymu32 packedSize = le32(lzh, 7);
  m.method.assign(lzh.begin() + 2, lzh.begin() + 7);
  m.unpackedSize = yms32(le32(lzh, 11));
  m.crc = ymu16(lzh[22 + nameLength] | lzh[23 + nameLength] << 8);
  if (start + packedSize <= lzh.size())
    m.packed.assign(lzh.begin() + long(start), lzh.begin() + long(start + packedSize));
  return m;
}

// The CRC-16 of LHA members (polynomial 0x8005, bits taken low first).
ymu16 crc16(const Bytes& data) {
  unsigned crc = 0;
  for (ymu8 byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; bit++) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return ymu16(crc);
}

Member fixture(const char* name) {
  return parseLzh(readFile(std::string(CHIPTIDE_SOURCE_DIR) + "/tests/fixtures/lh5/" + name));
}

// Archives data with "jlha a0" in a fresh temporary directory.
Member archive(const Bytes& data) {
  char dir[] = "/tmp/chiptide-lh5-XXXXXX";
  Member m;
  if (!mkdtemp(dir)) return m;
  const std::string d = dir;
  std::ofstream(d + "/tune.ym", std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  const std::string cmd = "cd " + d + " && jlha a0 tune.lzh tune.ym >/dev/null 2>&1";
  if (std::system(cmd.c_str()) == 0) m = parseLzh(readFile(d + "/tune.lzh"));
  std::remove((d + "/tune.ym").c_str());
  std::remove((d + "/tune.lzh").c_str());
  rmdir(dir);
  return m;
}

// Unpacks into a buffer with a guard zone behind it; fails the test if the
// guard was written.
int unpackGuarded(const Bytes& packed, yms32 size, Bytes& out) {
  const size_t guard = 64;
  Bytes buffer(size_t(size) + guard, 0xA5);
  // An exact-size copy lets the sanitizer see any read past the packed input.
  Bytes input(packed);
  const int ok = lh5Unpack(input.empty() ? nullptr : input.data(), yms32(input.size()),
                           buffer.data(), size);
  for (size_t i = 0; i < guard; i++) EXPECT_EQ(buffer[size_t(size) + i], 0xA5) << "guard byte " << i;
  out.assign(buffer.begin(), buffer.begin() + size);
  return ok;
}

Bytes sample(const char* kind, size_t size) {
  std::mt19937 rng(size + kind[0]);
  Bytes b(size);
  const std::string k = kind;
  if (k == "skewed") {
    // Random bytes, mostly small: few matches, long literal codes.
    std::geometric_distribution<int> geometric(0.08);
    for (ymu8& x : b) x = ymu8(std::min(255, geometric(rng)));
  } else if (k == "all bytes") {
    // Every literal in use, in runs: full-size literal and length codes.
    for (size_t i = 0; i < size; i++) b[i] = ymu8((i / 3) * 7 + (rng() % 4 == 0 ? rng() : 0));
  } else if (k == "repeated chunk") {
    // A 1500-byte random chunk over and over: 256-byte matches across blocks.
    Bytes chunk(1500);
    for (ymu8& x : chunk) x = ymu8(rng());
    for (size_t i = 0; i < size; i++) b[i] = chunk[i % chunk.size()];
  } else if (k == "far repeat") {
    // Random data whose second half repeats bytes 8000 back: the longest distances.
    for (size_t i = 0; i < size; i++) b[i] = i >= 8000 && (i / 4096) % 2 ? b[i - 8000] : ymu8(rng() & 0x3F);
  } else if (k == "zeros") {
    b.assign(size, 0);
  } else {
    // Register-dump-like text.
    std::string t;
    for (int i = 0; t.size() < size; i++) t += "frame " + std::to_string(i) + " regs " + std::to_string(i % 17) + "\n";
    b.assign(t.begin(), t.begin() + long(size));
  }
  return b;
}

// Writes an LH5 bit stream, most significant bit first.
struct BitWriter {
  Bytes bytes;
  int used = 8;
  BitWriter& put(unsigned value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      if (used == 8) {
        bytes.push_back(0);
        used = 0;
      }
      bytes.back() |= ymu8(((value >> i) & 1) << (7 - used++));
    }
    return *this;
  }
  // A block whose three codes each have one symbol of no bits.
  BitWriter& singleSymbolBlock(unsigned symbols, unsigned charSymbol, unsigned distanceSymbol) {
    return put(symbols, 16).put(0, 5).put(0, 5).put(0, 9).put(charSymbol, 9).put(0, 4).put(distanceSymbol, 4);
  }
};

}  // namespace

TEST(Lh5Unpack, RealArchivesUnpackByteForByte) {
  if (!haveJlha()) GTEST_SKIP() << "jlha is not installed: no LH5 archives to check against";
  struct Case { const char* kind; size_t size; };
  const Case cases[] = {{"text", 40},           {"text", 8191},          {"text", 8192},
                        {"text", 8193},         {"skewed", 300000},      {"all bytes", 100000},
                        {"repeated chunk", 300000}, {"far repeat", 60000}, {"zeros", 200000},
                        {"text", 500000}};
  for (const Case& c : cases) {
    const Bytes data = sample(c.kind, c.size);
    const Member m = archive(data);
    ASSERT_EQ(m.method, "-lh5-") << c.kind << " " << c.size;
    ASSERT_EQ(m.unpackedSize, yms32(c.size));
    Bytes out;
    EXPECT_EQ(unpackGuarded(m.packed, m.unpackedSize, out), 1) << c.kind << " " << c.size;
    EXPECT_TRUE(out == data) << c.kind << " " << c.size;
    EXPECT_EQ(crc16(out), m.crc);
    // A shorter destination takes the start of the data.
    const yms32 part = m.unpackedSize / 3;
    EXPECT_EQ(unpackGuarded(m.packed, part, out), 1);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << c.kind << " " << c.size;
  }
}

// Archives kept in the tree (made with jlha): an interleaved register dump
// and a 1500-byte chunk repeated 40 times; checked against their stored CRC.
TEST(Lh5Unpack, FixtureArchivesMatchTheirCrc) {
  for (const char* name : {"dump.lzh", "repeat.lzh"}) {
    const Member m = fixture(name);
    ASSERT_EQ(m.method, "-lh5-") << name;
    Bytes out;
    EXPECT_EQ(unpackGuarded(m.packed, m.unpackedSize, out), 1) << name;
    EXPECT_EQ(crc16(out), m.crc) << name;
  }
}

TEST(Lh5Unpack, SingleSymbolCodesTakeNoBits) {
  Bytes out;
  // One literal repeated across three output blocks.
  BitWriter a;
  a.singleSymbolBlock(20000, 'A', 0);
  EXPECT_EQ(unpackGuarded(a.bytes, 20000, out), 1);
  EXPECT_EQ(out, Bytes(20000, 'A'));

  // Distance symbol 0 copies the byte just before; symbol 509 is a 256-byte match.
  BitWriter b;
  b.singleSymbolBlock(1, 'Z', 0).singleSymbolBlock(40, 509, 0);
  EXPECT_EQ(unpackGuarded(b.bytes, 1 + 40 * 256, out), 1);
  EXPECT_EQ(out, Bytes(1 + 40 * 256, 'Z'));

  // Distance symbol 1 copies from two back; symbol 256 is a 3-byte match. The
  // last match runs past the end of the first output block into the next.
  BitWriter c;
  c.singleSymbolBlock(1, 'X', 0).singleSymbolBlock(1, 'Y', 0).singleSymbolBlock(2731, 256, 1);
  const int size = 2 + 2731 * 3;
  EXPECT_GT(size, 8192);
  EXPECT_EQ(unpackGuarded(c.bytes, size, out), 1);
  for (int i = 0; i < size; i++) ASSERT_EQ(out[size_t(i)], i % 2 ? 'Y' : 'X') << i;
}

TEST(Lh5Unpack, SizesAndArguments) {
  Bytes out;
  EXPECT_EQ(lh5Unpack(nullptr, 0, nullptr, 0), 1) << "nothing to produce";
  const ymu8 byte = 0;
  ymu8 dst[4];
  EXPECT_EQ(lh5Unpack(&byte, -1, dst, 4), 0);
  EXPECT_EQ(lh5Unpack(&byte, 1, dst, -4), 0);
  EXPECT_EQ(lh5Unpack(&byte, 1, nullptr, 4), 0);
  EXPECT_EQ(lh5Unpack(nullptr, 1, dst, 4), 0);
}

// Code tables that are not complete prefix codes, counts and runs past the
// length arrays, lengths above 16 and one-symbol codes naming no symbol.
TEST(Lh5Unpack, BadCodesFail) {
  // The code-length code {1, 2, 3, 3}: symbols 0 = "0", 1 = "10", 2 = "110", 3 = "111".
  auto goodLengthCode = [](BitWriter& w) { w.put(4, 5).put(1, 3).put(2, 3).put(3, 3).put(0, 2).put(3, 3); };
  struct Case { const char* what; BitWriter stream; };
  std::vector<Case> cases;
  auto add = [&](const char* what) { cases.push_back({what, BitWriter()}); return &cases.back().stream; };
  add("incomplete length code")->put(100, 16).put(3, 5).put(1, 3).put(2, 3).put(0, 3).put(0, 2);
  add("over-full length code")->put(100, 16).put(3, 5).put(1, 3).put(1, 3).put(1, 3).put(0, 2);
  add("length code full twice over")->put(100, 16).put(4, 5).put(1, 3).put(1, 3).put(1, 3).put(0, 2).put(1, 3);
  add("length code of zero lengths")->put(100, 16).put(3, 5).put(0, 3).put(0, 3).put(0, 3).put(0, 2);
  add("code length above 16")->put(100, 16).put(3, 5).put(0x7FFF, 16);
  add("length code count above 19")->put(100, 16).put(20, 5);
  add("length code single symbol 19")->put(100, 16).put(0, 5).put(19, 5);
  BitWriter* w = add("literal code count above 510");
  w->put(100, 16);
  goodLengthCode(*w);
  w->put(511, 9);
  w = add("literal zero run past 510");
  w->put(100, 16);
  goodLengthCode(*w);
  w->put(510, 9).put(6, 3).put(511, 9);
  w = add("incomplete literal code");
  w->put(100, 16);
  goodLengthCode(*w);
  w->put(1, 9).put(7, 3);  // one literal of length 1
  w = add("literal code of zero lengths");
  w->put(100, 16);
  goodLengthCode(*w);
  w->put(1, 9).put(0, 1);
  add("literal code single symbol 510")->put(100, 16).put(0, 5).put(0, 5).put(0, 9).put(510, 9);
  add("distance code single symbol 14")->put(100, 16).put(0, 5).put(0, 5).put(0, 9).put('A', 9).put(0, 4).put(14, 4);
  add("distance code count above 14")->put(100, 16).put(0, 5).put(0, 5).put(0, 9).put('A', 9).put(15, 4);
  for (Case& c : cases) {
    c.stream.put(0, 32);
    Bytes out;
    EXPECT_EQ(unpackGuarded(c.stream.bytes, 1000, out), 0) << c.what;
  }
}

// Damaged real data: flipped bytes decode to whatever they decode to, never
// outside the buffers; a stream cut short fails, after the part before the
// cut came out right.
TEST(Lh5Unpack, DamagedArchivesStayInsideTheirBuffers) {
  const Member m = fixture("dump.lzh");
  ASSERT_EQ(m.method, "-lh5-");
  Bytes data;
  ASSERT_EQ(unpackGuarded(m.packed, m.unpackedSize, data), 1);
  std::mt19937 rng(7);
  Bytes out;
  int failures = 0;
  for (int trial = 0; trial < 200; trial++) {
    Bytes packed = m.packed;
    const int flips = 1 + int(rng() % 8);
    for (int f = 0; f < flips; f++) packed[rng() % packed.size()] ^= ymu8(1 + rng() % 255);
    failures += unpackGuarded(packed, m.unpackedSize, out) == 0;
  }
  EXPECT_GT(failures, 0) << "some damage breaks the codes";
  for (size_t cut : {size_t(0), size_t(1), size_t(7), m.packed.size() / 2, m.packed.size() - 1}) {
    const Bytes packed(m.packed.begin(), m.packed.begin() + long(cut));
    EXPECT_EQ(unpackGuarded(packed, m.unpackedSize, out), 0) << "cut at " << cut;
    if (cut == m.packed.size() / 2) {
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + 1000, data.begin())) << "cut at " << cut;
    }
  }
}
