// Byte streams over a host file or a block of host memory: the one way the
// engine and its file layer read and write bytes.
#pragma once

#include <cstdint>

struct ByteStream;

// Open-mode bits given at creation.
constexpr int STREAM_READ = 1;
constexpr int STREAM_WRITE = 2;

// The ten operation slots, in record order.
typedef const char *(*ByteStream_name_fn)(ByteStream *s);
typedef int (*ByteStream_open_fn)(ByteStream *s);
typedef int (*ByteStream_close_fn)(ByteStream *s);
typedef int32_t (*ByteStream_read_fn)(ByteStream *s, void *dst, int32_t n);
typedef int32_t (*ByteStream_write_fn)(ByteStream *s, const void *src, int32_t n);
typedef int32_t (*ByteStream_length_fn)(ByteStream *s);
typedef int32_t (*ByteStream_tell_fn)(ByteStream *s);
typedef int (*ByteStream_seek_fn)(ByteStream *s, int32_t offset);
typedef void (*ByteStream_destroy_fn)(ByteStream *s);

// A stream record: its own copy of the operation slots; the state of its kind follows.
struct ByteStream {
  ByteStream_name_fn name;        // name text, or null when empty
  ByteStream_open_fn open;        // 0 or -1
  ByteStream_close_fn close;      // 0 or -1
  ByteStream_read_fn read;        // bytes read (0 at the end), or -1
  ByteStream_write_fn write;      // bytes written, or -1
  ByteStream_length_fn length;    // total length, or -1
  ByteStream_tell_fn tell;        // position from the start, or -1
  ByteStream_seek_fn seek_forward;  // relative move by a positive offset: 0 or -1
  ByteStream_seek_fn seek_back;     // relative move by a negative offset: 0 or -1
  ByteStream_destroy_fn destroy;  // releases the record
};

// File stream over path (copied); null when the path is null or empty. Not opened.
ByteStream *ByteStream_create_file(const char *path, int mode);
// Memory stream over size bytes at buffer (never owned); null when size < 0 or
// buffer is null with a non-zero size. Not opened; position 0.
ByteStream *ByteStream_create_mem(void *buffer, int32_t size, int mode);

// Generic calls: a null stream or an empty slot answers null or -1.
const char *ByteStream_name(ByteStream *s);
int ByteStream_open(ByteStream *s);
int ByteStream_close(ByteStream *s);
int32_t ByteStream_read(ByteStream *s, void *dst, int32_t n);
int32_t ByteStream_write(ByteStream *s, const void *src, int32_t n);
int32_t ByteStream_length(ByteStream *s);
int32_t ByteStream_tell(ByteStream *s);
// Relative move; answers the new position or -1.
int32_t ByteStream_seek(ByteStream *s, int32_t offset);
// Absolute move; answers the position or -1.
int32_t ByteStream_seek_to(ByteStream *s, int32_t position);
// Reads one line (line feed kept) into buf, NUL-terminated, at most max - 1 bytes;
// answers the bytes stored or -1.
int32_t ByteStream_gets(ByteStream *s, char *buf, int32_t max);
// Closes (when a close slot is set) then releases the record; null is ignored.
void ByteStream_destroy(ByteStream *s);
