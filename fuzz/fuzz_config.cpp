// SC68config_load on a configuration file of arbitrary bytes, in a private
// user directory. Whatever it reads must be within the limits; saved again and
// reloaded, the values come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/config68.h"
#include "files/rsc68.h"
#include "fuzz/fuzz_common.h"

namespace {
std::string config_path;

// The files go first, because a directory that still holds entries cannot be removed. A missing
// file only makes its own call fail, which is ignored.
void remove_dir() {
  std::remove(config_path.c_str());
  const std::string dir = config_path.substr(0, config_path.rfind('/'));
  std::remove((dir + "/config.tmp.txt").c_str());
  std::remove(dir.c_str());
}

bool within_limits(const int* v) {
  for (int i = 0; i < SC68CONFIG_COUNT; ++i) {
    const ConfigEntry& e = SC68config_table[i];
    // An entry with both limits at 0 declares no range, so any value passes.
    if (e.min == 0 && e.max == 0) continue;
    if (v[i] < e.min || v[i] > e.max) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install_handlers();
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/chiptide_fuzz_config_XXXXXX";
  // mkdtemp replaces the X characters in place, so the path is usable only from here on.
  if (!mkdtemp(&templ[0])) std::abort();
  // With both directories set to the private one, a lookup cannot reach a configuration outside
  // it.
  SC68rsc_set_user(templ.c_str());
  SC68rsc_set_share(templ.c_str());
  config_path = templ + "/config.txt";
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Mode "wb" empties the file, so nothing of the previous input remains.
  FILE* f = std::fopen(config_path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  int first[SC68CONFIG_COUNT];
  if (SC68config_load(first) == 0) {
    if (!within_limits(first)) __builtin_trap();
    int copy[SC68CONFIG_COUNT];
    std::memcpy(copy, first, sizeof copy);
    if (SC68config_save(copy) != 0) std::abort();
    int second[SC68CONFIG_COUNT];
    // Compares every value, including those that within_limits skips.
    if (SC68config_load(second) != 0 || std::memcmp(first, second, sizeof first) != 0) __builtin_trap();
  }
  fuzz::drain_errors();
  return 0;
}
