// ICE depacker: the "ICE!" packed format common on Atari ST music files.
//
// A 12-byte big-endian header ("ICE!", packed total including the header,
// depacked size) is followed by a bit stream that is decoded from its end
// backwards into an output block filled from its end backwards.
#pragma once

struct ByteStream;

// Size of the ICE header in bytes.
constexpr int ICE_HEADER_SIZE = 12;

// Depacked size from a 12-byte header, or a negative value for a bad header.
// expected (optional): on entry the packed-data size the caller expects (0 for
// none), on return total - 12; a mismatch answers the complement of the size.
int ice_depacked_size(const void* header, int* expected);

// Depacks a whole ICE block (header included) into output, which has room for
// the header's depacked size. 0, or -1 on a bad header or damaged data.
int ice_depack(void* output, const void* input);

// Reads and depacks the ICE block at the stream's position; the answer is a
// block from api68_alloc (release it with api68_free) or null. out_size
// (optional) receives the depacked size, 0 on failure.
void* ice_load(ByteStream* stream, int* out_size);

// ice_load over a file opened for reading; out_size is left untouched when the
// file cannot be opened.
void* ice_load_file(const char* path, int* out_size);
