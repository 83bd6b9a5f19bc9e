// Playlists of a whole archive: listing a folder tree of 6,000 music files and a
// ZIP of 6,000 members (about 100 MB), and drawing the playlist window with the
// cursor in the middle of 6,000 entries against 100 (the per-frame cost must not
// grow with the list).
//
//   build/bench_tree [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/frontend.h"

#if CHIPTIDE_HAVE_ZIP
#include <zip.h>
#endif

namespace {

constexpr int ENTRIES = 6000;
constexpr int FOLDERS = 60;
constexpr size_t MEMBER_BYTES = 17000;  // 6,000 of them: 102 MB

std::string scratch;

// The relative path of entry i: 60 composers' folders, a few of them with albums.
std::string entry_name(int i) {
  char name[96];
  int folder = i % FOLDERS;
  if (folder % 3 == 0)
    snprintf(name, sizeof name, "Composer_%02d/Album %d/Tune number %04d.sndh", folder, i % 4, i);
  else
    snprintf(name, sizeof name, "Composer_%02d/Tune number %04d.%s", folder, i, i % 5 ? "sndh" : "ym");
  return name;
}

void make_tree(const std::string& root) {
  mkdir(root.c_str(), 0755);
  for (int i = 0; i < ENTRIES; i++) {
    std::string path = root + "/" + entry_name(i);
    for (size_t at = path.find('/', root.size() + 1); at != std::string::npos; at = path.find('/', at + 1))
      mkdir(path.substr(0, at).c_str(), 0755);
    if (FILE* f = fopen(path.c_str(), "wb")) fclose(f);
  }
}

#if CHIPTIDE_HAVE_ZIP
// Stored members of data that does not compress, as packed tunes are.
void make_zip(const std::string& path) {
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) return;
  std::vector<char*> blocks;
  uint32_t seed = 1;
  for (int i = 0; i < ENTRIES; i++) {
    char* data = static_cast<char*>(malloc(MEMBER_BYTES));
    for (size_t k = 0; k < MEMBER_BYTES; k++) data[k] = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
    blocks.push_back(data);
    zip_source_t* s = zip_source_buffer(z, data, MEMBER_BYTES, 0);
    zip_int64_t at = zip_file_add(z, entry_name(i).c_str(), s, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
  }
  zip_close(z);
  for (char* b : blocks) free(b);
}
#endif

const std::string& fixtures() {
  if (scratch.empty()) {
    char tmpl[] = "/tmp/chiptide-bench-tree-XXXXXX";
    scratch = mkdtemp(tmpl) ? tmpl : "/tmp";
    make_tree(scratch + "/tree");
#if CHIPTIDE_HAVE_ZIP
    make_zip(scratch + "/archive.zip");
#endif
  }
  return scratch;
}

void BM_ListTree(benchmark::State& state) {
  const std::string root = fixtures() + "/tree";
  for (auto _ : state)
    if (list_playlist(root.c_str(), 1) != ENTRIES) state.SkipWithError("wrong count");
  free_playlist();
}
BENCHMARK(BM_ListTree)->Unit(benchmark::kMillisecond);

#if CHIPTIDE_HAVE_ZIP
void BM_ListZip(benchmark::State& state) {
  const std::string zip = fixtures() + "/archive.zip";
  struct stat st;
  if (stat(zip.c_str(), &st) == 0) state.counters["archive_MB"] = static_cast<double>(st.st_size) / 1e6;
  for (auto _ : state)
    if (list_playlist(zip.c_str(), 0) != ENTRIES) state.SkipWithError("wrong count");
  free_playlist();
}
BENCHMARK(BM_ListZip)->Unit(benchmark::kMillisecond);
#endif

// One redraw of the playlist window with the cursor in the middle of range(0) entries.
void BM_DrawPlaylist(benchmark::State& state) {
  const std::string root = fixtures() + "/tree";
  list_playlist(root.c_str(), 1);
  playlist_count = static_cast<int>(state.range(0));
  cursor_index = playlist_count / 2;
  std::vector<uint16_t> pixels(SCREEN_WIDTH * SCREEN_HEIGHT);
  screen_pixels = {pixels.data(), SCREEN_WIDTH * 2, SCREEN_WIDTH, SCREEN_HEIGHT};
  for (auto _ : state) {
    draw_playlist();
    benchmark::DoNotOptimize(pixels.data());
  }
  screen_pixels = {};
  cursor_index = 0;
  playlist_count = ENTRIES;
  free_playlist();
}
BENCHMARK(BM_DrawPlaylist)->Arg(100)->Arg(ENTRIES)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (!scratch.empty() && scratch != "/tmp") (void)system(("rm -rf '" + scratch + "'").c_str());
  return 0;
}
