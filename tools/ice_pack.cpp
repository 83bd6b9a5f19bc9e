// ice_pack IN OUT: packs a file into the ICE format that files/ice68 reads.

#include <cstdio>
#include <vector>

#include "tools/ice_pack.h"

// Reads the whole input into memory, packs it as one ICE block, and opens the output only once
// packing has succeeded, so a refused input leaves an existing output file untouched.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ice_pack IN OUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) {
    std::perror(argv[1]);
    return 1;
  }
  std::vector<uint8_t> data;
  int c;
  while ((c = std::fgetc(in)) != EOF) data.push_back(uint8_t(c));
  std::fclose(in);

  std::vector<uint8_t> packed = icepack::pack(data);
  // Empty input does not end up here: it still packs to 13 bytes, the 12-byte header and one bit
  // byte.
  if (packed.empty()) {
    std::fprintf(stderr, "ice_pack: %s cannot be packed (a literal stretch too long)\n", argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  // fclose flushes what fwrite buffered, so a full disk may show up only in its result.
  if (!out || std::fwrite(packed.data(), 1, packed.size(), out) != packed.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("%s: %zu -> %zu bytes\n", argv[2], data.size(), packed.size());
  return 0;
}
