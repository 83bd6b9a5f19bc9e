/*
 * Checks how music disks are loaded, saved, verified and identified. Small builders put sub-chunks
 * into byte vectors, disk_file wraps them in the identifier and a base chunk, and the fixture's
 * load passes the bytes to the loader, so a test can bend a single field. Failures are judged by
 * the return value and by the error messages, which outlive a call and have to be drained before
 * the next check. The allocation handlers are shared in the same way, so a test that swaps them
 * puts malloc back. Saving is tested by a round trip from a handmade disk.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api68_services.h"
#include "files/ByteStream.h"
#include "files/SC68file.h"
#include "tools/ice_pack.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The 55 characters and the literal's own NUL make exactly the 56 bytes that the tests copy, so
// changing the text's length breaks each kIdentifier + 56.
const char kIdentifier[] = "SC68 Music-file / (c) (QuX)imbel Vortan / ZeNtRaX-Dev  ";

// 68000 code for the tests' tracks: moveq #1,d0 / rts, and a bare rts.
const uint8_t kCodeA[] = {0x70, 0x01, 0x4E, 0x75};
const uint8_t kCodeB[] = {0x4E, 0x75};

// Empties the error list and returns it oldest first: api68_last_error gives the newest message
// first, and inserting at the front turns the order round. Hence errors[0] is the specific reason
// and back() the summary of the outermost call.
std::vector<std::string> drain_errors() {
  std::vector<std::string> out;
  while (const char *e = api68_last_error()) out.insert(out.begin(), e);
  return out;
}

// Appends the low byte first, whatever the host's byte order: 0x10000 becomes 00 00 01 00.
void put_le32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One sub-chunk: "SC", tag, size, data.
Bytes chunk(const char *tag, const void *data = nullptr, int size = 0) {
  Bytes b = {'S', 'C', static_cast<uint8_t>(tag[0]), static_cast<uint8_t>(tag[1])};
  put_le32(b, static_cast<uint32_t>(size));
  const uint8_t *p = static_cast<const uint8_t *>(data);
  if (p && size > 0) b.insert(b.end(), p, p + size);
  return b;
}
// The size counts the terminating NUL, so "one" gives a chunk with 4 data bytes.
Bytes text(const char *tag, const char *s) { return chunk(tag, s, static_cast<int>(strlen(s) + 1)); }
Bytes value(const char *tag, uint32_t v) {
  Bytes d;
  put_le32(d, v);
  return chunk(tag, d.data(), 4);
}

// A disk file: identifier, base chunk of the given size (default: exact), sub-chunks.
Bytes disk_file(const std::vector<Bytes> &chunks, int base_size = -1) {
  Bytes body;
  for (const Bytes &c : chunks) body.insert(body.end(), c.begin(), c.end());
  Bytes b(kIdentifier, kIdentifier + 56);
  b.insert(b.end(), {'S', 'C', '6', '8'});
  // The base size includes the 8 bytes of its own tag and size field. MU (8 bytes) and DA with 4
  // bytes of code (12) give 20 + 8 = 28. Passing a base_size overrides this to make a header that
  // disagrees with the list.
  put_le32(b, static_cast<uint32_t>(base_size >= 0 ? base_size : static_cast<int>(body.size()) + 8));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The extra chunks follow DA without another MU, so they still apply to the one track.
Bytes one_track(const std::vector<Bytes> &extra = {}) {
  std::vector<Bytes> c = {chunk("MU"), chunk("DA", kCodeA, 4)};
  c.insert(c.end(), extra.begin(), extra.end());
  return disk_file(c);
}

class Sc68File : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handlers and the error list are global. Setting them here keeps a test that stopped
    // early, with a restricted allocator or unread messages, from changing the outcome of the next
    // one.
    api68_set_alloc_handler(malloc);
    api68_set_free_handler(free);
    drain_errors();
  }
  SC68disk *load(const Bytes &b) { return SC68file_load_mem(b.data(), static_cast<int32_t>(b.size())); }
};

TEST_F(Sc68File, LoadFailuresLeaveTheirReasons) {
  Bytes id_only(kIdentifier, kIdentifier + 56);
  Bytes not_id(56, 'x');
  Bytes short_file(kIdentifier, kIdentifier + 20);
  Bytes no_sc = disk_file({chunk("MU"), chunk("DA", kCodeA, 4)});
  // The sub-chunks start at 56 + 8 = 64 and MU takes 8 bytes, so this overwrites the 'S' of the DA
  // chunk and leaves the first chunk intact.
  no_sc[64 + 8] = 'X';
  // Each case breaks one rule of the layout. For the chunk size past the list, the exact base size
  // would be 8 + 8 + 12 = 28; declaring 25 makes the DA data end 3 bytes beyond the list although
  // the bytes are in the file.
  const struct {
    const char *what;
    Bytes file;
    const char *specific;  // first message, or null when the summary is the only one
    const char *reason;
  } cases[] = {
      {"shorter than the identifier", short_file, "Not SC68 file : Missing ID", "read header"},
      {"no identifier", not_id, "Not SC68 file : Missing ID", "read header"},
      {"identifier only", id_only, "Not SC68 file : Missing BASE Chunk", "read header"},
      {"base size 8", disk_file({}, 8), "Not SC68 file : Weird BASE Chunk size", "read header"},
      {"base size past the file", disk_file({chunk("MU")}, 400), nullptr, "read data"},
      {"base size of 2 GB", disk_file({chunk("MU")}, 0x7FFFFFF0), nullptr, "read data"},
      {"bytes left after the last chunk", disk_file({chunk("MU"), chunk("DA", kCodeA, 4), Bytes(3, 0)}),
       nullptr, "prematured end of file"},
      {"chunk size past the list", disk_file({chunk("MU"), chunk("DA", kCodeA, 4)}, 8 + 8 + 12 - 3), nullptr,
       "prematured end of file"},
      {"negative chunk size", disk_file({chunk("MU"), chunk("DA", kCodeA, -4)}), nullptr,
       "prematured end of file"},
      {"chunk not starting with SC", no_sc, nullptr, "prematured end of file"},
      {"track tag before MU", disk_file({text("MN", "early"), chunk("MU"), chunk("DA", kCodeA, 4)}), nullptr,
       "MN"},
      {"no track", disk_file({text("FN", "empty")}), "No music defined", "validation test"},
      {"first track without data", disk_file({chunk("MU"), chunk("MU"), chunk("DA", kCodeA, 4)}),
       "music #0 as no data", "validation test"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(load(c.file), nullptr) << c.what;
    std::vector<std::string> errors = drain_errors();
    // An assertion rather than an expectation, since back() on an empty vector is undefined.
    ASSERT_FALSE(errors.empty()) << c.what;
    EXPECT_NE(errors.back().find("SC68file_load(mem://"), std::string::npos) << c.what;
    EXPECT_NE(errors.back().find(std::string(") : Failed (") + c.reason + ")"), std::string::npos)
        << c.what << ": " << errors.back();
    // A specific reason adds one message ahead of the summary; without one, the summary has to
    // stand alone, so an unexpected extra message fails the case too.
    if (c.specific) {
      ASSERT_EQ(errors.size(), 2u) << c.what;
      EXPECT_EQ(errors[0], c.specific) << c.what;
    } else {
      EXPECT_EQ(errors.size(), 1u) << c.what << ": " << errors[0];
    }
  }
}

TEST_F(Sc68File, OpenAndAllocationFailures) {
  EXPECT_EQ(SC68file_load_file("/nonexistent/chiptide/disk.sc68"), nullptr);
  EXPECT_EQ(drain_errors(),
            std::vector<std::string>{"SC68file_load(/nonexistent/chiptide/disk.sc68) : Failed (open failure)"});
  // A null stream is reported like a failed open, with <nil> in place of a name.
  EXPECT_EQ(SC68file_load(nullptr), nullptr);
  EXPECT_EQ(drain_errors(), std::vector<std::string>{"SC68file_load(<nil>) : Failed (open failure)"});

  // Streams are small; the disk block is not.
  api68_set_alloc_handler([](size_t n) { return n > 4096 ? nullptr : malloc(n); });
  EXPECT_EQ(load(one_track()), nullptr);
  std::vector<std::string> errors = drain_errors();
  // Restored before the assertion, because a failing ASSERT_EQ returns from the test at once and
  // would leave the limited allocator in place.
  api68_set_alloc_handler(malloc);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "dynamic memory allocation error.");
  EXPECT_NE(errors[1].find("Failed (memory allocation)"), std::string::npos);
}

TEST_F(Sc68File, ChunkValuesAndDefaults) {
  // Three tracks: the first with full data, the second without a DA of its own, the third with
  // other code. The MN after EF must have no effect, which the check that all three names are
  // still "Intro" proves.
  SC68disk *d = load(disk_file({value("DF", 5), chunk("MU"), text("MN", "Intro"), text("AN", "Mad Max"),
                                value("TI", 90), chunk("DA", kCodeA, 4), chunk("MU"), value("FR", 1000),
                                value("FQ", 200), value("TI", 7), value("AT", 0x10000), value("D0", 3),
                                value("TY", SC68_HW_STE), chunk("MU"), text("CN", "Hubbard"), text("RE", "rob"),
                                chunk("DA", kCodeB, 2), chunk("EF"), text("MN", "after the end")}));
  ASSERT_NE(d, nullptr) << drain_errors()[0];
  EXPECT_EQ(d->track_count, 3);
  EXPECT_EQ(d->default_track, 0) << "5 is beyond 3 tracks";
  EXPECT_STREQ(d->name, "???");
  const SC68track *t = d->tracks;
  EXPECT_EQ(t[0].time_ms, 90000u);
  // The time came from TI in seconds, and the frames are derived from it: 90 s at the default 50
  // Hz is 4500.
  EXPECT_EQ(t[0].frames, 4500u);
  EXPECT_EQ(t[0].load_address, 0x8000);
  EXPECT_EQ(t[0].frequency, 50u);
  EXPECT_EQ(t[0].hardware, SC68_HW_YM);
  // 1000 frames at 200 Hz last 5 s, so the 7 s of the TI chunk are ignored.
  EXPECT_EQ(t[1].time_ms, 5000u) << "frames win over TI";
  // Start times add up the lengths before them: 90000, then 90000 + 5000 = 95000. The third track
  // has neither frames nor time and adds nothing to the total.
  EXPECT_EQ(t[1].start_ms, 90000u);
  EXPECT_EQ(t[2].start_ms, 95000u);
  EXPECT_EQ(d->total_time_ms, 95000u);
  EXPECT_EQ(t[1].load_address, 0x10000);
  EXPECT_EQ(t[1].d0, 3);
  // The disk's hardware is the union of what its tracks need, not the value of the first or last
  // one.
  EXPECT_EQ(d->hardware, SC68_HW_YM | SC68_HW_STE);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(t[i].name, "Intro") << i;
    EXPECT_STREQ(t[i].author, "Mad Max") << i;
  }
  EXPECT_STREQ(t[0].composer, "Mad Max") << "track 0 composer falls back to its author";
  EXPECT_STREQ(t[2].composer, "Hubbard");
  // Unlike name and author, replay is not passed from track to track; it is set just where an RE
  // chunk stands.
  EXPECT_EQ(t[0].replay, nullptr);
  EXPECT_STREQ(t[2].replay, "rob");
  // The pointers are compared, not the bytes: a track without DA shares the data of the one before
  // it.
  EXPECT_EQ(t[1].data, t[0].data);
  EXPECT_EQ(t[1].data_size, 4);
  EXPECT_EQ(memcmp(t[2].data, kCodeB, 2), 0);
  EXPECT_EQ(t[2].data_size, 2);
  api68_free(d);
}

TEST_F(Sc68File, ShortValueChunksReadOnlyTheirOwnBytes) {
  // This FQ chunk is the last thing in the file, so a reader that always took four bytes would run
  // past the list. The two bytes alone give 0x1234, low byte first.
  const uint8_t two[] = {0x34, 0x12};
  SC68disk *d = load(disk_file({chunk("MU"), chunk("DA", kCodeA, 4), chunk("FQ", two, 2)}));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->tracks[0].frequency, 0x1234u);
  api68_free(d);
}

TEST_F(Sc68File, AHundredTracksStopAtNinetyNine) {
  std::vector<Bytes> c = {chunk("MU"), chunk("DA", kCodeA, 4)};
  for (int i = 1; i < 100; ++i) c.push_back(chunk("MU"));
  c.push_back(text("MN", "beyond the last"));
  SC68disk *d = load(disk_file(c));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->track_count, 99);
  EXPECT_STREQ(d->tracks[98].name, "???");
  api68_free(d);
}

// A disk as a loader leaves it: texts and data in the block, defaults filled.
SC68disk *handmade_disk() {
  SC68disk *d = SC68file_alloc_disk(64, 0);
  // Layout of the 64 bytes: code A at 0, code B at 4, "Disk" at 8 and "Lotus" at 16 and again at
  // 24. The names below point into this block, so they live as long as the disk does.
  memset(d->data, 0, 64);
  memcpy(d->data, kCodeA, 4);
  memcpy(d->data + 4, kCodeB, 2);
  char *texts = reinterpret_cast<char *>(d->data + 8);
  strcpy(texts, "Disk");
  strcpy(texts + 8, "Lotus");
  strcpy(texts + 16, "Lotus");  // the same text at another address
  d->name = texts;
  d->track_count = 3;
  d->default_track = 2;
  // Lengths follow from frames and rate: 1000 / 200 Hz is 5000 ms, and 3000 / 50 Hz is 60000 ms.
  // Track 1 has no frames and an uneven 12345 ms, to show what saving does with a time alone.
  const uint32_t frames[3] = {1000, 0, 3000};
  const uint32_t rates[3] = {200, 50, 50};
  for (int i = 0; i < 3; ++i) {
    SC68track &t = d->tracks[i];
    t.load_address = i == 1 ? 0x20000 : 0x8000;
    t.frequency = rates[i];
    t.frames = frames[i];
    t.time_ms = i == 1 ? 12345 : frames[i] * 1000 / rates[i];
    t.hardware = i == 2 ? SC68_HW_AMIGA : SC68_HW_YM;
    // Track 0 uses the disk's own name and tracks 1 and 2 share one pointer, while the author of
    // track 2 is an equal text elsewhere. The tag counts in the save test depend on this choice.
    t.name = i == 0 ? texts : texts + 8;
    t.author = i == 2 ? texts + 16 : texts + 8;
    t.composer = t.author;
    t.d0 = i + 1;
    t.data = i == 2 ? d->data + 4 : d->data;
    t.data_size = i == 2 ? 2 : 4;
  }
  d->tracks[1].replay = "replay";
  return d;
}

// Compares at each byte offset without following the chunk sizes, so a tag inside chunk data would
// count as well. Writing i + 4 on the left keeps the unsigned comparison right for buffers shorter
// than four bytes.
int count_tag(const Bytes &b, const char *tag) {
  int n = 0;
  for (size_t i = 0; i + 4 <= b.size(); ++i) n += memcmp(&b[i], tag, 4) == 0;
  return n;
}

TEST_F(Sc68File, SaveAndReloadGiveTheSameTracks) {
  SC68disk *d = handmade_disk();
  Bytes buffer(1024);
  ASSERT_EQ(SC68file_save_mem(buffer.data(), static_cast<int32_t>(buffer.size()), d), 0) << drain_errors()[0];
  EXPECT_EQ(memcmp(buffer.data(), kIdentifier, 56), 0);
  // The base size is at 60, after the 56 identifier bytes and "SC68". It counts from 56, so the
  // file ends at 56 + base, and the buffer is cut there to drop the unused rest of the 1024 bytes.
  int32_t base = static_cast<int32_t>(buffer[60] | buffer[61] << 8 | buffer[62] << 16 | buffer[63] << 24);
  buffer.resize(56 + static_cast<size_t>(base));
  EXPECT_EQ(memcmp(&buffer[buffer.size() - 8], "SCEF\0\0\0\0", 8), 0) << "base size covers the list";
  EXPECT_EQ(count_tag(buffer, "SCMU"), 3);
  EXPECT_EQ(count_tag(buffer, "SCMN"), 1) << "track 0 repeats the disk name, track 2 track 1's";
  EXPECT_EQ(count_tag(buffer, "SCAN"), 1) << "an equal text at another address is omitted";
  EXPECT_EQ(count_tag(buffer, "SCCN"), 1);
  EXPECT_EQ(count_tag(buffer, "SCDA"), 2) << "shared data written once";
  EXPECT_EQ(count_tag(buffer, "SCTY"), 3);
  // Only values that differ from the defaults are written: track 1 alone is not at 0x8000, and
  // track 0 alone does not play at 50 Hz.
  EXPECT_EQ(count_tag(buffer, "SCAT"), 1);
  EXPECT_EQ(count_tag(buffer, "SCFQ"), 1);

  SC68disk *r = load(buffer);
  ASSERT_NE(r, nullptr) << drain_errors()[0];
  EXPECT_EQ(r->track_count, 3);
  EXPECT_EQ(r->default_track, 2);
  EXPECT_STREQ(r->name, "Disk");
  for (int i = 0; i < 3; ++i) {
    const SC68track &a = d->tracks[i], &b = r->tracks[i];
    EXPECT_EQ(b.d0, a.d0) << i;
    EXPECT_EQ(b.load_address, a.load_address) << i;
    EXPECT_EQ(b.frequency, a.frequency) << i;
    // Track 1 is left out because it gains frames on the way: 12345 ms is saved as 12 s, which
    // reloads as 12000 ms and 12 * 50 = 600 frames.
    if (a.frames) {
      EXPECT_EQ(b.frames, a.frames) << i;
    }
    EXPECT_EQ(b.hardware, a.hardware) << i;
    EXPECT_STREQ(b.name, a.name) << i;
    EXPECT_STREQ(b.author, a.author) << i;
    EXPECT_STREQ(b.composer, a.composer) << i;
    EXPECT_EQ(b.data_size, a.data_size) << i;
    EXPECT_EQ(memcmp(b.data, a.data, static_cast<size_t>(a.data_size)), 0) << i;
  }
  EXPECT_EQ(r->tracks[0].time_ms, 5000u);
  EXPECT_EQ(r->tracks[1].time_ms, 12000u) << "whole seconds without frames";
  EXPECT_EQ(r->tracks[1].frames, 600u);
  EXPECT_EQ(r->tracks[2].time_ms, 60000u);
  EXPECT_EQ(r->tracks[1].data, r->tracks[0].data) << "shared again";
  EXPECT_STREQ(r->tracks[1].replay, "replay");
  EXPECT_EQ(r->tracks[2].replay, nullptr);
  api68_free(r);
  api68_free(d);
}

TEST_F(Sc68File, SaveFailures) {
  SC68disk *d = handmade_disk();
  Bytes buffer(1024);
  EXPECT_EQ(SC68file_save(nullptr, d), -1);
  EXPECT_EQ(drain_errors().back().find("SC68file_save("), 0u);
  // The two counts lie just outside the accepted range of 1 to 99. The count is checked before the
  // stream is touched, so the stream can still be opened afterwards and is at position 0.
  for (int count : {0, 100}) {
    d->track_count = count;
    ByteStream *s = ByteStream_create_mem(buffer.data(), 1024, STREAM_WRITE);
    EXPECT_EQ(SC68file_save(s, d), -1);
    EXPECT_EQ(ByteStream_open(s), 0) << "nothing was opened";
    EXPECT_EQ(ByteStream_tell(s), 0);
    ByteStream_destroy(s);
    EXPECT_NE(drain_errors().back().find(") : Failed (bad number of track)"), std::string::npos);
  }
  d->track_count = 3;
  // 100 bytes have room for the 64 bytes of identifier and base header but not for all the chunks,
  // so the failure comes in the middle of writing.
  EXPECT_EQ(SC68file_save_mem(buffer.data(), 100, d), -1) << "too small a block";
  EXPECT_NE(drain_errors().back().find(") : Failed (chunk write error)"), std::string::npos);
  EXPECT_EQ(SC68file_save_mem(buffer.data(), 1024, nullptr), -1);
  drain_errors();
  // Mode 0 lacks STREAM_WRITE, so the save already fails when it opens the stream.
  ByteStream *ro = ByteStream_create_mem(buffer.data(), 1024, 0);
  EXPECT_EQ(SC68file_save(ro, d), -1);
  EXPECT_NE(drain_errors().back().find(") : Failed (open error)"), std::string::npos);
  ByteStream_destroy(ro);
  api68_free(d);
}

TEST_F(Sc68File, SavedFileReloadsAndVerifies) {
  SC68disk *d = handmade_disk();
  // The process id keeps test runs that share the build directory from writing to the same file.
  std::string path = std::string(CHIPTIDE_BINARY_DIR) + "/sc68file_test_" + std::to_string(getpid()) + ".sc68";
  ASSERT_EQ(SC68file_save_file(path.c_str(), d), 0);
  EXPECT_EQ(SC68file_verify_file(path.c_str()), 0);
  SC68disk *r = SC68file_load_file(path.c_str());
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->track_count, 3);
  EXPECT_STREQ(r->tracks[2].name, "Lotus");
  api68_free(r);
  api68_free(d);
  remove(path.c_str());
}

TEST_F(Sc68File, IcePackedDiskLoadsAndVerifies) {
  Bytes file = one_track({text("FN", "packed disk"), value("FQ", 60)});
  Bytes packed = icepack::pack(file);
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(SC68file_verify_mem(packed.data(), static_cast<int32_t>(packed.size())), 0);
  SC68disk *d = load(packed);
  ASSERT_NE(d, nullptr) << drain_errors().back();
  EXPECT_STREQ(d->name, "packed disk");
  EXPECT_EQ(d->tracks[0].frequency, 60u);
  EXPECT_EQ(memcmp(d->tracks[0].data, kCodeA, 4), 0);
  api68_free(d);

  // A packed block whose content is no music file.
  Bytes noise(300);
  // The bytes vary so that packing cannot shrink them much; the next check needs at least 56
  // packed bytes, or the file would fail for its length alone.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
  Bytes junk = icepack::pack(noise);
  ASSERT_GE(junk.size(), 56u);
  EXPECT_EQ(load(junk), nullptr);
  std::vector<std::string> errors = drain_errors();
  // One reason and two summaries: the first summary belongs to the load of the depacked content,
  // the second to the load that was asked for.
  ASSERT_EQ(errors.size(), 3u) << errors[0] << "|" << errors[1];
  EXPECT_EQ(errors[0], "Not SC68 file : Missing ID");
  EXPECT_NE(errors[1].find("Failed (read header)"), std::string::npos);
  EXPECT_NE(errors[2].find("Failed (read header)"), std::string::npos);
  EXPECT_EQ(SC68file_verify_mem(junk.data(), static_cast<int32_t>(junk.size())), -1);
}

TEST_F(Sc68File, GzipIsRecognisedAndRefused) {
  // The gzip signature 1F 8B with method 8, deflate. Zeros extend it to 80 bytes, so that it is
  // longer than the identifier and is not refused for being short.
  Bytes gz = {0x1F, 0x8B, 0x08, 0x00};
  gz.resize(80, 0);
  std::string path = std::string(CHIPTIDE_BINARY_DIR) + "/sc68file_test_" + std::to_string(getpid()) + ".gz";
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(gz.data(), 1, gz.size(), f);
  fclose(f);
  ByteStream *s = ByteStream_create_file(path.c_str(), STREAM_READ);
  ByteStream_open(s);
  EXPECT_EQ(SC68file_identify(s), SC68_ID_GZIP);
  ByteStream_destroy(s);
  EXPECT_EQ(SC68file_load_file(path.c_str()), nullptr);
  EXPECT_EQ(drain_errors(), (std::vector<std::string>{"gzip_load(" + path + ") : no zlib support",
                                                      "SC68file_load(" + path + ") : Failed (read header)"}));
  EXPECT_EQ(SC68file_verify_file(path.c_str()), -1);
  drain_errors();
  remove(path.c_str());

  EXPECT_EQ(load(gz), nullptr) << "no file behind a memory stream to hand on";
  std::vector<std::string> errors = drain_errors();
  ASSERT_EQ(errors.size(), 1u) << errors[0];
  EXPECT_NE(errors[0].find("Failed (read header)"), std::string::npos);
  // Starts at a nonzero value so that the check shows gzip_load itself clearing the size on
  // failure.
  int32_t size = 5;
  EXPECT_EQ(gzip_load("x.gz", &size), nullptr);
  EXPECT_EQ(size, 0);
  drain_errors();
}

TEST_F(Sc68File, IdentifyCodesAndStreamPosition) {
  Bytes file = one_track();
  ByteStream *s = ByteStream_create_mem(file.data(), static_cast<int32_t>(file.size()), STREAM_READ);
  ByteStream_open(s);
  // For a plain disk the result is the size of the sub-chunk list, here 84 - 64 = 20, and the
  // stream is left at its first chunk. The codes for other formats are negative, so they cannot be
  // mistaken for a size.
  EXPECT_EQ(SC68file_identify(s), static_cast<int32_t>(file.size()) - 64);
  EXPECT_EQ(ByteStream_tell(s), 64);
  ByteStream_destroy(s);
  EXPECT_EQ(SC68_ID_ICE, -static_cast<int32_t>(0x69636521));  // "ice!"
  EXPECT_EQ(SC68_ID_GZIP, -static_cast<int32_t>(0x677A6970));  // "gzip"
  EXPECT_EQ(SC68_ID_SNDH, -static_cast<int32_t>(0x736E6468));  // "sndh"
  EXPECT_EQ(SC68file_verify_mem(file.data(), static_cast<int32_t>(file.size())), 0);
  Bytes junk(60, 0);
  EXPECT_EQ(SC68file_verify_mem(junk.data(), 60), -1);
  drain_errors();
}

}  // namespace

namespace {

// Every truncation and a few thousand byte changes of a valid disk, plain and
// ICE-packed, load or fail cleanly (the sanitizer build checks the "cleanly").
TEST_F(Sc68File, DamagedDisksFailWithoutHarm) {
  Bytes file = disk_file({text("FN", "disk"), chunk("MU"), text("MN", "one"), value("FR", 100), chunk("DA", kCodeA, 4),
                          chunk("MU"), text("AN", "someone"), value("TI", 3), chunk("DA", kCodeB, 2), chunk("EF")});
  Bytes packed = icepack::pack(file);
  // A handheld's memory: damaged sizes ask for blocks far beyond it.
  api68_set_alloc_handler([](size_t n) { return n > (1u << 20) ? nullptr : malloc(n); });
  for (const Bytes *source : {&file, &packed}) {
    const Bytes &original = *source;
    const bool plain = source == &file;
    // Cuts at each length from 0, an empty file, to one byte short. Most loads may return null,
    // and api68_free has to accept that.
    for (size_t n = 0; n < original.size(); ++n) {
      Bytes cut(original.begin(), original.begin() + static_cast<long>(n));
      api68_free(load(cut));
    }
    // A fixed seed repeats the same damage on each run, so a failure can be reproduced. Each round
    // writes up to three bytes: the middle bits of the seed choose the place and the top byte is
    // the new value.
    uint32_t seed = 12345;
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
      Bytes bent = original;
      for (int k = 0; k < 3; ++k) {
        seed = seed * 1103515245u + 12345u;
        size_t at = (seed >> 8) % bent.size();
        bent[at] = static_cast<uint8_t>(seed >> 24);
      }
      SC68disk *d = load(bent);
      if (d) {
        ++loaded;
        for (int i = 0; i < d->track_count; ++i) {
          ASSERT_NE(d->tracks[i].data, nullptr);
          ASSERT_GE(d->tracks[i].data, d->data);
          // Plain data is a part of the file and cannot reach further than the file's size.
          // Depacked data may be longer than the packed bytes, so this bound does not hold for it.
          if (plain) {
            ASSERT_LE(d->tracks[i].data + d->tracks[i].data_size, d->data + bent.size());
          }
        }
      }
      api68_free(d);
      drain_errors();
    }
    // Guards the loop itself: if no damaged disk loaded, the pointer checks above would never have
    // run.
    EXPECT_GT(loaded, 0) << "some changes leave a loadable disk";
  }
  api68_set_alloc_handler(malloc);
}

}  // namespace
