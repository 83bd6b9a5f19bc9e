// SNDH files: 68000 replay code whose tagged text header starts with "SNDH".
#pragma once

#include <cstdint>

struct ByteStream;
struct SC68disk;

// Looks for "SNDH" in bytes[0..len): the first four bytes, then a window fed
// from offset 6 on (bytes 4 and 5 never count). Answers the offset right after
// the last byte taken (6 for a match at the start), or -1.
int32_t sndh_find_magic(const uint8_t *bytes, int32_t len);

// Reads the whole SNDH file of an open stream into a new disk and fills its
// tracks from the header tags; the disk still needs validating. Null on failure.
SC68disk *sndh_load(ByteStream *stream);
