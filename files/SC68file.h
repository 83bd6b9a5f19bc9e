// SC68 music disks: the file format (a 56-byte identifier and little-endian
// chunks), the in-memory disk and track records, and the loader that every
// music file of the emulation engine goes through (ICE, gzip, SNDH, SC68).
#pragma once

#include <cstdint>

struct ByteStream;

// Hardware flags of a track: the chips the replay code expects.
constexpr uint32_t SC68_HW_YM = 1;     // YM-2149 with the MFP timers and the Shifter
constexpr uint32_t SC68_HW_STE = 2;    // STE MicroWire and DMA sound
constexpr uint32_t SC68_HW_AMIGA = 4;  // Amiga Paula

// Most tracks one disk holds.
constexpr int SC68_MAX_TRACK = 99;

// SC68file_identify answers besides a sub-chunk size: the negation of four
// ASCII letters read big-endian ("ice!", "gzip", "sndh").
constexpr int32_t SC68_ID_ICE = static_cast<int32_t>(0x969C9ADFu);
constexpr int32_t SC68_ID_GZIP = static_cast<int32_t>(0x98859690u);
constexpr int32_t SC68_ID_SNDH = static_cast<int32_t>(0x8C919B98u);

// One track: where its data goes, how often the replay is called, how long it lasts.
struct SC68track {
  int32_t d0;            // register D0 for the init code
  int32_t load_address;  // 68000 address of the data
  uint32_t frequency;    // replay calls per second
  uint32_t start_ms;     // sum of the lengths of the tracks before this one
  uint32_t time_ms;      // length in milliseconds
  uint32_t frames;       // length in replay calls
  uint32_t hardware;     // SC68_HW_ flags
  const char *name;
  const char *author;
  const char *composer;
  const char *replay;    // external replay resource name, or null
  int32_t data_size;
  const uint8_t *data;   // 68000 code and music data, copied to load_address
  const char *sndh_flags;  // SNDH "FLAG" text (hardware letters), or null
};

// One loaded music file: a single api68_alloc block holding the records and
// the file's bytes; every text and data pointer points inside it or to a constant.
struct SC68disk {
  int32_t default_track;   // zero-based
  int32_t track_count;     // 1..99 once loaded
  uint32_t total_time_ms;  // sum of all time_ms
  uint32_t hardware;       // OR of all tracks' hardware
  const char *name;
  SC68track tracks[SC68_MAX_TRACK];
  uint8_t *data;  // the bytes behind the records in the same block, zero-padded
};

// Classifies the stream at its position: the sub-chunk byte count of an SC68
// disk (the stream then stands at the first sub-chunk), SC68_ID_ICE,
// SC68_ID_GZIP, SC68_ID_SNDH, or -1 with a message pushed.
int32_t SC68file_identify(ByteStream *stream);

// Checks that a stream (opened here, left open), a file or a memory block holds
// a loadable music file: 0 or -1.
int SC68file_verify(ByteStream *stream);
int SC68file_verify_file(const char *path);
int SC68file_verify_mem(const void *buffer, int32_t size);

// Loads a music file into a new disk (release it with api68_free), or null with
// messages pushed. The stream is opened here, left open on success.
SC68disk *SC68file_load(ByteStream *stream);
SC68disk *SC68file_load_file(const char *path);
SC68disk *SC68file_load_mem(const void *buffer, int32_t size);

// Writes a disk as an SC68 file; the stream is opened and closed here. 0 or -1.
int SC68file_save(ByteStream *stream, const SC68disk *disk);
int SC68file_save_file(const char *path, const SC68disk *disk);
int SC68file_save_mem(void *buffer, int32_t size, const SC68disk *disk);

// Writes one chunk: "SC", the two tag letters, the size, then size data bytes.
int SC68file_write_chunk(ByteStream *stream, const char *tag, const void *data, int32_t size);

// gzip data cannot be unpacked here: pushes a message and answers null.
void *gzip_load(const char *path, int32_t *out_size);

// A disk block, or null: zeroed records, then a data area of size bytes for the
// caller to fill followed by pad zero bytes (which end any text in the data).
SC68disk *SC68file_alloc_disk(int32_t size, int32_t pad);
