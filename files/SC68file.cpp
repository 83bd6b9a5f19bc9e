/*
 * Reads SC68 music disks from a stream, file or memory block and writes them back. A load
 * identifies the first 56 bytes, then hands an SNDH file to its own loader, depacks a packed one
 * and loads the result through the same entry point, or copies the chunks of a plain one into a
 * single block and parses them there. validate_disk then fills the gaps, and saving leaves out
 * values which that step would restore. Texts and data are pointed to inside the disk's block
 * rather than copied, so they live only as long as the disk.
 */
#include "files/SC68file.h"

#include <cstring>

#include "engine/api68_services.h"
#include "files/ByteStream.h"
#include "files/ice68.h"
#include "files/sndh68.h"

namespace {

// The 55 characters of the identifier and its terminating zero.
const char sc68_identifier[] = "SC68 Music-file / (c) (QuX)imbel Vortan / ZeNtRaX-Dev  ";
constexpr int SC68_ID_SIZE = 56;
static_assert(sizeof(sc68_identifier) == SC68_ID_SIZE, "identifier is 55 characters and a zero");

// Disks point straight at this constant, so a disk's texts must not be freed one by one.
const char unknown_text[] = "???";

// Each byte is widened to unsigned before shifting, so a high top byte cannot overflow a signed
// shift; the result may still be negative, which callers check for sizes.
int32_t read_le32(const uint8_t *p) {
  return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                              uint32_t{p[3]} << 24);
}

void write_le32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The four letters an identify code stands for.
void code_letters(int32_t code, char letters[5]) {
  // Negating in 64 bits avoids signed overflow. SC68_ID_GZIP, 0x98859690, becomes 0x677A6970,
  // which are the letters "gzip".
  uint32_t v = static_cast<uint32_t>(-static_cast<int64_t>(code));
  for (int i = 0; i < 4; ++i) letters[i] = static_cast<char>(v >> (24 - 8 * i));
  letters[4] = 0;
}

bool is_mem_name(const char *name) { return name && std::strncmp(name, "mem://", 6) == 0; }

const char *text_or_nil(const char *name) { return name ? name : "<nil>"; }

// Fills the defaults of every track and the disk totals; false (message pushed) when
// the disk has no track or a track has no data to inherit.
bool validate_disk(SC68disk *disk) {
  if (disk->track_count <= 0) {
    api68_error_push("No music defined");
    return false;
  }
  // A bad default track is not an error; it falls back to the first track.
  if (disk->default_track < 0 || disk->default_track >= disk->track_count) disk->default_track = 0;
  if (!disk->name) disk->name = unknown_text;
  disk->total_time_ms = 0;
  disk->hardware = 0;
  for (int i = 0; i < disk->track_count; ++i) {
    SC68track *t = &disk->tracks[i];
    const SC68track *prev = i > 0 ? &disk->tracks[i - 1] : nullptr;
    // Records start zeroed, so 0 means that the file gave no value. The frequency must be settled
    // here because the length conversion below divides by it.
    if (t->load_address == 0) t->load_address = 0x8000;
    if (t->frequency == 0) t->frequency = 50;
    // A frame count wins over a time, whichever chunk came first: 3000 frames at 50 per second
    // give 60000 ms. Without frames, 90000 ms give 4500 frames. The 64-bit product keeps counts
    // above 4294967 from wrapping when multiplied by 1000.
    if (t->frames != 0)
      t->time_ms = static_cast<uint32_t>(uint64_t{t->frames} * 1000 / t->frequency);
    else
      t->frames = static_cast<uint32_t>(uint64_t{t->time_ms} * t->frequency / 1000);
    // Taken before this track's own length is added, so tracks of 60000 and 90000 ms start at 0
    // and 60000.
    t->start_ms = disk->total_time_ms;
    disk->total_time_ms += t->time_ms;
    if (t->hardware == 0) t->hardware = SC68_HW_YM;
    disk->hardware |= t->hardware;
    // The previous track is already complete, so one text carries down through a run of tracks
    // that lack it. The author must be settled before the composer, which falls back to it on the
    // first track.
    if (!t->name) t->name = prev ? prev->name : disk->name;
    if (!t->author) t->author = prev ? prev->author : unknown_text;
    if (!t->composer) t->composer = prev ? prev->composer : t->author;
    // Tracks may share one data block, for example subtunes told apart by D0. Only the pointer is
    // shared, and write_chunks relies on that to store the block once.
    if (!t->data) {
      if (!prev || !prev->data) {
        api68_error_push("music #%d as no data", i);
        return false;
      }
      t->data = prev->data;
      t->data_size = prev->data_size;
    }
  }
  return true;
}

// Two tag letters as one number, for switching on.
constexpr uint16_t chunk_tag(uint8_t a, uint8_t b) { return static_cast<uint16_t>(a << 8 | b); }

// Stores a track-level chunk into the current track.
void set_track_field(SC68track *track, uint16_t tag, const char *text, int32_t value, uint32_t uvalue,
                     const uint8_t *data, int32_t size) {
  switch (tag) {
    case chunk_tag('M', 'N'): track->name = text; break;
    case chunk_tag('A', 'N'): track->author = text; break;
    case chunk_tag('C', 'N'): track->composer = text; break;
    case chunk_tag('R', 'E'): track->replay = text; break;
    case chunk_tag('D', '0'): track->d0 = value; break;
    case chunk_tag('A', 'T'): track->load_address = value; break;
    // The file holds seconds while the record holds milliseconds, so 90 becomes 90000.
    case chunk_tag('T', 'I'): track->time_ms = uvalue * 1000u; break;
    case chunk_tag('F', 'R'): track->frames = uvalue; break;
    case chunk_tag('F', 'Q'): track->frequency = uvalue; break;
    case chunk_tag('T', 'Y'): track->hardware = uvalue; break;
    // parse_chunks passes only the tags listed in its own switch, so DA is the one left for this
    // branch.
    default:  // "DA"
      track->data = data;
      track->data_size = size;
  }
}

// Reads the chunk list of n bytes in disk->data into the records. Answers null on
// success, else the failure reason (a tag's two letters go into tag_reason).
const char *parse_chunks(SC68disk *disk, int32_t n, char tag_reason[3]) {
  const uint8_t *base = disk->data;
  // Bytes left in the list. It is 64-bit because a chunk size near 2 GB may take it below zero.
  // While it is not negative, pos + r equals n.
  int64_t r = n;
  int32_t pos = 0;
  SC68track *track = nullptr;
  for (;;) {
    // Ending exactly on a chunk boundary is accepted without an EF chunk; one to seven stray bytes
    // are not.
    if (r < 8) return r == 0 ? nullptr : "prematured end of file";
    const uint8_t *chunk = base + pos;
    if (chunk[0] != 'S' || chunk[1] != 'C') return "prematured end of file";
    const uint16_t tag = chunk_tag(chunk[2], chunk[3]);
    int32_t size = read_le32(chunk + 4);
    if (size < 0) return "prematured end of file";
    r -= 8 + int64_t{size};
    // A chunk running past the list fails on the next round; until then only the
    // bytes the list holds are taken from it.
    int32_t avail = r < 0 ? static_cast<int32_t>(size + r) : size;
    // With 20 bytes left and a claimed size of 30, r becomes -18 and avail 12, exactly what
    // follows the 8-byte header.
    const uint8_t *data = chunk + 8;
    // Value chunks hold one little-endian number; bytes beyond the chunk count as 0.
    uint8_t value_bytes[4] = {};
    std::memcpy(value_bytes, data, static_cast<size_t>(avail < 4 ? avail : 4));
    const int32_t value = read_le32(value_bytes);
    const uint32_t uvalue = static_cast<uint32_t>(value);
    // Texts are used in place. The zero bytes that SC68file_load requests behind the data end a
    // text that reaches the last byte.
    const char *text = reinterpret_cast<const char *>(data);

    switch (tag) {
      case chunk_tag('E', 'F'):
        // Anything behind EF is ignored, and so is the size that EF itself claims.
        return nullptr;
      case chunk_tag('D', 'F'):
        disk->default_track = value;
        break;
      case chunk_tag('F', 'N'):
        disk->name = text;
        break;
      case chunk_tag('M', 'U'):
        // A track beyond the limit ends the parse as a success, so the first 99 tracks are kept.
        if (disk->track_count >= SC68_MAX_TRACK) return nullptr;
        track = &disk->tracks[disk->track_count++];
        break;
      case chunk_tag('M', 'N'): case chunk_tag('A', 'N'): case chunk_tag('C', 'N'):
      case chunk_tag('R', 'E'): case chunk_tag('D', '0'): case chunk_tag('A', 'T'):
      case chunk_tag('T', 'I'): case chunk_tag('F', 'R'): case chunk_tag('F', 'Q'):
      case chunk_tag('T', 'Y'): case chunk_tag('D', 'A'):
        // A track chunk before the first MU has no record to go to. Its letters become the failure
        // reason, in the caller's buffer because the message is built after this function returns.
        if (!track) {
          tag_reason[0] = static_cast<char>(chunk[2]);
          tag_reason[1] = static_cast<char>(chunk[3]);
          tag_reason[2] = 0;
          return tag_reason;
        }
        set_track_field(track, tag, text, value, uvalue, data, avail);
        break;
      default:  // "68" and tags this reader does not know
        break;
    }
    if (r < 0) return "prematured end of file";
    // Cannot overflow: r is not negative here, so the new position is at most n.
    pos += 8 + size;
  }
}

// Runs a verify or a load again over a block that was just depacked.
int verify_block(void *buffer, int32_t size) {
  // Goes back through SC68file_verify, so the depacked block may be any format that it accepts,
  // even another ICE block.
  ByteStream *mem = ByteStream_create_mem(buffer, size, STREAM_READ);
  int result = SC68file_verify(mem);
  ByteStream_destroy(mem);
  return result;
}

// Takes ownership of buffer and frees it whether or not the load works. The stream reads from that
// memory, so it is destroyed first.
SC68disk *load_block(void *buffer, int32_t size) {
  ByteStream *mem = ByteStream_create_mem(buffer, size, STREAM_READ);
  SC68disk *disk = SC68file_load(mem);
  ByteStream_destroy(mem);
  api68_free(buffer);
  return disk;
}

// Depacked block of an ICE or gzip stream, or null.
void *depack_stream(ByteStream *stream, int32_t code, const char *name, int32_t *size) {
  *size = 0;
  // gzip data is reached by path and not through the stream, so a memory stream has nothing to
  // offer here.
  if (code == SC68_ID_GZIP) return is_mem_name(name) ? nullptr : gzip_load(name, size);
  // Identifying has already consumed 56 bytes, and ice_load expects to begin at the ICE header.
  if (ByteStream_seek_to(stream, 0) == -1) return nullptr;
  int depacked = 0;
  void *buffer = ice_load(stream, &depacked);
  api68_debug("-> %p %d\n", buffer, depacked);
  *size = depacked;
  return buffer;
}

}  // namespace

SC68disk *SC68file_alloc_disk(int32_t size, int32_t pad) {
  // Negative values would turn into huge sizes in the casts below.
  if (size < 0 || pad < 0) return nullptr;
  size_t area = static_cast<size_t>(size) + static_cast<size_t>(pad);
  SC68disk *disk = static_cast<SC68disk *>(api68_alloc(sizeof(SC68disk) + area));
  if (!disk) return nullptr;
  // The data area is left for the caller's read: a header that claims far more
  // bytes than the file holds then costs no memory beyond what is read.
  std::memset(disk, 0, sizeof(SC68disk));
  // The data directly follows the records in the same allocation, so one api68_free releases both.
  disk->data = reinterpret_cast<uint8_t *>(disk + 1);
  std::memset(disk->data + size, 0, static_cast<size_t>(pad));
  return disk;
}

int32_t SC68file_identify(ByteStream *stream) {
  uint8_t id[SC68_ID_SIZE];
  // The full 56 bytes are needed before any format is tried, so a shorter stream is refused
  // whatever it holds.
  if (ByteStream_read(stream, id, SC68_ID_SIZE) != SC68_ID_SIZE)
    return api68_error_push("Not SC68 file : Missing ID");
  if (std::memcmp(id, sc68_identifier, SC68_ID_SIZE) == 0) {
    uint8_t head[4];
    if (ByteStream_read(stream, head, 4) != 4 || std::memcmp(head, "SC68", 4) != 0)
      return api68_error_push("Not SC68 file : Missing BASE Chunk");
    if (ByteStream_read(stream, head, 4) != 4) return api68_error_push("Not SC68 file : Weird BASE Chunk size");
    int32_t size = read_le32(head);
    // The stored size counts the base chunk's own 8-byte header: 108 means 100 bytes of
    // sub-chunks. Requiring more than 8 keeps the answer positive, apart from the negative format
    // codes.
    if (size <= 8) return api68_error_push("Not SC68 file : Weird BASE Chunk size");
    return size - 8;
  }
  if (id[0] == 0x1F && id[1] == 0x8B && id[2] == 0x08) return SC68_ID_GZIP;
  // A header announcing a depacked size of 0 does not count as ICE.
  if (ice_depacked_size(id, nullptr) > 0) return SC68_ID_ICE;
  if (sndh_find_magic(id, SC68_ID_SIZE) >= 0) return SC68_ID_SNDH;
  return api68_error_push("Not SC68 file : Missing ID");
}

int SC68file_verify(ByteStream *stream) {
  if (ByteStream_open(stream) != 0) return -1;
  const char *name = ByteStream_name(stream);
  int32_t code = SC68file_identify(stream);
  // For a plain SC68 or SNDH file the identification alone decides; chunks and tracks are not
  // examined until a load.
  if (code >= 0) return 0;
  if (code == SC68_ID_SNDH) {
    api68_debug("SNDH OK!\n");
    return 0;
  }
  if (code != SC68_ID_ICE && code != SC68_ID_GZIP) return -1;
  if (code == SC68_ID_ICE) api68_debug("ICE VERIFY [%s]!\n", text_or_nil(name));
  int32_t size;
  void *buffer = depack_stream(stream, code, name, &size);
  if (!buffer) return -1;
  char letters[5];
  code_letters(code, letters);
  api68_debug("%s depack %c%c%c%c\n", text_or_nil(name), letters[0], letters[1], letters[2], letters[3]);
  int result = verify_block(buffer, size);
  api68_debug("-> %d %p %d\n", result, buffer, size);
  // verify_block leaves the buffer to its caller, unlike load_block.
  api68_free(buffer);
  return result;
}

int SC68file_verify_file(const char *path) {
  ByteStream *s = ByteStream_create_file(path, STREAM_READ);
  int result = SC68file_verify(s);
  ByteStream_destroy(s);
  return result;
}

int SC68file_verify_mem(const void *buffer, int32_t size) {
  ByteStream *s = ByteStream_create_mem(const_cast<void *>(buffer), size, STREAM_READ);
  int result = SC68file_verify(s);
  ByteStream_destroy(s);
  return result;
}

// True when the stream's length is known and fewer than size bytes remain.
static bool stream_shorter_than(ByteStream *stream, int32_t size) {
  // An unknown length answers false, leaving the later read to detect missing data. Both values
  // are known to be non-negative before the subtraction.
  const int32_t length = ByteStream_length(stream), at = ByteStream_tell(stream);
  return length >= 0 && at >= 0 && length - at < size;
}

SC68disk *SC68file_load(ByteStream *stream) {
  const char *name = text_or_nil(ByteStream_name(stream));
  const char *reason = nullptr;
  // Must outlive parse_chunks, since reason may point here until the message is pushed.
  char tag_reason[3];
  SC68disk *disk = nullptr;

  if (ByteStream_open(stream) != 0) {
    reason = "open failure";
  } else {
    int32_t code = SC68file_identify(stream);
    if (code == SC68_ID_ICE || code == SC68_ID_GZIP) {
      if (code == SC68_ID_ICE) api68_debug("ICE LOAD [%s]!\n", name);
      int32_t size;
      // Passes the stream's own name, because the local one may already be "<nil>", which would be
      // taken for a path.
      void *buffer = depack_stream(stream, code, ByteStream_name(stream), &size);
      if (buffer) disk = load_block(buffer, size);
      // The nested load has already validated this disk.
      if (disk) return disk;
      reason = "read header";
    } else if (code == SC68_ID_SNDH) {
      disk = sndh_load(stream);
      if (!disk) reason = "read header";
      else if (!validate_disk(disk)) reason = "validation test";
    } else if (code < 0) {
      reason = "read header";
    } else if (stream_shorter_than(stream, code)) {
      // A data size past the end of the stream cannot be read: say so without
      // asking for the memory first (a hostile size is up to 2 GB).
      reason = "read data";
    } else {
      disk = SC68file_alloc_disk(code, 3);
      if (!disk) {
        reason = "memory allocation";
      } else if (ByteStream_read(stream, disk->data, code) != code) {
        reason = "read data";
      } else {
        reason = parse_chunks(disk, code, tag_reason);
        if (!reason && !validate_disk(disk)) reason = "validation test";
      }
    }
  }
  // Success leaves the stream open for the caller. Each failure ends below, where a partly filled
  // disk is released too.
  if (!reason) return disk;
  ByteStream_close(stream);
  api68_free(disk);
  api68_error_push("SC68file_load(%s) : Failed (%s)", name, reason);
  return nullptr;
}

SC68disk *SC68file_load_file(const char *path) {
  ByteStream *s = ByteStream_create_file(path, STREAM_READ);
  SC68disk *disk = SC68file_load(s);
  ByteStream_destroy(s);
  return disk;
}

SC68disk *SC68file_load_mem(const void *buffer, int32_t size) {
  ByteStream *s = ByteStream_create_mem(const_cast<void *>(buffer), size, STREAM_READ);
  SC68disk *disk = SC68file_load(s);
  ByteStream_destroy(s);
  return disk;
}

int SC68file_write_chunk(ByteStream *stream, const char *tag, const void *data, int32_t size) {
  uint8_t head[8] = {'S', 'C', static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1])};
  write_le32(head + 4, static_cast<uint32_t>(size));
  if (ByteStream_write(stream, head, 8) != 8) return -1;
  // Null data with a nonzero size writes the header alone. SC68file_save uses this to correct the
  // base chunk's size without touching the chunks behind it.
  if (data && size > 0 && ByteStream_write(stream, data, size) != size) return -1;
  return 0;
}

namespace {

// Whether a track text goes into the file: set, new as a pointer and as a text, not empty.
bool text_is_new(const char *text, const char *previous) {
  // Inherited texts share one pointer, so the pointer test settles the usual case before the
  // characters are compared.
  if (!text || text == previous || !text[0]) return false;
  return !previous || std::strcmp(text, previous) != 0;
}

int write_text(ByteStream *s, const char *tag, const char *text) {
  // The terminating zero is stored too, because the parser uses the text in place: "ABC" takes 4
  // bytes.
  return SC68file_write_chunk(s, tag, text, static_cast<int32_t>(std::strlen(text) + 1));
}

int write_value(ByteStream *s, const char *tag, uint32_t value) {
  uint8_t bytes[4];
  write_le32(bytes, value);
  return SC68file_write_chunk(s, tag, bytes, 4);
}

// Writes every chunk after the placeholder base header; false on a short write.
bool write_chunks(ByteStream *s, const SC68disk *disk) {
  // The write helpers answer nonzero on failure, so each condition here reads as "needed, but
  // could not be written".
  if (disk->name && disk->name[0] && write_text(s, "FN", disk->name)) return false;
  if (disk->default_track != 0 && write_value(s, "DF", static_cast<uint32_t>(disk->default_track)))
    return false;
  // These mirror the inheritance in validate_disk: the first track's name falls back to the disk
  // name, while its author and composer have nothing earlier to match and are written out.
  const char *prev_name = disk->name;
  const char *prev_author = nullptr;
  const char *prev_composer = nullptr;
  const uint8_t *prev_data = nullptr;
  for (int i = 0; i < disk->track_count; ++i) {
    const SC68track *t = &disk->tracks[i];
    // Must precede the track's other chunks, as the parser assigns them to the latest MU.
    if (SC68file_write_chunk(s, "MU", nullptr, 0)) return false;
    if (text_is_new(t->name, prev_name) && write_text(s, "MN", t->name)) return false;
    if (text_is_new(t->author, prev_author) && write_text(s, "AN", t->author)) return false;
    if (text_is_new(t->composer, prev_composer) && write_text(s, "CN", t->composer)) return false;
    if (t->replay && t->replay[0] && write_text(s, "RE", t->replay)) return false;
    if (t->d0 != 0 && write_value(s, "D0", static_cast<uint32_t>(t->d0))) return false;
    if (t->load_address != 0x8000 && t->load_address != 0 &&
        write_value(s, "AT", static_cast<uint32_t>(t->load_address)))
      return false;
    // The frame count keeps the exact length. TI holds whole seconds, so 90500 ms is stored as 90,
    // and the load recomputes the time from the frames when both are present.
    if (t->frames != 0 && write_value(s, "FR", t->frames)) return false;
    if (t->time_ms / 1000 != 0 && write_value(s, "TI", t->time_ms / 1000)) return false;
    if (t->frequency != 50 && t->frequency != 0 && write_value(s, "FQ", t->frequency)) return false;
    if (write_value(s, "TY", t->hardware)) return false;
    // Compared by address: a track sharing the previous block writes no DA and inherits it again
    // on load.
    if (t->data && t->data != prev_data) {
      if (SC68file_write_chunk(s, "DA", t->data, t->data_size)) return false;
      prev_data = t->data;
    }
    if (t->name) prev_name = t->name;
    if (t->author) prev_author = t->author;
    if (t->composer) prev_composer = t->composer;
  }
  return SC68file_write_chunk(s, "EF", nullptr, 0) == 0;
}

}  // namespace

int SC68file_save(ByteStream *stream, const SC68disk *disk) {
  if (!stream || !disk)
    return api68_error_push("SC68file_save(%p,%p) NULL pointer(s)", static_cast<void *>(stream),
                            static_cast<const void *>(disk));
  const char *name = text_or_nil(ByteStream_name(stream));
  const char *reason = nullptr;
  // p0 marks the base chunk, first written with size 0, and p1 the end of the chunks. With p0 = 56
  // and p1 = 164, the stream goes back 108 bytes and the header is rewritten with size 108, its
  // own 8 bytes included.
  int32_t p0 = -1, p1 = -1;
  if (disk->track_count < 1 || disk->track_count > SC68_MAX_TRACK) {
    reason = "bad number of track";
  } else if (ByteStream_open(stream) != 0) {
    reason = "open error";
  } else if (ByteStream_write(stream, sc68_identifier, SC68_ID_SIZE) == -1) {
    reason = "header write error";
  } else if ((p0 = ByteStream_tell(stream)) == -1) {
    reason = "tell error";
  } else if (SC68file_write_chunk(stream, "68", nullptr, 0) || !write_chunks(stream, disk)) {
    reason = "chunk write error";
  } else if ((p1 = ByteStream_tell(stream)) == -1) {
    reason = "tell error";
  } else if (ByteStream_seek(stream, p0 - p1) == -1) {
    reason = "seek error";
  } else if (SC68file_write_chunk(stream, "68", nullptr, p1 - p0)) {
    reason = "chunk write error";
  }
  ByteStream_close(stream);
  if (!reason) return 0;
  return api68_error_push("SC68file_save(%s) : Failed (%s)", name, reason);
}

int SC68file_save_file(const char *path, const SC68disk *disk) {
  ByteStream *s = ByteStream_create_file(path, STREAM_WRITE);
  int result = SC68file_save(s, disk);
  ByteStream_destroy(s);
  return result;
}

int SC68file_save_mem(void *buffer, int32_t size, const SC68disk *disk) {
  // The size is the room available, and the result does not tell how much was used. On success the
  // file's length is 56 plus the base chunk size stored in bytes 60 to 63.
  ByteStream *s = ByteStream_create_mem(buffer, size, STREAM_WRITE);
  int result = SC68file_save(s, disk);
  ByteStream_destroy(s);
  return result;
}

void *gzip_load(const char *path, int32_t *out_size) {
  // Cleared before failing, so the caller never sees a stale size beside the null answer.
  if (out_size) *out_size = 0;
  api68_error_push("gzip_load(%s) : no zlib support", text_or_nil(path));
  return nullptr;
}
