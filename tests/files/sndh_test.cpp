/*
 * Checks that SNDH files load as disks with the track count, rate, times, texts and hardware that
 * their header tags state. sndh_file wraps a string of tags in a minimal file, and the fixture's
 * load gives it to the same loader that reads SC68 disks. Tables and single tests cover the tags,
 * and a loop of byte changes covers damaged headers. The last test walks a directory of real files
 * and compares each disk with read_facts, a separate and simpler reading of the same header, so an
 * error in the loader is not repeated in the expectation.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api68_services.h"
#include "files/SC68file.h"
#include "tools/ice_pack.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// Returns the messages oldest first and leaves the list empty, so front() is the first reason and
// back() the final summary.
std::vector<std::string> drain() {
  std::vector<std::string> out;
  while (const char *e = api68_last_error()) out.insert(out.begin(), e);
  return out;
}

// A literal with NULs and binary bytes inside, as a string of all its bytes.
template <size_t N>
std::string S(const char (&s)[N]) {
  // N counts the literal's own NUL, which is dropped; NULs written inside stay. S("##3\0") is 4
  // bytes, where a plain conversion from const char* would stop after 3.
  return std::string(s, N - 1);
}

// An SNDH file: three bra.w entries (init, exit, play), "SNDH", the tags, then
// replay code (moveq #0,d0 and rts, rts padding) so that even a short header
// makes a file longer than the 56 bytes that identification reads.
Bytes sndh_file(const std::string &tags) {
  // A bra.w counts from two bytes after its start, so all three entries lead to offset 34: 2 +
  // 0x20, 6 + 0x1C and 10 + 0x18. The tags start at 16, after the 12 bytes of branches and "SNDH".
  std::string file = S("\x60\x00\x00\x20\x60\x00\x00\x1c\x60\x00\x00\x18SNDH") + tags + S("\0\0\x70\x00");
  for (int i = 0; i < 24; ++i) file += S("\x4e\x75");
  return Bytes(file.begin(), file.end());
}

class Sndh : public ::testing::Test {
 protected:
  void SetUp() override {
    api68_set_alloc_handler(malloc);
    api68_set_free_handler(free);
    drain();
  }
  SC68disk *load(const Bytes &b) { return SC68file_load_mem(b.data(), static_cast<int32_t>(b.size())); }
};

TEST_F(Sndh, TagsGiveCountRateAndTimes) {
  // Binary values are big-endian. TIME holds 16-bit seconds: 00 1F and 01 00 are 31 and 256 s.
  // FRMS holds 32-bit frame counts: 00 00 03 E8 is 1000, which at 200 Hz gives 5000 ms, and a
  // count of 0 leaves the time at 0.
  const struct {
    const char *what;
    std::string tags;
    int count;
    unsigned rate;
    unsigned time0, time1;  // ms of tracks 0 and 1 (1 is ignored for one track)
  } cases[] = {
      {"## and TC", S("##3\0TC200\0"), 3, 200, 0, 0},
      {"!V after TC leaves the rate", S("TC200!V60\0"), 1, 200, 0, 0},
      {"!V alone", S("!V60\0"), 1, 60, 0, 0},
      {"no rate", S("##02\0"), 2, 50, 0, 0},
      {"TA, TB and TD give rates as TC", S("TB75\0"), 1, 75, 0, 0},
      {"TD", S("TD120\0"), 1, 120, 0, 0},
      {"## above 99", S("##120\0"), 99, 50, 0, 0},
      {"TIME digits for every track", S("##2\0TIME90\0"), 2, 50, 90000, 90000},
      {"TIME binary seconds per track", S("##02\0TIME\0\x1f\x01\x00HDNS"), 2, 50, 31000, 256000},
      {"TIME binary without ##", S("TIME\0\x5a"), 1, 50, 90000, 0},
      {"FRMS frames per track", S("##02TC200FRMS\0\0\x03\xe8\0\0\0\0HDNS"), 2, 200, 5000, 0},
      {"YEAR and FLAG texts are skipped", S("YEAR2017\0FLAG~abdy\0##04\0TC60\0"), 4, 60, 0, 0},
      {"HDNS ends the scan", S("HDNS##05TC200"), 1, 50, 0, 0},
      {"eight stray bytes end the scan", S("abcdefghTC200"), 1, 50, 0, 0},
      {"seven strays do not", S("abcdefgTC200"), 1, 200, 0, 0},
      {"a tag restarts the stray count", S("abcde**xxabcdeTC200"), 1, 200, 0, 0},
      {"padding after a text is no stray", S("TITLpadded\0\0\0\0\0\0\0\0\0\0\0\0##02"), 2, 50, 0, 0},
  };
  for (const auto &c : cases) {
    SC68disk *d = load(sndh_file(c.tags));
    ASSERT_NE(d, nullptr) << c.what << ": " << drain().back();
    EXPECT_EQ(d->track_count, c.count) << c.what;
    EXPECT_EQ(d->tracks[0].frequency, c.rate) << c.what;
    // The last track is checked as well, because the rate is stated once and must reach them all.
    EXPECT_EQ(d->tracks[c.count - 1].frequency, c.rate) << c.what;
    EXPECT_EQ(d->tracks[0].time_ms, c.time0) << c.what;
    if (c.count > 1) {
      EXPECT_EQ(d->tracks[1].time_ms, c.time1) << c.what;
    }
    api68_free(d);
  }
}

TEST_F(Sndh, TracksShareTheFileAndCarryTheHeaderTexts) {
  Bytes file = sndh_file(S("TITLThe Tune\0COMMRob\0RIPPx\0CONVy\0MuMo##03\0!#02\0TC200\0"));
  SC68disk *d = load(file);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "The Tune");
  EXPECT_EQ(d->default_track, 1) << "!# counts from 1";
  for (int i = 0; i < 3; ++i) {
    const SC68track &t = d->tracks[i];
    EXPECT_STREQ(t.name, "The Tune") << i;
    EXPECT_STREQ(t.author, "Rob") << i;
    EXPECT_STREQ(t.composer, "Rob") << i;
    EXPECT_EQ(t.d0, i + 1) << "the init entry selects sub-tune " << i + 1;
    EXPECT_EQ(t.load_address, 0x8000) << i;
    EXPECT_EQ(t.hardware, SC68_HW_YM) << i;
    // The data is the whole file with its header, not just the code after the tags, and one copy
    // serves all the tracks.
    EXPECT_EQ(t.data_size, static_cast<int32_t>(file.size())) << i;
    ASSERT_NE(t.data, nullptr);
    EXPECT_EQ(memcmp(t.data, file.data(), file.size()), 0) << i;
    EXPECT_EQ(t.data, d->tracks[0].data) << i;
  }
  EXPECT_STREQ(d->tracks[0].replay, "sndh_ice");
  EXPECT_EQ(d->tracks[1].replay, nullptr);
  api68_free(d);
}

TEST_F(Sndh, FlagsAndSubtuneNames) {
  // Offsets from "#!SN" to each name: 4 letters + 2 offsets = 8, then 8 + 4.
  SC68disk *d = load(sndh_file(S("##02\0FLAG~ey\0#!SN\0\x08\0\x0cOne\0Two\0HDNS")));
  ASSERT_NE(d, nullptr) << drain().back();
  EXPECT_STREQ(d->tracks[0].name, "One");
  EXPECT_STREQ(d->tracks[1].name, "Two");
  // The names from #!SN belong to the tracks; without a TITL the disk keeps its default name.
  EXPECT_STREQ(d->name, "???");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(d->tracks[i].hardware, SC68_HW_YM | SC68_HW_STE) << i;
    EXPECT_STREQ(d->tracks[i].sndh_flags, "~ey") << i;
  }
  api68_free(d);
  // The counterpart without an 'e' among the flags: STE must not be added.
  d = load(sndh_file(S("FLAG~abdy\0")));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->hardware, SC68_HW_YM);
  api68_free(d);
}

TEST_F(Sndh, Failures) {
  // An explicit count of zero is an error, whereas a header without ## gives one track.
  EXPECT_EQ(load(sndh_file(S("##0\0"))), nullptr);
  EXPECT_EQ(drain().front(), "No music defined");
  Bytes tiny = sndh_file("##01");
  // 32 bytes still hold the complete tag but are fewer than the 56 that identification reads.
  tiny.resize(32);
  EXPECT_EQ(load(tiny), nullptr);
  std::vector<std::string> errors = drain();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Not SC68 file : Missing ID");
  EXPECT_NE(errors[1].find("Failed (read header)"), std::string::npos);
}

TEST_F(Sndh, IcePackedFileLoads) {
  Bytes packed = icepack::pack(sndh_file(S("TITLPacked\0##02\0TC100\0")));
  ASSERT_GE(packed.size(), 56u);
  SC68disk *d = load(packed);
  ASSERT_NE(d, nullptr) << drain().back();
  EXPECT_STREQ(d->name, "Packed");
  EXPECT_EQ(d->track_count, 2);
  EXPECT_EQ(d->tracks[1].frequency, 100u);
  api68_free(d);
}

// Truncations and byte changes of a header full of tags load or fail cleanly
// (the sanitizer build checks that no byte outside the copy is read).
TEST_F(Sndh, DamagedHeadersStayInsideTheFile) {
  // The literals are split after \x0a and \x02 on purpose: the letters A and F that follow are hex
  // digits and would otherwise be read as part of the escape.
  Bytes original = sndh_file(S("TITLt\0COMMc\0YEAR1\0##02\0!#02\0TC50\0!V50\0FLAGey\0#!SN\0\x08\0\x0a"
                               "A\0B\0TIME\0\x01\0\x02"
                               "FRMS\0\0\0\x01\0\0\0\x02**xxMuMoHDNS"));
  uint32_t seed = 99;
  for (int round = 0; round < 4000; ++round) {
    Bytes bent = original;
    // The first 60 rounds also shorten the file, to lengths from 60 to 99, so that tags and their
    // binary tables are cut off at the end.
    if (round < 60) bent.resize(60 + static_cast<size_t>(round) % 40);
    seed = seed * 1103515245u + 12345u;
    // Bytes below 16 are spared. With the branches and "SNDH" intact the file is still recognised,
    // and the damage reaches the tag scan.
    bent[16 + (seed >> 8) % (bent.size() - 16)] = static_cast<uint8_t>(seed >> 24);
    SC68disk *d = load(bent);
    if (d) {
      EXPECT_GE(d->track_count, 1);
      EXPECT_LE(d->track_count, 99);
    }
    api68_free(d);
    drain();
  }
}

// Collects files recursively, adding to out. A directory that cannot be opened adds nothing, which
// is how a missing corpus ends up as a skipped test.
void find_files(const std::string &dir, std::vector<std::string> &out) {
  DIR *d = opendir(dir.c_str());
  if (!d) return;
  while (dirent *e = readdir(d)) {
    // Besides hidden files this skips "." and "..", which would make the recursion endless.
    if (e->d_name[0] == '.') continue;
    std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode))
      find_files(path, out);
    else
      out.push_back(path);
  }
  closedir(d);
}

// The header as a reader of the format would take it from the depacked bytes:
// the title text, the digits after "##", the digits after a timer tag.
struct HeaderFacts {
  std::string title = "???";
  int count = 1;
  unsigned rate = 50;
};

// The data must contain "SNDH": substr throws if the start was not found. Without an HDNS the
// header is taken as at most 400 bytes, which limits chance matches in the code behind it.
HeaderFacts read_facts(const uint8_t *data, int32_t size) {
  HeaderFacts f;
  std::string all(reinterpret_cast<const char *>(data), static_cast<size_t>(size));
  size_t start = all.find("SNDH");
  size_t end = all.find("HDNS", start);
  std::string h = all.substr(start, end == std::string::npos ? 400 : end - start);
  // Leaves value alone and returns false if no digit follows, so a tag's letters inside other text
  // do not count as a number.
  auto digits_after = [&](size_t at, int &value) {
    if (at >= h.size() || !isdigit(static_cast<unsigned char>(h[at]))) return false;
    value = atoi(h.c_str() + at);
    return true;
  };
  size_t at = h.find("TITL");
  if (at != std::string::npos) f.title = h.c_str() + at + 4;
  int v;
  // The same limit of 99 tracks that the loader applies.
  if ((at = h.find("##")) != std::string::npos && digits_after(at + 2, v)) f.count = std::min(v, 99);
  bool timer = false;
  for (size_t i = 1; i + 2 < h.size() && !timer; ++i) {
    // A timer tag counts only after a NUL or a digit, the end of the field before it. In a title
    // such as "HOTC4" the letters TC follow an 'O' and are passed over.
    bool after_field = h[i - 1] == 0 || isdigit(static_cast<unsigned char>(h[i - 1]));
    // strchr also finds the NUL that ends "ABCD", so a zero byte after the 'T' has to be excluded
    // separately.
    if (after_field && h[i] == 'T' && strchr("ABCD", h[i + 1]) && h[i + 1] && digits_after(i + 2, v)) {
      f.rate = static_cast<unsigned>(v);
      timer = true;
    }
  }
  // The explicit length 3 is needed because the pattern starts with a NUL and would otherwise be
  // empty. !V counts only when no timer tag was found, as in the loader's table above.
  if (!timer && (at = h.find(std::string("\0!V", 3))) != std::string::npos && digits_after(at + 3, v))
    f.rate = static_cast<unsigned>(v);
  return f;
}

TEST_F(Sndh, EveryCorpusFileLoadsAsItsHeaderSays) {
  std::vector<std::string> files;
  find_files(std::string(CHIPTIDE_SHARED) + "/corpus/sndh", files);
  if (files.empty()) GTEST_SKIP() << "no SNDH corpus under " CHIPTIDE_SHARED "/corpus/sndh";
  // readdir gives no fixed order; sorting makes the reports comparable between runs.
  std::sort(files.begin(), files.end());
  const bool verbose = getenv("CHIPTIDE_VERBOSE") != nullptr;
  int loaded = 0;
  for (const std::string &path : files) {
    SC68disk *d = SC68file_load_file(path.c_str());
    if (!d) {
      // Recorded without ending the test, so that one run lists all the files that fail.
      ADD_FAILURE() << path << ": " << drain().back();
      continue;
    }
    ++loaded;
    EXPECT_EQ(SC68file_verify_file(path.c_str()), 0) << path;
    // The first track's data is the whole depacked file.
    HeaderFacts f = read_facts(d->tracks[0].data, d->tracks[0].data_size);
    EXPECT_EQ(d->track_count, f.count) << path;
    EXPECT_EQ(d->tracks[0].frequency, f.rate) << path;
    EXPECT_EQ(std::string(d->name), f.title) << path;
    EXPECT_STREQ(d->tracks[0].replay, "sndh_ice") << path;
    // The 13 added to the path skips "/corpus/sndh/", so the listing shows names relative to the
    // corpus.
    if (verbose)
      printf("%-70s %2d tracks %3u Hz %6u ms  %s\n", path.c_str() + strlen(CHIPTIDE_SHARED) + 13, d->track_count,
             d->tracks[0].frequency, d->tracks[0].time_ms, d->name);
    api68_free(d);
  }
  EXPECT_EQ(loaded, static_cast<int>(files.size()));
}

}  // namespace
