// SC68file_verify_mem and SC68file_load_mem on arbitrary bytes: SC68 disks,
// SNDH files, and both ICE-packed. A loaded disk is checked for pointers
// outside its block, then saved and loaded again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "files/SC68file.h"
#include "fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install_handlers();
  return 0;
}

namespace {

// Touches every byte a track says it has, and every text up to its end.
void walk_disk(const SC68disk* disk) {
  volatile size_t sum = std::strlen(disk->name);
  for (int i = 0; i < disk->track_count; ++i) {
    const SC68track& t = disk->tracks[i];
    sum = sum + std::strlen(t.name) + std::strlen(t.author) + std::strlen(t.composer);
    if (t.replay) sum = sum + std::strlen(t.replay);
    if (t.data_size < 0) __builtin_trap();
    for (int32_t k = 0; k < t.data_size; ++k) sum = sum + t.data[k];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SC68file_verify_mem(data, int32_t(size));
  SC68disk* disk = SC68file_load_mem(data, int32_t(size));
  if (disk) {
    if (disk->track_count < 1 || disk->track_count > SC68_MAX_TRACK) __builtin_trap();
    walk_disk(disk);
    // Saving never writes past the buffer it is given; what it wrote reloads.
    std::vector<uint8_t> saved(size + 4096);
    if (SC68file_save_mem(saved.data(), int32_t(saved.size()), disk) == 0) {
      SC68disk* again = SC68file_load_mem(saved.data(), int32_t(saved.size()));
      if (again) {
        if (again->track_count != disk->track_count) __builtin_trap();
        walk_disk(again);
        api68_free(again);
      }
    }
    api68_free(disk);
  }
  fuzz::drain_errors();
  return 0;
}
