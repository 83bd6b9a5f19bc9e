// ICE depacker: real packed SNDH files, hand-made streams for the decoder's
// corner cases, damaged input, and round trips through the packer tool.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/api68_services.h"
#include "files/ByteStream.h"
#include "files/ice68.h"
#include "tools/ice_pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Ice : public ::testing::Test {
 protected:
  void SetUp() override {
    api68_set_alloc_handler(std::malloc);
    api68_set_free_handler(std::free);
    while (api68_last_error()) {
    }
  }
};

Bytes header(uint32_t total, uint32_t size, const char* magic = "ICE!") {
  Bytes h(magic, magic + 4);
  for (uint32_t v : {total, size})
    for (int i = 3; i >= 0; --i) h.push_back(uint8_t(v >> (8 * i)));
  return h;
}

// An ICE block from a header and the packed bytes as they stand in the file.
Bytes block(const Bytes& packed, uint32_t size) {
  Bytes b = header(uint32_t(12 + packed.size()), size);
  b.insert(b.end(), packed.begin(), packed.end());
  return b;
}

// Depacks into a block of exactly the header's size, so any overrun trips ASan.
int depack(const Bytes& in, Bytes& out) {
  int size = ice_depacked_size(in.data(), nullptr);
  if (size < 0) return -2;
  void* buf = std::malloc(size_t(size) + (size == 0));
  int r = ice_depack(buf, in.data());
  out.assign(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + size);
  std::free(buf);
  return r;
}

Bytes file_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> ice_corpus() {
  std::vector<std::filesystem::path> files;
  std::filesystem::path dir = std::string(CHIPTIDE_SHARED) + "/corpus/sndh";
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return files;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file()) continue;
    char magic[4] = {};
    std::ifstream(e.path(), std::ios::binary).read(magic, 4);
    if (std::memcmp(magic, "ICE!", 4) == 0) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(Ice, EveryPackedCorpusFileDepacksToSndh) {
  auto files = ice_corpus();
  if (files.empty()) GTEST_SKIP() << "no ICE files under " CHIPTIDE_SHARED "/corpus/sndh";
  for (auto& path : files) {
    Bytes raw = file_bytes(path);
    int size = -1;
    void* out = ice_load_file(path.c_str(), &size);
    ASSERT_NE(out, nullptr) << path << ": " << (api68_last_error() ? api68_last_error() : "");
    EXPECT_EQ(size, ice_depacked_size(raw.data(), nullptr)) << path;
    ASSERT_GE(size, 16) << path;
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(out) + 12, "SNDH", 4), 0) << path;
    api68_free(out);
  }
  std::printf("%zu ICE-packed SNDH files depacked\n", files.size());
}

TEST_F(Ice, HeaderTest) {
  Bytes h = header(100, 5000);
  int expected = 0;
  EXPECT_EQ(ice_depacked_size(h.data(), &expected), 5000);
  EXPECT_EQ(expected, 88);
  expected = 88;
  EXPECT_EQ(ice_depacked_size(h.data(), &expected), 5000);
  expected = 5;  // below a header's size: refused before the data is read
  EXPECT_EQ(ice_depacked_size(h.data(), &expected), -1);
  EXPECT_EQ(expected, 5);
  expected = 90;
  EXPECT_EQ(ice_depacked_size(h.data(), &expected), ~5000);
  EXPECT_EQ(expected, 88);
  EXPECT_EQ(ice_depacked_size(header(100, 5000, "ICE?").data(), nullptr), -1);
  EXPECT_EQ(ice_depacked_size(header(8, 5000).data(), nullptr), -2);
  EXPECT_LT(ice_depacked_size(header(100, 0x80000000u).data(), nullptr), 0);
}

TEST_F(Ice, LiteralsKeepTheirPackedOrder) {
  // Bits 1 1 11 00 (a run of 5), picture bit 0, end marker: 1111 0001.
  Bytes out;
  ASSERT_EQ(depack(block({'H', 'E', 'L', 'L', 'O', 0xF1}, 5), out), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), "HELLO");
}

TEST_F(Ice, DistanceOneRepeatsTheByteAbove) {
  // One literal 'Z' (bits 1 0), a match of 10 (1111 + ten 0 bits) at D = 1
  // (1 0 + five 0 bits), no literal (0), no picture (0). The literal is taken
  // right after its run bits, before the second bit byte.
  Bytes out;
  ASSERT_EQ(depack(block({0x00, 0x40, 0x00, 'Z', 0xBD}, 11), out), 0);
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(11, 'Z'));
}

TEST_F(Ice, PictureBitConvertsWholeGroupsFromTheEnd) {
  // 12 bytes of literals: the last 8 form one group, the first 4 stay as they are.
  // Interleaved words (W0..W3) become bit planes; W3's top bit is the first bit of
  // plane 0, W0's lowest bit the last bit of plane 3.
  const Bytes plain = {1, 2, 3, 4, 0x00, 0x01, 0, 0, 0, 0, 0x80, 0x00};
  const Bytes planes = {1, 2, 3, 4, 0x80, 0x00, 0, 0, 0, 0, 0x00, 0x01};
  for (int picture : {0, 1}) {
    icepack::StreamWriter w;
    w.literal_run(12);
    for (size_t i = plain.size(); i-- > 0;) w.literal(plain[i]);
    w.bit(unsigned(picture));
    Bytes out;
    ASSERT_EQ(depack(w.finish(12), out), 0);
    EXPECT_EQ(out, picture ? planes : plain) << "picture bit " << picture;
  }

  // One 32000-byte screen at most: the last 4000 groups of a larger block.
  Bytes big;
  for (int i = 0; i < 5000; ++i) big.insert(big.end(), plain.begin() + 4, plain.end());
  Bytes out;
  ASSERT_EQ(depack(icepack::pack(big, true), out), 0);
  ASSERT_EQ(out.size(), big.size());
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8000, big.begin()));
  for (size_t g = 8000; g < out.size(); g += 8)
    ASSERT_TRUE(std::equal(planes.begin() + 4, planes.end(), out.begin() + long(g))) << g;
}

TEST_F(Ice, DamagedStreamsFailWithoutTouchingOutsideTheBlocks) {
  struct Case {
    const char* what;
    Bytes in;
  };
  icepack::StreamWriter far;  // one literal, then a match whose source lies past the end
  far.literal_run(1), far.literal('x'), far.match_length(2), far.match_distance(2, 64);
  icepack::StreamWriter deep;  // a match longer than the room left below
  deep.literal_run(1), deep.literal('x'), deep.match_length(10), deep.match_distance(10, 1);
  icepack::StreamWriter starved;  // a literal run longer than the packed data
  starved.literal_run(300);
  const Case cases[] = {
      {"match source beyond the end", far.finish(3)},
      {"match below the output", deep.finish(5)},
      {"literals before the packed data", starved.finish(300)},
      {"no packed data", block({}, 4)},
      {"depacked size one short", block({'H', 'E', 'L', 'L', 'O', 0xF1}, 4)},
      {"not ICE", header(12, 0, "ICE ")},
  };
  for (const Case& c : cases) {
    Bytes out;
    EXPECT_NE(depack(c.in, out), 0) << c.what;
  }

  // Every truncation and every single bit flip of a real packed block: any
  // answer is fine as long as nothing outside the two blocks is touched.
  std::string text;
  for (int i = 0; i < 40; ++i) text += "chip music " + std::to_string(i * 7 % 13) + " ";
  Bytes packed = icepack::pack(Bytes(text.begin(), text.end()));
  ASSERT_FALSE(packed.empty());
  for (size_t cut = 1; cut < packed.size() - 12; ++cut) {
    Bytes t(packed.begin(), packed.end() - long(cut));
    Bytes h = header(uint32_t(t.size()), uint32_t(text.size()));
    std::copy(h.begin(), h.end(), t.begin());
    Bytes out;
    depack(t, out);
  }
  for (size_t bit = 12 * 8; bit < packed.size() * 8; ++bit) {
    Bytes t = packed;
    t[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
    Bytes out;
    depack(t, out);
  }
}

TEST_F(Ice, DamagedCorpusFilesStayInsideTheirBlocks) {
  auto files = ice_corpus();
  if (files.empty()) GTEST_SKIP() << "no ICE files under " CHIPTIDE_SHARED "/corpus/sndh";
  std::mt19937 rng(2149);
  int failed = 0, runs = 0;
  for (size_t i = 0; i < files.size(); i += 20) {
    const Bytes raw = file_bytes(files[i]);
    int32_t total = int32_t(raw.size());
    for (int k = 0; k < 20; ++k, ++runs) {
      Bytes t = raw;
      if (k % 2) {
        // Lose the end of the file (where the decoder starts), header adjusted.
        t.resize(12 + rng() % (t.size() - 12));
        Bytes h = header(uint32_t(t.size()), uint32_t(ice_depacked_size(raw.data(), nullptr)));
        std::copy(h.begin(), h.end(), t.begin());
      } else {
        for (int f = 0; f < 4; ++f) t[12 + rng() % (total - 12)] ^= uint8_t(1u << (rng() % 8));
      }
      Bytes out;
      failed += depack(t, out) != 0;
    }
  }
  EXPECT_GT(failed, 0) << runs << " damaged blocks, none refused";
}

TEST_F(Ice, LoadReportsEachFailure) {
  Bytes good = block({'H', 'E', 'L', 'L', 'O', 0xF1}, 5);
  Bytes bad_data = block({'H', 'E', 'L', 'L', 'O', 0xF1}, 4);
  struct Case {
    Bytes in;
    const char* message;  // null: success, "": failure without a message
  };
  const Case cases[] = {
      {Bytes(good.begin(), good.begin() + 11), " : no header"},
      {header(18, 5, "PACK"), " : not ICE!"},
      {header(8, 5), " : not ICE!"},
      {header(100, 5), " : read failed"},
      {bad_data, ""},
      {good, nullptr},
  };
  for (const Case& c : cases) {
    Bytes in = c.in;
    ByteStream* s = ByteStream_create_mem(in.data(), int32_t(in.size()), STREAM_READ);
    ASSERT_EQ(ByteStream_open(s), 0);
    int size = -1;
    void* out = ice_load(s, &size);
    const char* err = api68_last_error();
    if (!c.message) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(size, 5);
      EXPECT_EQ(std::memcmp(out, "HELLO", 5), 0);
      EXPECT_EQ(err, nullptr);
    } else {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(size, 0);
      if (*c.message) {
        ASSERT_NE(err, nullptr);
        std::string e = err;
        EXPECT_EQ(e.rfind("ice_load(mem://", 0), 0u) << e;
        EXPECT_EQ(e.substr(e.size() - std::strlen(c.message)), c.message);
      } else {
        EXPECT_EQ(err, nullptr) << err;
      }
    }
    api68_free(out);
    ByteStream_destroy(s);
  }
  int size = 77;
  EXPECT_EQ(ice_load_file("/nonexistent/tune.sndh", &size), nullptr);
  EXPECT_EQ(size, 77);
}

TEST_F(Ice, PackerOutputDepacksToTheOriginal) {
  std::mt19937 rng(68000);
  std::vector<Bytes> inputs = {{}, {42}, Bytes(5000, 0)};
  Bytes noise(3000);
  for (auto& b : noise) b = uint8_t(rng());
  inputs.push_back(noise);
  Bytes mixed;  // periods of every length the distance bands cover, runs past 1033
  for (int period : {1, 2, 3, 7, 40, 300, 2000}) {
    Bytes unit(static_cast<size_t>(period));
    for (auto& b : unit) b = uint8_t(rng());
    for (int i = 0; i < 1100 / period + 2; ++i) mixed.insert(mixed.end(), unit.begin(), unit.end());
    mixed.insert(mixed.end(), noise.begin(), noise.begin() + 50);
  }
  inputs.push_back(mixed);
  auto corpus = ice_corpus();
  for (size_t i = 0; i < corpus.size() && i < 3; ++i) {
    int size = 0;
    void* out = ice_load_file(corpus[i].c_str(), &size);
    ASSERT_NE(out, nullptr);
    inputs.emplace_back(static_cast<uint8_t*>(out), static_cast<uint8_t*>(out) + size);
    api68_free(out);
  }
  for (const Bytes& in : inputs) {
    Bytes packed = icepack::pack(in);
    ASSERT_FALSE(packed.empty()) << in.size();
    Bytes out;
    ASSERT_EQ(depack(packed, out), 0) << in.size();
    EXPECT_EQ(out, in) << in.size();
    if (in.size() == 5000) {
      EXPECT_LT(packed.size(), 40u);
    }
  }
}

}  // namespace
