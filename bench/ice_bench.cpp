// ICE depacking speed: real packed SNDH files when the shared corpus is beside
// the checkout, and a synthetic tune-like block packed by tools/ice_pack.h.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "files/ice68.h"
#include "tools/ice_pack.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> corpus_blocks() {
  std::vector<Bytes> blocks;
  std::error_code ec;
  // $CHIPTIDE_SHARED, else ../shared beside the source tree this file is in.
  const char* env = std::getenv("CHIPTIDE_SHARED");
  std::filesystem::path here = std::filesystem::path(__FILE__).parent_path();
  std::filesystem::path shared = env ? std::filesystem::path(env) : here.parent_path().parent_path() / "shared";
  std::filesystem::path dir = shared / "corpus/sndh";
  for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() >= 12 && std::memcmp(b.data(), "ICE!", 4) == 0) blocks.push_back(std::move(b));
  }
  return blocks;
}

// Depacks blocks once per iteration; counts the depacked bytes.
void run(benchmark::State& state, const std::vector<Bytes>& blocks) {
  size_t most = 0, bytes = 0;
  for (const Bytes& b : blocks) {
    size_t n = size_t(ice_depacked_size(b.data(), nullptr));
    most = std::max(most, n);
    bytes += n;
  }
  Bytes out(most);
  for (auto _ : state)
    for (const Bytes& b : blocks) benchmark::DoNotOptimize(ice_depack(out.data(), b.data()));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void BM_IceDepackCorpus(benchmark::State& state) {
  static const std::vector<Bytes> blocks = corpus_blocks();
  if (blocks.empty()) {
    state.SkipWithError("no shared SNDH corpus beside the checkout");
    return;
  }
  run(state, blocks);
}
BENCHMARK(BM_IceDepackCorpus)->Unit(benchmark::kMillisecond);

// 32 KB of short repeating patterns with some noise, like replay code and music data.
void BM_IceDepackSynthetic(benchmark::State& state) {
  static const std::vector<Bytes> blocks = [] {
    std::mt19937 rng(68000);
    Bytes data;
    while (data.size() < 32768) {
      Bytes unit(4 + rng() % 60);
      for (auto& b : unit) b = uint8_t(rng() % 16);
      for (unsigned r = 1 + rng() % 8; r > 0; --r) data.insert(data.end(), unit.begin(), unit.end());
    }
    return std::vector<Bytes>{icepack::pack(data)};
  }();
  run(state, blocks);
}
BENCHMARK(BM_IceDepackSynthetic)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
