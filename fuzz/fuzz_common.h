// Helpers shared by the fuzz targets: engine memory handlers with a ceiling,
// and emptying the two error stacks between inputs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <vector>

#include "engine/api68.h"
#include "engine/api68_services.h"

namespace fuzz {

// Largest block the handlers grant: a hostile header may ask for gigabytes,
// which a handheld refuses; the loaders must take the refusal.
constexpr size_t ALLOC_CEILING = 32u << 20;

inline void* capped_alloc(size_t size) { return size > ALLOC_CEILING ? nullptr : std::malloc(size); }

inline void capped_free(void* block) { std::free(block); }

// Installs the memory handlers once.
inline void install_handlers() {
  api68_set_alloc_handler(capped_alloc);
  api68_set_free_handler(capped_free);
}

// Reads every message back, so that formatting them is exercised too; with
// FUZZ_VERBOSE set in the environment they are printed (for triage).
// An engine's own messages and its 68000's first, when one is given.
inline void drain_errors(Api68Engine* engine = nullptr) {
  static const bool verbose = std::getenv("FUZZ_VERBOSE") != nullptr;
  if (engine) {
    while (const char* m = api68_error(engine))
      if (verbose) std::fprintf(stderr, "engine: %s\n", m);
    while (const char* m = cpu68_error_pop(&engine->cpu))
      if (verbose) std::fprintf(stderr, "68000: %s\n", m);
  }
  while (const char* m = api68_last_error())
    if (verbose) std::fprintf(stderr, "engine: %s\n", m);
}

// Little-endian 32-bit value at p.
inline unsigned long read_le32(const unsigned char* p) {
  return p[0] | (unsigned long)p[1] << 8 | (unsigned long)p[2] << 16 | (unsigned long)p[3] << 24;
}

// SC68 file writing for inputs and seeds: chunks appended to a byte vector.
inline void put_le32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

inline void put_chunk(std::vector<uint8_t>& v, const char* tag, const void* data, size_t size) {
  v.insert(v.end(), {'S', 'C', uint8_t(tag[0]), uint8_t(tag[1])});
  put_le32(v, uint32_t(size));
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (size) v.insert(v.end(), p, p + size);
}

inline void put_value(std::vector<uint8_t>& v, const char* tag, uint32_t x) {
  const uint8_t b[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)};
  put_chunk(v, tag, b, 4);
}

// A whole SC68 file around the sub-chunks in body (which end with "EF").
inline std::vector<uint8_t> sc68_file(const std::vector<uint8_t>& body) {
  static const char id[] = "SC68 Music-file / (c) (QuX)imbel Vortan / ZeNtRaX-Dev  ";
  std::vector<uint8_t> file(id, id + 56);  // 55 characters and their NUL
  file.insert(file.end(), {'S', 'C', '6', '8'});
  put_le32(file, uint32_t(body.size() + 8));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

}  // namespace fuzz
