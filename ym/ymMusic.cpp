// YmMusic lifecycle and loader: reading the file image, the LHA/LH5 stage, the
// format headers, drums, digi-mix blocks and tracker samples, de-interleaving,
// and the small entry points (info, looping, start, hold, halt, position, seek).
#include "ym/ymMusic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ym/lh5.h"

namespace {

// Largest image (read or unpacked) the engine allocates: far above any real YM
// tune (an hour of YM6 frames is under 3 MB), low enough that a hostile header
// can neither claim gigabytes nor keep the LH5 decoder busy for seconds on a
// few bytes of packed data.
constexpr ymu32 maxImageSize = 8u << 20;

// Digi-mix positions are 20.12 fixed point: a block holds fewer than 2^20 samples.
constexpr ymu32 maxMixBlockLength = (1u << 20) - 1;

// errorText holds one of these pointers without copying it, so each message must live as long as
// the program; string literals do.
const char* const errNotFound = "File not Found";
const char* const errMalloc = "MALLOC Error";
const char* const errCorrupted = "File is corrupted.";
const char* const errLhaLevel = "LHARC Header must be 0 !";
const char* const errLhaMalloc = "MALLOC Failed !";
const char* const errLh5 = "LH5 Depacking Error !";
const char* const errYm4 = "No more YM4! support. Use YM5! format.";
const char* const errNotYm = "Not a valid YM format !";
const char* const errUnknown = "Unknow YM format !";
const char* const errDeinterleave = "Malloc error in deInterleave()\n";

// Packs the four characters with the first in the top byte, so that a tag compares directly with
// readBe32 of the file's start: "YM2!" gives 0x594D3221. The array type refuses a literal of any
// other length.
constexpr ymu32 tag(const char (&t)[5]) {
  return ymu32(ymu8(t[0])) << 24 | ymu32(ymu8(t[1])) << 16 | ymu32(ymu8(t[2])) << 8 |
         ymu32(ymu8(t[3]));
}

// Each byte is widened before it is shifted: as a plain int, a top byte of 0x80 or more would
// overflow the sign bit.
ymu32 readBe32(const ymu8* p) { return ymu32(p[0]) << 24 | ymu32(p[1]) << 16 | ymu32(p[2]) << 8 | p[3]; }
ymu32 readLe32(const ymu8* p) { return ymu32(p[3]) << 24 | ymu32(p[2]) << 16 | ymu32(p[1]) << 8 | p[0]; }

// A cursor over the image that refuses, once and for all, any read past its end.
struct ImageReader {
  const ymu8* data;
  ymu32 size;
  // Never exceeds size, which keeps size - position in has() from wrapping.
  ymu32 position;
  // Once false it stays false and later reads yield null or 0, so a loader can read a run of
  // fields and test this once at the end.
  bool ok;

  // Takes 64 bits so that a product such as blocks * 12 arrives whole: 0x20000000 blocks would
  // need 6442450944 bytes, which 32 bits would cut down to a small, acceptable number.
  bool has(ymu64 n) {
    if (ok && n > size - position) ok = false;
    return ok;
  }
  // Returns a pointer into the image, not a copy, so it lasts only as long as the file buffer. A
  // request for 0 bytes succeeds even at the very end, so null means failure and nothing else.
  const ymu8* bytes(ymu64 n) {
    if (!has(n)) return nullptr;
    const ymu8* p = data + position;
    position += ymu32(n);
    return p;
  }
  ymu32 be32() {
    const ymu8* p = bytes(4);
    return p ? readBe32(p) : 0;
  }
  ymu32 be16() {
    const ymu8* p = bytes(2);
    return p ? ymu32(p[0]) << 8 | p[1] : 0;
  }
  // A NUL-terminated text; refused when the NUL is missing.
  const char* text() {
    if (!ok) return nullptr;
    const void* nul = std::memchr(data + position, 0, size - position);
    if (!nul) {
      ok = false;
      return nullptr;
    }
    const char* t = reinterpret_cast<const char*>(data + position);
    // Continues just after the NUL, where the next field starts.
    position = ymu32(static_cast<const ymu8*>(nul) - data) + 1;
    return t;
  }
  // The 8-byte check string of the newer formats.
  bool checkString() {
    const ymu8* p = bytes(8);
    return p && std::memcmp(p, "ZoRvAtH!", 8) == 0;
  }
};

// Returns false so that a loader can record the message and leave in one statement; in the int
// entry points that false becomes 0.
bool fail(YmMusic* m, const char* text) {
  m->errorText = text;
  return false;
}

char* copyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

// Stores copies of the five texts; false when out of memory.
bool setTexts(YmMusic* m, const char* title, const char* author, const char* comment,
              const char* typeName, const char* playerName) {
  // All five are stored before the test, so when one copy fails the others already belong to the
  // tune and unloadTune frees them.
  m->title = copyText(title);
  m->author = copyText(author);
  m->comment = copyText(comment);
  m->typeName = copyText(typeName);
  m->playerName = copyText(playerName);
  return m->title && m->author && m->comment && m->typeName && m->playerName;
}

// Reads the title, author and comment that follow, with the format's names.
bool readTexts(YmMusic* m, ImageReader& r, const char* typeName, const char* playerName) {
  const char* title = r.text();
  const char* author = r.text();
  const char* comment = r.text();
  // One test covers the three reads and also whatever the caller read before them, because the
  // reader's failure sticks.
  if (!r.ok) return fail(m, errCorrupted);
  if (!setTexts(m, title, author, comment, typeName, playerName)) return fail(m, errMalloc);
  return true;
}

void freeAndClear(char*& text) {
  std::free(text);
  text = nullptr;
}

// Must cope with a tune at any stage of loading, since loadImage calls it after every failure.
// Freed pointers are nulled and counts zeroed, so a second call does no harm. errorText is left
// alone, which lets the reason for a failed load outlive the cleanup.
void unloadTune(YmMusic* m) {
  m->loaded = 0;
  m->paused = 1;
  m->endReached = 0;
  freeAndClear(m->title);
  freeAndClear(m->author);
  freeAndClear(m->comment);
  freeAndClear(m->typeName);
  freeAndClear(m->playerName);
  std::free(m->fileBuffer);
  m->fileBuffer = nullptr;
  m->fileSize = 0;
  // Only cleared, not freed: it points into fileBuffer.
  m->frameData = nullptr;
  // The sample data goes before the array that holds its pointers. Drums not yet filled have null
  // data, which free ignores.
  for (yms32 i = 0; i < m->drumCount; i++) std::free(m->drums[i].data);
  std::free(m->drums);
  m->drums = nullptr;
  m->drumCount = 0;
  std::free(m->mixSamples);
  m->mixSamples = nullptr;
  m->mixSampleSize = 0;
  std::free(m->mixBlocks);
  m->mixBlocks = nullptr;
  m->mixBlockCount = 0;
  m->frameCount = 0;
  m->loopFrame = 0;
  m->frameRate = 0;
  m->voiceCount = 0;
  m->frequencyShift = 0;
  m->attributes = 0;
}

// Allocates count zeroed drum records.
bool allocateDrums(YmMusic* m, ymu32 count) {
  if (count == 0) return true;
  // The zeroing matters: if loading stops halfway, unloadTune walks all the records and must find
  // null in those not reached. drumCount is set only once the array exists, for the same reason.
  m->drums = static_cast<YmDrum*>(std::calloc(count, sizeof(YmDrum)));
  if (!m->drums) return fail(m, errMalloc);
  m->drumCount = yms32(count);
  return true;
}

// Copies size bytes of sample data into drum d.
bool copyDrum(YmMusic* m, yms32 d, const ymu8* data, ymu32 size) {
  m->drums[d].size = size;
  // By default the whole sample repeats; loadTracker replaces this afterwards with the file's own
  // value.
  m->drums[d].repeatLength = size;
  if (size == 0) return true;
  m->drums[d].data = static_cast<ymu8*>(std::malloc(size));
  if (!m->drums[d].data) return fail(m, errMalloc);
  std::memcpy(m->drums[d].data, data, size);
  return true;
}

// The frame data must be in the image: frames x bytesPerFrame bytes from here.
bool takeFrames(YmMusic* m, ImageReader& r, yms64 frames, yms64 bytesPerFrame) {
  // The callers pass the file's unsigned count cast to signed, so counts of 2^31 and above show up
  // here as negative. Below that, the 64-bit product cannot overflow.
  if (frames < 0) return fail(m, errCorrupted);
  const ymu8* p = r.bytes(ymu64(frames * bytesPerFrame));
  if (!p) return fail(m, errCorrupted);
  m->frameData = p;
  return true;
}

// "YM2!", "YM3!", "YM3b": 14 interleaved registers per frame after the tag.
bool loadOldDump(YmMusic* m, ymu32 id) {
  const char* typeName = id == tag("YM2!") ? "YM 2" : id == tag("YM3!") ? "YM 3" : "YM 3b (loop)";
  if (!setTexts(m, "Unknown", "Unknown", id == tag("YM2!") ? "Converted by Zorvath." : "", typeName,
                "YM-Chip driver."))
    return fail(m, errMalloc);
  m->kind = id == tag("YM2!") ? kindYm2 : kindYm3;
  // There is no frame count in the file, so it follows from the size: 1404 bytes give 100 frames.
  // The four loop bytes that end a "YM3b" file are too few to add a frame by themselves: 1408
  // bytes still give 100. decodeImage has made sure of at least 4 bytes.
  m->frameCount = yms32((ymu32(m->fileSize) - 4) / 14);
  m->frameData = m->fileBuffer + 4;
  // The loop frame is the last four bytes of the file, low byte first, unlike the big-endian
  // fields of the newer headers.
  m->loopFrame = id == tag("YM3b") ? yms32(readLe32(m->fileBuffer + m->fileSize - 4)) : 0;
  m->frameRate = 50;
  m->streamsPerFrame = 14;
  m->attributes = attrInterleaved | attrSeekable;
  m->synth.setClock(2000000);
  return true;
}

// "YM5!", "YM6!": header, drums, texts, 16 interleaved registers per frame.
bool loadYm5(YmMusic* m, ymu32 id) {
  ImageReader r{m->fileBuffer, ymu32(m->fileSize), 4, true};
  if (!r.checkString()) return fail(m, errNotYm);
  const ymu32 frames = r.be32();
  const ymu32 fileAttributes = r.be32();
  const ymu32 drums = r.be16();
  const ymu32 clock = r.be32();
  const ymu32 rate = r.be16();
  const ymu32 loop = r.be32();
  // Skips a block of extra header data whose length comes first.
  r.bytes(r.be16());
  if (!r.ok) return fail(m, errCorrupted);
  if (!allocateDrums(m, drums)) return false;
  for (yms32 d = 0; d < m->drumCount; d++) {
    const ymu32 size = r.be32();
    const ymu8* data = r.bytes(size);
    if (!r.ok) return fail(m, errCorrupted);
    if (!copyDrum(m, d, data, size)) return false;
    // Packed drums keep a 4-bit volume in each byte: the low four bits pick an entry of the volume
    // table, which is scaled down to an 8-bit level. This works on the tune's copy, so the image
    // stays as it was.
    if (fileAttributes & attrDrumsPacked4)
      for (ymu32 i = 0; i < size; i++)
        m->drums[d].data[i] = ymu8(ymVolumeTable16[m->drums[d].data[i] & 15] >> 7);
  }
  if (!readTexts(m, r, id == tag("YM6!") ? "YM 6" : "YM 5", "YM-Chip driver.")) return false;
  // Checked before frameCount is stored, so the frame loops and the size products in decodeImage
  // can rely on frames * 16 bytes being present.
  if (!takeFrames(m, r, yms32(frames), 16)) return false;
  m->kind = id == tag("YM6!") ? kindYm6 : kindYm5;
  m->frameCount = yms32(frames);
  m->loopFrame = yms32(loop);
  m->frameRate = yms32(rate);
  m->streamsPerFrame = 16;
  m->attributes = attrInterleaved | attrSeekable;
  m->synth.setClock(clock);
  return true;
}

// "MIX1": sample blocks replayed one after another.
bool loadDigiMix(YmMusic* m) {
  ImageReader r{m->fileBuffer, ymu32(m->fileSize), 4, true};
  if (!r.checkString()) return fail(m, errNotYm);
  const ymu32 fileAttributes = r.be32();
  const ymu32 sampleSize = r.be32();
  const ymu32 blocks = r.be32();
  // Only the place of the block table is kept here, because the texts and the samples follow it in
  // the file. The pointer is not used until the r.ok tests below have passed.
  const ymu8* blockData = r.bytes(ymu64(blocks) * 12);
  if (!readTexts(m, r, "MIX1", "Digi-Mix driver.")) return false;
  const ymu8* samples = r.bytes(sampleSize);
  if (!r.ok) return fail(m, errCorrupted);

  // malloc(0) may return null, which would look like a lack of memory, so at least one byte is
  // requested.
  m->mixSamples = static_cast<yms8*>(std::malloc(sampleSize ? sampleSize : 1));
  m->mixBlocks = static_cast<MixBlock*>(std::malloc(blocks ? blocks * sizeof(MixBlock) : 1));
  if (!m->mixSamples || !m->mixBlocks) return fail(m, errMalloc);
  m->mixSampleSize = sampleSize;
  const bool isSigned = fileAttributes & 1;
  // Flipping the top bit turns unsigned samples into signed ones: 0x00 becomes -128, 0x80 becomes
  // 0 and 0xFF becomes 127.
  for (ymu32 i = 0; i < sampleSize; i++) m->mixSamples[i] = yms8(isSigned ? samples[i] : samples[i] ^ 0x80);
  m->attributes = attrSignedSamples;

  // Blocks are clipped to the sample data; empty ones and those of 0 Hz (which
  // would never end) are dropped.
  ymu64 totalMs = 0;
  m->mixBlockCount = 0;
  for (ymu32 b = 0; b < blocks; b++) {
    // A record is big-endian: start at byte 0, length at 4, repeat count at 8, frequency at 10.
    const ymu8* p = blockData + b * 12;
    MixBlock block;
    block.sampleStart = readBe32(p);
    block.sampleLength = readBe32(p + 4);
    block.repeatCount = ymu16(p[8] << 8 | p[9]);
    block.frequency = ymu16(p[10] << 8 | p[11]);
    // This must come before the clipping below, where sampleSize - sampleStart would otherwise
    // wrap.
    if (block.sampleStart >= sampleSize) continue;
    if (block.sampleLength > sampleSize - block.sampleStart)
      block.sampleLength = sampleSize - block.sampleStart;
    if (block.sampleLength > maxMixBlockLength) block.sampleLength = maxMixBlockLength;
    if (block.sampleLength == 0 || block.frequency == 0) continue;
    // Kept blocks are packed together, so mixBlockCount may end up smaller than the file's count.
    m->mixBlocks[m->mixBlockCount++] = block;
    // A repeat count of 0 is timed as one pass. For example, 8000 samples played twice at 8000 Hz
    // add 2000 ms.
    totalMs += ymu64(block.sampleLength) * (block.repeatCount ? block.repeatCount : 1) * 1000 /
                 block.frequency;
  }
  if (m->mixBlockCount == 0) return fail(m, errCorrupted);
  m->kind = kindDigiMix;
  // A length for the information record, in 50 Hz frames.
  m->frameRate = 50;
  // A 50 Hz frame lasts 20 ms, so 2000 ms become 100 frames. The limit keeps the count within a
  // signed 32-bit value.
  m->frameCount = yms32(totalMs / 20 > 0x7FFFFFFF ? 0x7FFFFFFF : totalMs / 20);
  m->currentBlock = -1;
  return true;
}

// Brings column-major data (columns of rows bytes) into row-major order at to.
void deInterleave(ymu8* to, const ymu8* from, ymu32 rows, ymu32 columns) {
  // With 3 rows and 2 columns, a0 a1 a2 b0 b1 b2 becomes a0 b0 a1 b1 a2 b2. The two buffers must
  // not overlap, since output would overwrite input not yet read.
  for (ymu32 c = 0; c < columns; c++)
    for (ymu32 f = 0; f < rows; f++) to[f * columns + c] = from[c * rows + f];
}

// Tracker preparation: voices stopped, the mixing table for 100 % volume,
// frame data brought into row order.
bool prepareTracker(YmMusic* m) {
  for (TrackerVoice& v : m->voices) v = TrackerVoice{};
  m->samplesLeftInFrame = 0;
  // Shares the 16-bit range among the voices so that their sum still fits. Four voices give a
  // scale of 64 and a lowest entry of 63 * -128 = -8064, or -32256 for all four together; a single
  // voice has scale 256 and reaches -32256 alone.
  const yms32 scale = m->voiceCount > 0 ? (100 * 256) / (m->voiceCount * 100) : 0;
  for (yms32 v = 0; v < 64; v++)
    for (yms32 b = 0; b < 256; b++) m->trackerVolumes[v][b] = yms16(v * (b - 128) * scale / 64);
  if (m->attributes & attrInterleaved) {
    const ymu32 columns = ymu32(m->voiceCount) * 4;
    const ymu32 bytes = ymu32(m->frameCount) * columns;
    ymu8* scratch = static_cast<ymu8*>(std::malloc(bytes ? bytes : 1));
    if (!scratch) return fail(m, errMalloc);
    // frameData is a pointer to const; going through its offset in fileBuffer gives a writable
    // pointer to the same bytes.
    ymu8* frames = m->fileBuffer + (m->frameData - m->fileBuffer);
    deInterleave(scratch, frames, ymu32(m->frameCount), columns);
    std::memcpy(frames, scratch, bytes);
    std::free(scratch);
    // Tells decodeImage that the work is done. Its own pass would use streamsPerFrame, which
    // loadTracker sets to 16, as the column count instead of four per voice.
    m->attributes &= ~attrInterleaved;
  }
  return true;
}

// "YMT1", "YMT2": sample tracker of voiceCount voices.
bool loadTracker(YmMusic* m, ymu32 id) {
  const bool t2 = id == tag("YMT2");
  ImageReader r{m->fileBuffer, ymu32(m->fileSize), 4, true};
  if (!r.checkString()) return fail(m, errNotYm);
  m->voiceCount = yms32(r.be16());
  m->frameRate = yms32(r.be16());
  const ymu32 frames = r.be32();
  m->loopFrame = yms32(r.be32());
  const ymu32 samples = r.be16();
  m->attributes = r.be32();
  if (!r.ok) return fail(m, errCorrupted);
  if (!readTexts(m, r, t2 ? "YM-T2" : "YM-T1", "Universal Tracker")) return false;
  if (!allocateDrums(m, samples)) return false;
  for (yms32 d = 0; d < m->drumCount; d++) {
    const ymu32 size = r.be16();
    // "YMT2" adds a repeat length and two more bytes, skipped here, to each sample's header; a
    // "YMT1" sample repeats as a whole.
    const ymu32 repeat = t2 ? r.be16() : size;
    if (t2) r.bytes(2);
    const ymu8* data = r.bytes(size);
    if (!r.ok) return fail(m, errCorrupted);
    if (!copyDrum(m, d, data, size)) return false;
    // Set after copyDrum, which writes its own default, and limited to the sample so that a repeat
    // cannot reach back before its start.
    m->drums[d].repeatLength = repeat < size ? repeat : size;
  }
  if (!takeFrames(m, r, yms32(frames), yms64(m->voiceCount) * 4)) return false;
  m->frameCount = yms32(frames);
  if (t2) {
    // In "YMT2" the top four bits of the attributes are the frequency shift and are removed from
    // the flags: 0x30000001 gives shift 3 and attributes 1.
    m->frequencyShift = yms32(m->attributes >> 28);
    m->attributes &= 0x0FFFFFFF;
  }
  m->kind = kindTracker;
  m->synth.setClock(2000000);
  // Needs voiceCount, frameCount, frameData and the file's interleave flag, so it runs after they
  // are all set.
  if (!prepareTracker(m)) return false;
  m->streamsPerFrame = 16;
  m->attributes |= attrSeekable;
  return true;
}

// Chooses the format by its tag and brings register dumps into frame order.
bool decodeImage(YmMusic* m) {
  if (m->fileSize < 4) return fail(m, errUnknown);
  const ymu32 id = readBe32(m->fileBuffer);
  bool ok;
  if (id == tag("YM2!") || id == tag("YM3!") || id == tag("YM3b"))
    ok = loadOldDump(m, id);
  else if (id == tag("YM4!"))
    ok = fail(m, errYm4);
  else if (id == tag("YM5!") || id == tag("YM6!"))
    ok = loadYm5(m, id);
  else if (id == tag("MIX1"))
    ok = loadDigiMix(m);
  else if (id == tag("YMT1") || id == tag("YMT2"))
    ok = loadTracker(m, id);
  else
    ok = fail(m, errUnknown);
  // Digi-mix tunes and trackers come back without the interleave flag and are finished here;
  // register dumps go on to be reordered.
  if (!ok || !(m->attributes & attrInterleaved)) return ok;

  const ymu32 columns = ymu32(m->streamsPerFrame);
  const ymu32 bytes = ymu32(m->frameCount) * columns;
  ymu8* frames = static_cast<ymu8*>(std::malloc(bytes ? bytes : 1));
  if (!frames) return fail(m, errDeinterleave);
  deInterleave(frames, m->frameData, ymu32(m->frameCount), columns);
  // The old image can go only after the reordering has read it. frameData pointed into it, so both
  // pointers move to the new buffer.
  std::free(m->fileBuffer);
  m->fileBuffer = frames;
  m->frameData = frames;
  m->attributes &= ~attrInterleaved;
  return true;
}

// Replaces an LHA level-0 "-lh5-" member by its unpacked contents.
bool unpackImage(YmMusic* m) {
  const ymu8* p = m->fileBuffer;
  const ymu32 size = ymu32(m->fileSize);
  // An image that is not such an archive is no error: it is left as it is for decodeImage to
  // judge. The size test comes first because the method name occupies bytes 2 to 6.
  if (size < 7 || p[0] == 0 || std::memcmp(p + 2, "-lh5-", 5) != 0) return true;
  const char* error = nullptr;
  ymu8* unpacked = nullptr;
  if (size < 22) {
    error = errLh5;
  } else if (p[20] != 0) {
    error = errLhaLevel;
  } else {
    const ymu32 unpackedSize = readLe32(p + 11);
    // The data follows 22 fixed bytes, a file name of p[21] bytes and a 2-byte checksum: an
    // 8-character name puts it at 32.
    const ymu32 start = 24u + p[21];
    const ymu32 available = start < size ? size - start : 0;
    ymu32 packedSize = readLe32(p + 7);
    // A truncated archive is still tried, with the bytes that are there; lh5Unpack reads the rest
    // as zero bits.
    if (packedSize > available) packedSize = available;
    if (unpackedSize <= maxImageSize)
      unpacked = static_cast<ymu8*>(std::malloc(unpackedSize ? unpackedSize : 1));
    if (!unpacked) {
      error = errLhaMalloc;
    } else if (!lh5Unpack(p + (start < size ? start : size), yms32(packedSize), unpacked,
                          yms32(unpackedSize))) {
      error = errLh5;
      std::free(unpacked);
      unpacked = nullptr;
    } else {
      m->fileSize = yms32(unpackedSize);
    }
  }
  // The packed image is released on success and failure alike. After an error unpacked is null, so
  // unloadTune finds nothing left to free.
  std::free(m->fileBuffer);
  m->fileBuffer = unpacked;
  if (error) {
    m->fileSize = 0;
    return fail(m, error);
  }
  return true;
}

// Synthesises the built-in drums that a YM2 tune's frames ask for (bit 7 of
// the voice-C volume): here, not in the first render on the audio thread.
void prepareYm2Drums(const YmMusic* m) {
  bool asked[ym2DrumCount] = {};
  for (yms32 f = 0; f < m->frameCount; f++) {
    // Frames are in row order by now, so register 10 of frame f is found directly. A value of 0x85
    // asks for drum 5; numbers beyond the built-in drums are ignored.
    const ymu8 volume = m->frameData[yms64(f) * m->streamsPerFrame + 10];
    if (volume & 0x80 && (volume & 0x7F) < ym2DrumCount) asked[volume & 0x7F] = true;
  }
  for (int d = 0; d < ym2DrumCount; d++)
    if (asked[d]) ym2DrumSample(d);
}

// Takes ownership of the image and turns it into a playable tune.
int loadImage(YmMusic* m, ymu8* image, ymu32 size) {
  m->fileBuffer = image;
  m->fileSize = yms32(size);
  // The order matters: the format tag can only be read once the archive layer is gone. On failure
  // unloadTune also frees the image, so callers must not touch it after handing it over.
  if (!unpackImage(m) || !decodeImage(m)) {
    unloadTune(m);
    return 0;
  }
  if (m->kind == kindYm2) prepareYm2Drums(m);
  m->synth.reset();
  m->loaded = 1;
  m->paused = 0;
  return 1;
}

// Load steps shared by both entry points, before the image is obtained.
void beginLoad(YmMusic* m) {
  // The previous tune is dropped before the new one is even opened, so a failed load leaves no
  // tune rather than the old one.
  ymMusicHalt(m);
  unloadTune(m);
  m->errorText = "";
}

ymu32 lengthMs(const YmMusic* m) {
  if (m->frameRate <= 0 || m->frameCount <= 0) return 0;
  // The product is taken in 64 bits, and the result is limited so that it fits the signed lengthMs
  // of the information record: 3000 frames at 50 Hz are 60000 ms.
  const ymu64 ms = ymu64(m->frameCount) * 1000 / ymu32(m->frameRate);
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : ymu32(ms);
}

}  // namespace

YmMusic* ymMusicNew(int sampleRate) {
  YmMusic* m = new (std::nothrow) YmMusic();
  if (!m) return nullptr;
  m->sampleRate = sampleRate > 0 ? sampleRate : 44100;
  m->synth.create(2000000, 1, m->sampleRate);
  m->errorText = "";
  m->paused = 1;
  m->currentBlock = -1;
  return m;
}

void ymMusicDelete(YmMusic* music) {
  if (!music) return;
  ymMusicHalt(music);
  unloadTune(music);
  delete music;
}

int ymMusicLoad(YmMusic* music, const char* path) {
  beginLoad(music);
  FILE* f = path ? std::fopen(path, "rb") : nullptr;
  if (!f) return fail(music, errNotFound);
  long size = -1;
  // The size comes from seeking to the end; if either call fails, size stays or becomes negative
  // and the load is refused below.
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (size < 0) {
    std::fclose(f);
    return fail(music, errCorrupted);
  }
  ymu8* image = ymu64(size) <= maxImageSize
                    ? static_cast<ymu8*>(std::malloc(size ? size_t(size) : 1))
                    : nullptr;
  if (!image) {
    std::fclose(f);
    return fail(music, errMalloc);
  }
  const size_t got = std::fread(image, 1, size_t(size), f);
  std::fclose(f);
  // A short read is refused, as the tail of the image would be uninitialised. An empty file passes
  // this test and is then rejected by decodeImage as an unknown format.
  if (got != size_t(size)) {
    std::free(image);
    return fail(music, errCorrupted);
  }
  return loadImage(music, image, ymu32(size));
}

// Works on a copy, so the caller keeps its buffer and may free it after the call. data must not
// point into the tune being replaced, because beginLoad frees that first. Null data counts as an
// empty image and fails as an unknown format.
int ymMusicLoadBuffer(YmMusic* music, const void* data, ymu32 size) {
  beginLoad(music);
  if (!data) size = 0;
  ymu8* image = size <= maxImageSize ? static_cast<ymu8*>(std::malloc(size ? size : 1)) : nullptr;
  if (!image) return fail(music, errMalloc);
  if (size) std::memcpy(image, data, size);
  return loadImage(music, image, size);
}

void ymMusicSetLooping(YmMusic* music, int flag) { music->loopMode = flag; }

void ymMusicSetVoices(YmMusic* music, int voices) { music->synth.setVoices(voices); }

int ymMusicGetVoices(const YmMusic* music) { return music->synth.voices(); }

const char* ymMusicErrorText(const YmMusic* music) { return music->errorText; }

int ymMusicReadRegister(const YmMusic* music, int reg) { return music->synth.readRegister(reg); }

// The texts are not copied: the pointers handed out belong to the tune and die with the next load
// or with ymMusicDelete. Missing texts become empty strings, never null.
void ymMusicReadInfo(const YmMusic* music, YmMusicInfo* info) {
  if (!info) return;
  info->title = music->title ? music->title : "";
  info->author = music->author ? music->author : "";
  info->comment = music->comment ? music->comment : "";
  info->typeName = music->typeName ? music->typeName : "";
  info->playerName = music->playerName ? music->playerName : "";
  info->lengthMs = yms32(lengthMs(music));
  info->lengthSeconds = info->lengthMs / 1000;
}

void ymMusicStart(YmMusic* music) { music->paused = 0; }

// Keeps the position, so ymMusicStart resumes from there; ymMusicHalt also rewinds.
void ymMusicHold(YmMusic* music) { music->paused = 1; }

void ymMusicHalt(YmMusic* music) {
  music->paused = 1;
  music->currentFrame = 0;
  music->currentBlock = -1;
}

int ymMusicCanSeek(const YmMusic* music) { return music->attributes & attrSeekable ? 1 : 0; }

ymu32 ymMusicPositionMs(const YmMusic* music) {
  if (!ymMusicCanSeek(music) || music->frameCount <= 0 || music->frameRate <= 0) return 0;
  return ymu32(ymu64(music->currentFrame) * 1000 / ymu32(music->frameRate));
}

void ymMusicSeekMs(YmMusic* music, ymu32 ms) {
  if (!ymMusicCanSeek(music)) return;
  // A time at or past the end goes back to the start, so the frame computed below is always less
  // than frameCount when there are frames. Without a usable rate or length, lengthMs is 0 and the
  // target is frame 0.
  const ymu32 target = ms < lengthMs(music) ? ms : 0;
  // Rounds down to a whole frame: 1230 ms at 50 Hz is frame 61, which ymMusicPositionMs then
  // reports as 1220 ms.
  music->currentFrame = yms32(ymu64(ymu32(music->frameRate)) * target / 1000);
}
