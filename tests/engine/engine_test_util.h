// Helpers of the engine tests: an engine in a private user directory, SC68
// disks built in memory from chunks, and the assembled 68000 fixtures.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/api68.h"
#include "engine/api68_services.h"
#include "files/SC68file.h"

namespace engine_test {

inline std::string fixture_path(const std::string& name) {
  return std::string(CHIPTIDE_SOURCE_DIR) + "/tests/fixtures/engine/" + name;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A fresh directory under the build tree, removed by the destructor.
struct TempDir {
  std::string path;
  TempDir() {
    std::string templ = std::string(CHIPTIDE_BINARY_DIR) + "/engine_test_XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path = buf.data();
  }
  ~TempDir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
};

// SC68 file bytes: identifier, base chunk, then the chunks added.
struct Sc68Builder {
  std::vector<uint8_t> chunks;

  static void put_le32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
  }
  Sc68Builder& chunk(const char* tag, const void* data, size_t size) {
    chunks.push_back('S');
    chunks.push_back('C');
    chunks.push_back(uint8_t(tag[0]));
    chunks.push_back(uint8_t(tag[1]));
    put_le32(chunks, uint32_t(size));
    const uint8_t* p = static_cast<const uint8_t*>(data);
    chunks.insert(chunks.end(), p, p + size);
    return *this;
  }
  Sc68Builder& text(const char* tag, const char* s) { return chunk(tag, s, std::strlen(s) + 1); }
  Sc68Builder& value(const char* tag, uint32_t x) {
    std::vector<uint8_t> v;
    put_le32(v, x);
    return chunk(tag, v.data(), v.size());
  }
  Sc68Builder& data(const std::vector<uint8_t>& d) { return chunk("DA", d.data(), d.size()); }
  Sc68Builder& track() { return chunk("MU", nullptr, 0); }

  std::vector<uint8_t> bytes() const {
    static const char id[] = "SC68 Music-file / (c) (QuX)imbel Vortan / ZeNtRaX-Dev  ";
    std::vector<uint8_t> out(id, id + 56);  // 55 characters and their NUL
    out.insert(out.end(), {'S', 'C', '6', '8'});
    std::vector<uint8_t> body = chunks;
    body.insert(body.end(), {'S', 'C', 'E', 'F', 0, 0, 0, 0});
    put_le32(out, uint32_t(body.size() + 8));
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

// An engine whose user directory is private to the test and whose shared
// directory is the project's data (the replays).
class EngineTest : public ::testing::Test {
 protected:
  TempDir user;
  Api68Engine* engine = nullptr;

  void SetUp() override {
    ASSERT_FALSE(user.path.empty());
    while (api68_last_error()) {
    }
    Api68Init init{};
    init.alloc = [](size_t n) { return std::malloc(n); };
    init.free = [](void* p) { std::free(p); };
    init.user_path = user.path.c_str();
    init.shared_path = CHIPTIDE_SOURCE_DIR "/data";
    engine = api68_init(&init);
    ASSERT_NE(engine, nullptr) << (api68_last_error() ? api68_last_error() : "");
  }
  void TearDown() override {
    api68_close(engine);
    api68_shutdown(engine);
  }

  // Loads the disk; the answer of api68_load_memory.
  int load(const Sc68Builder& b) {
    const std::vector<uint8_t> bytes = b.bytes();
    return api68_load_memory(engine, bytes.data(), int(bytes.size()));
  }

  // Long at a 68000 address.
  uint32_t peek_long(uint32_t address) {
    const uint8_t* m = engine->cpu.memory + address;
    return uint32_t(m[0]) << 24 | uint32_t(m[1]) << 16 | uint32_t(m[2]) << 8 | m[3];
  }
};

inline int16_t left_of(StereoWord w) { return int16_t(w & 0xFFFF); }
inline int16_t right_of(StereoWord w) { return int16_t(w >> 16); }

}  // namespace engine_test
