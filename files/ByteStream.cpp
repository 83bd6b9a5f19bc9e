/*
 * Implements byte streams as records that start with a table of function pointers, one kind over a
 * stdio FILE and one over a caller's memory block. A create function allocates the record and
 * copies in its kind's table; the stream must then be opened before it can transfer, tell or seek.
 * The ByteStream_ calls at the end dispatch through the record's own slots and build absolute
 * seeks and line reading on top of them. Position lives in the FILE or in the memory record, and
 * destroying a stream closes it before freeing the record.
 */
#include "files/ByteStream.h"

#include <cstdio>
#include <cstring>

#include "engine/api68_services.h"

namespace {

// ---- file streams ----

struct FileStream {
  // Must stay the first member: as_file casts a ByteStream pointer straight to the whole record,
  // and file_destroy frees that same address.
  ByteStream ops;
  FILE *file;  // null while closed
  int mode;
  // the NUL-terminated path follows the record
};

FileStream *as_file(ByteStream *s) { return reinterpret_cast<FileStream *>(s); }

// fs + 1 is the first byte behind the record, in the same allocation, so freeing the record
// releases the path too.
const char *file_path(FileStream *fs) { return reinterpret_cast<const char *>(fs + 1); }

const char *file_name(ByteStream *s) { return file_path(as_file(s)); }

int file_open(ByteStream *s) {
  FileStream *fs = as_file(s);
  // Indexed by the mode bits: 1 reads, 2 creates or truncates, 3 reads and writes a file that must
  // already exist. Mode 0 has no entry, so such a stream never opens.
  static const char *const host_modes[4] = {nullptr, "rb", "wb", "r+b"};
  const char *host_mode = host_modes[fs->mode & 3];
  // An open stream refuses a second open, as a memory stream does.
  if (!host_mode || fs->file) return -1;
  fs->file = std::fopen(file_path(fs), host_mode);
  return fs->file ? 0 : -1;
}

int file_close(ByteStream *s) {
  FileStream *fs = as_file(s);
  if (!fs->file) return -1;
  int result = std::fclose(fs->file);
  // Cleared even when fclose fails, because the FILE may not be used again after fclose either
  // way.
  fs->file = nullptr;
  return result == 0 ? 0 : -1;
}

int32_t file_read(ByteStream *s, void *dst, int32_t n) {
  FileStream *fs = as_file(s);
  if (!fs->file || n < 0) return -1;
  // A read error inside fread shows as a short count, just like the end of the file; -1 is kept
  // for a closed stream or a negative n.
  return static_cast<int32_t>(std::fread(dst, 1, static_cast<size_t>(n), fs->file));
}

int32_t file_write(ByteStream *s, const void *src, int32_t n) {
  FileStream *fs = as_file(s);
  if (!fs->file || n < 0) return -1;
  return static_cast<int32_t>(std::fwrite(src, 1, static_cast<size_t>(n), fs->file));
}

int32_t file_length(ByteStream *s) {
  FileStream *fs = as_file(s);
  if (!fs->file) return -1;
  // Measures by seeking to the end, so the current position is saved first and restored before the
  // result is checked.
  long here = std::ftell(fs->file);
  if (here < 0) return -1;
  if (std::fseek(fs->file, 0, SEEK_END) != 0) return -1;
  long end = std::ftell(fs->file);
  std::fseek(fs->file, here, SEEK_SET);
  if (end < 0 || end > INT32_MAX) return -1;
  return static_cast<int32_t>(end);
}

int32_t file_tell(ByteStream *s) {
  FileStream *fs = as_file(s);
  if (!fs->file) return -1;
  long here = std::ftell(fs->file);
  if (here < 0 || here > INT32_MAX) return -1;
  return static_cast<int32_t>(here);
}

int file_seek(ByteStream *s, int32_t offset) {
  FileStream *fs = as_file(s);
  if (!fs->file) return -1;
  return std::fseek(fs->file, offset, SEEK_CUR) == 0 ? 0 : -1;
}

void file_destroy(ByteStream *s) { api68_free(s); }

// file_seek fills both the forward and the backward slot, since the signed offset already gives
// the direction.
const ByteStream file_ops = {file_name,  file_open, file_close, file_read, file_write,
                             file_length, file_tell, file_seek,  file_seek, file_destroy};

// ---- memory streams ----

struct MemStream {
  ByteStream ops;
  char *buffer;
  int32_t size;
  int32_t position;  // always within 0..size
  int mode;
  int open_flags;  // 0 while closed, the mode while open
  char name[64];
};

MemStream *as_mem(ByteStream *s) { return reinterpret_cast<MemStream *>(s); }

const char *mem_name(ByteStream *s) {
  MemStream *ms = as_mem(s);
  return ms->name[0] ? ms->name : nullptr;
}

int mem_open(ByteStream *s) {
  MemStream *ms = as_mem(s);
  if (ms->mode == 0 || ms->open_flags) return -1;
  ms->open_flags = ms->mode;
  // Opening rewinds, so a stream that is closed and reopened starts again at the first byte.
  ms->position = 0;
  return 0;
}

int mem_close(ByteStream *s) {
  MemStream *ms = as_mem(s);
  if (!ms->open_flags) return -1;
  ms->open_flags = 0;
  return 0;
}

// Bytes that a transfer of n at the current position may move (n >= 0).
int32_t mem_span(const MemStream *ms, int32_t n) {
  // Never negative, as position stays within 0..size. With size 10 and position 8, a request for 5
  // moves 2 bytes, and the next one moves 0.
  int32_t room = ms->size - ms->position;
  return n < room ? n : room;
}

int32_t mem_read(ByteStream *s, void *dst, int32_t n) {
  MemStream *ms = as_mem(s);
  if (!(ms->open_flags & STREAM_READ) || n < 0) return -1;
  if (n == 0) return 0;
  int32_t k = mem_span(ms, n);
  if (k > 0) std::memcpy(dst, ms->buffer + ms->position, static_cast<size_t>(k));
  ms->position += k;
  return k;
}

int32_t mem_write(ByteStream *s, const void *src, int32_t n) {
  MemStream *ms = as_mem(s);
  if (!(ms->open_flags & STREAM_WRITE) || n < 0) return -1;
  if (n == 0) return 0;
  int32_t k = mem_span(ms, n);
  // The buffer may be null when size is 0; k is then 0 and memcpy is not reached.
  if (k > 0) std::memcpy(ms->buffer + ms->position, src, static_cast<size_t>(k));
  ms->position += k;
  return k;
}

int32_t mem_length(ByteStream *s) {
  MemStream *ms = as_mem(s);
  return ms->open_flags ? ms->size : -1;
}

int32_t mem_tell(ByteStream *s) {
  MemStream *ms = as_mem(s);
  return ms->open_flags ? ms->position : -1;
}

int mem_seek(ByteStream *s, int32_t offset) {
  MemStream *ms = as_mem(s);
  if (!ms->open_flags) return -1;
  // Summed in 64 bits so that a large offset cannot overflow. Landing exactly on size is allowed:
  // at 90 of 100, +10 succeeds, while +11 answers -1 and leaves the position alone.
  int64_t target = int64_t{ms->position} + offset;
  if (target < 0 || target > ms->size) return -1;
  ms->position = static_cast<int32_t>(target);
  return 0;
}

void mem_destroy(ByteStream *s) { api68_free(s); }

const ByteStream mem_ops = {mem_name,   mem_open, mem_close, mem_read, mem_write,
                            mem_length, mem_tell, mem_seek,  mem_seek, mem_destroy};

}  // namespace

ByteStream *ByteStream_create_file(const char *path, int mode) {
  if (!path || !path[0]) return nullptr;
  size_t length = std::strlen(path);
  // One block holds the record, the path and its NUL.
  FileStream *fs = static_cast<FileStream *>(api68_alloc(sizeof(FileStream) + length + 1));
  if (!fs) return nullptr;
  fs->ops = file_ops;
  fs->file = nullptr;
  // Masking drops unknown bits, so a mode made only of those becomes 0 and the stream refuses to
  // open.
  fs->mode = mode & (STREAM_READ | STREAM_WRITE);
  std::memcpy(fs + 1, path, length + 1);
  return &fs->ops;
}

ByteStream *ByteStream_create_mem(void *buffer, int32_t size, int mode) {
  if (size < 0 || (!buffer && size != 0)) return nullptr;
  MemStream *ms = static_cast<MemStream *>(api68_alloc(sizeof(MemStream)));
  if (!ms) return nullptr;
  ms->ops = mem_ops;
  // Only the pointer is kept, so the caller's buffer must outlive every read and write on the
  // stream.
  ms->buffer = static_cast<char *>(buffer);
  ms->size = size;
  ms->position = 0;
  ms->mode = mode & (STREAM_READ | STREAM_WRITE);
  ms->open_flags = 0;
  std::snprintf(ms->name, sizeof ms->name, "mem://%p:%p", buffer,
                static_cast<void *>(ms->buffer + size));
  return &ms->ops;
}

const char *ByteStream_name(ByteStream *s) { return s && s->name ? s->name(s) : nullptr; }

int ByteStream_open(ByteStream *s) { return s && s->open ? s->open(s) : -1; }

int ByteStream_close(ByteStream *s) { return s && s->close ? s->close(s) : -1; }

int32_t ByteStream_read(ByteStream *s, void *dst, int32_t n) {
  return s && s->read ? s->read(s, dst, n) : -1;
}

int32_t ByteStream_write(ByteStream *s, const void *src, int32_t n) {
  return s && s->write ? s->write(s, src, n) : -1;
}

int32_t ByteStream_length(ByteStream *s) { return s && s->length ? s->length(s) : -1; }

int32_t ByteStream_tell(ByteStream *s) { return s && s->tell ? s->tell(s) : -1; }

// Relative move by d through the slot its sign calls for.
static int stream_move(ByteStream *s, int32_t d) {
  // d is never 0 here: both callers answer an unchanged position themselves.
  ByteStream_seek_fn move = d > 0 ? s->seek_forward : s->seek_back;
  return move ? move(s, d) : -1;
}

int32_t ByteStream_seek(ByteStream *s, int32_t offset) {
  int32_t p = ByteStream_tell(s);
  if (p == -1) return -1;
  if (offset == 0) return p;
  int64_t target = int64_t{p} + offset;
  if (target < 0 || target > INT32_MAX) return -1;
  if (stream_move(s, offset) == -1) return -1;
  // The answer is computed, not asked for again: from 100, an offset of -30 goes through seek_back
  // and returns 70.
  return static_cast<int32_t>(target);
}

int32_t ByteStream_seek_to(ByteStream *s, int32_t position) {
  int32_t p = ByteStream_tell(s);
  if (p == -1) return -1;
  // A 64-bit difference, since a negative position minus p can fall below the int32_t range. A
  // negative position is not refused here; that is left to the seek slot.
  int64_t d = int64_t{position} - p;
  if (d == 0) return p;
  if (d > INT32_MAX || d < INT32_MIN) return -1;
  if (stream_move(s, static_cast<int32_t>(d)) == -1) return -1;
  return position;
}

int32_t ByteStream_gets(ByteStream *s, char *buf, int32_t max) {
  if (!s || !buf || !s->read || max <= 0) return -1;
  int32_t stored = 0;
  // One byte is kept for the NUL, so max 1 reads nothing and answers 0. A longer line continues in
  // the next call: with max 4, "hello\n" arrives as "hel", then "lo\n".
  while (stored < max - 1) {
    char byte;
    int32_t got = s->read(s, &byte, 1);
    // On this path buf has no terminating NUL and bytes already read stay consumed, so buf must
    // not be used as a string after -1.
    if (got == -1) return -1;
    if (got != 1) break;
    buf[stored++] = byte;
    if (byte == '\n') break;
  }
  buf[stored] = 0;
  return stored;
}

void ByteStream_destroy(ByteStream *s) {
  if (!s) return;
  // Closing comes first because the destroy slots here only free the record, and an open FILE
  // would be lost with it. The result is ignored: a stream that was never opened answers -1.
  if (s->close) s->close(s);
  if (s->destroy) s->destroy(s);
}
