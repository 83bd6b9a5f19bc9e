// The audio path allocates nothing: once a file plays, tvox_process takes no
// memory from the heap (global operator new, replaced in this program) nor
// from the emulation engine's handlers, at frame boundaries, track changes and
// the end of a tune alike. Runs over every demo tune and the real tunes of the
// benchmark set (skipped when ../shared is absent).
#include <dirent.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "app/tvox.h"
#include "engine/api68_services.h"
#include "tests/golden/golden_table.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* counted_malloc(size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  return malloc(size ? size : 1);
}

void* engine_alloc(size_t size) { return counted_malloc(size); }
void engine_free(void* block) { free(block); }

}  // namespace

void* operator new(size_t size) {
  void* p = counted_malloc(size);
  // Out of memory in a test program: nothing sensible is left to do.
  if (!p) abort();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

constexpr int RATE = 44100;

bool is_dir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> demo_files() {
  std::vector<std::string> files;
  const std::string dir = std::string(CHIPTIDE_SOURCE_DIR) + "/demo";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const char* dot = strrchr(e->d_name, '.');
      if (!dot) continue;
      for (const char* kind : {".ym", ".sc68", ".snd", ".sndh"})
        if (strcasecmp(dot, kind) == 0) files.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The real tunes of the benchmark set: the "shared/" rows of the golden table.
std::vector<std::string> shared_files() { return golden_table_files(CHIPTIDE_SOURCE_DIR, CHIPTIDE_SHARED, "shared/"); }

// Plays path for the given seconds in blocks of the given sizes (cycled) and
// answers how many allocations the calls after the first made.
long allocations_while_playing(const std::string& path, int seconds, const std::vector<int>& blocks) {
  TvoxPlayer* player = tvox_init();
  EXPECT_NE(player, nullptr);
  if (!player) return -1;
  EXPECT_EQ(tvox_open(player, path.c_str()), 0) << path;
  EXPECT_EQ(tvox_play(player, player->type == TVOX_SC68 ? 0 : 1), 0) << path;
  api68_alloc_handler old_alloc = api68_set_alloc_handler(engine_alloc);
  api68_free_handler old_free = api68_set_free_handler(engine_free);
  static int16_t buffer[2 * 8192];
  tvox_process(player, buffer, blocks[0]);

  allocations = 0;
  counting = true;
  const int total = seconds * RATE;
  for (int done = 0, i = 0; done < total; i++) {
    const int n = blocks[i % blocks.size()];
    tvox_process(player, buffer, n);
    done += n;
  }
  counting = false;

  api68_set_alloc_handler(old_alloc);
  api68_set_free_handler(old_free);
  tvox_quit(player);
  return allocations;
}

// Block sizes that put frame boundaries at every place of a request: one frame,
// a frame's worth and a bit more, an audio callback's worth.
const std::vector<int> kBlocks = {1, 883, 4096, 8192, 57};

TEST(AudioPathAlloc, DemoTunesAllocateNothingWhilePlaying) {
  // Set up the layer's output once, so that nothing about it is left to the first render.
  static FILE* quiet = fopen("/dev/null", "w");
  tvox_set_output(quiet);
  const std::vector<std::string> files = demo_files();
  ASSERT_FALSE(files.empty());
  // 90 s runs every demo tune to its end, through each track change of the 68000 demos.
  for (const std::string& f : files) EXPECT_EQ(allocations_while_playing(f, 90, kBlocks), 0) << f;
  tvox_set_output(nullptr);
}

// The engine tests' two-tune SNDH probe (its code counts the calls it gets),
// under a name that the player layer gives to the emulation engine.
TEST(AudioPathAlloc, SndhProbeAllocatesNothingWhilePlaying) {
  const std::string probe = std::string(CHIPTIDE_BINARY_DIR) + "/alloc_test_probe.sndh";
  {
    std::ifstream in(std::string(CHIPTIDE_SOURCE_DIR) + "/tests/fixtures/engine/sndh_probe.bin", std::ios::binary);
    ASSERT_TRUE(in.good());
    std::ofstream out(probe, std::ios::binary);
    out << in.rdbuf();
  }
  static FILE* quiet = fopen("/dev/null", "w");
  tvox_set_output(quiet);
  EXPECT_EQ(allocations_while_playing(probe, 20, kBlocks), 0);
  tvox_set_output(nullptr);
  remove(probe.c_str());
}

TEST(AudioPathAlloc, RealTunesAllocateNothingWhilePlaying) {
  if (!is_dir(CHIPTIDE_SHARED)) GTEST_SKIP() << CHIPTIDE_SHARED << " is absent: no real tunes to play";
  const std::vector<std::string> files = shared_files();
  ASSERT_FALSE(files.empty());
  static FILE* quiet = fopen("/dev/null", "w");
  tvox_set_output(quiet);
  for (const std::string& f : files) EXPECT_EQ(allocations_while_playing(f, 20, kBlocks), 0) << f;
  tvox_set_output(nullptr);
}

// The counters see what they should: a heap allocation and an engine block
// made while counting are both counted.
TEST(AudioPathAlloc, CountersSeeAllocations) {
  api68_alloc_handler old_alloc = api68_set_alloc_handler(engine_alloc);
  api68_free_handler old_free = api68_set_free_handler(engine_free);
  allocations = 0;
  counting = true;
  int* heap = new int(3);
  void* block = api68_alloc(16);
  counting = false;
  delete heap;
  api68_free(block);
  api68_set_alloc_handler(old_alloc);
  api68_set_free_handler(old_free);
  EXPECT_EQ(allocations, 2);
}

}  // namespace
