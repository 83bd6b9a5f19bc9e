// YM loader: every failure text from a small image, the per-format defaults,
// frame counts, de-interleaving, drums, digi-mix signing, tracker samples and
// the LHA/LH5 stage on archives made by jlha.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tools/ymTuneWriter.h"
#include "ym/ymMusic.h"

using namespace ymwrite;

namespace {

// Lets unique_ptr free the object through ymMusicDelete, also when a failed ASSERT leaves the test
// early.
struct MusicDeleter {
  void operator()(YmMusic* m) const { ymMusicDelete(m); }
};
using Music = std::unique_ptr<YmMusic, MusicDeleter>;

Music newMusic() { return Music(ymMusicNew(44100)); }

// Returns 1 on success and 0 on failure, with the reason in ymMusicErrorText. Several callers pass
// a temporary image and render after it is gone, so the engine must not keep pointers into it.
int load(YmMusic* m, const Bytes& image) { return ymMusicLoadBuffer(m, image.data(), ymu32(image.size())); }

// Frames whose every byte tells its frame and register apart.
std::vector<Frame> numberedFrames(int count) {
  // Frame 5, register 3 holds 5 * 16 + 3 = 83. Values are unique up to 16 frames; from the 17th on
  // they wrap at 256 and repeat.
  std::vector<Frame> frames(count);
  for (int f = 0; f < count; f++)
    for (int r = 0; r < 16; r++) frames[f][r] = uint8_t(f * 16 + r);
  return frames;
}

// An LHA level-0 header around packed bytes, as the loader expects it.
Bytes lhaMember(const std::string& method, int level, uint32_t packed, uint32_t unpacked,
                const Bytes& data) {
  // The two sizes are parameters apart from data, so that a test can state sizes the bytes do not
  // bear out. With the four-letter name the first byte is 26, the header's length without its
  // first two bytes; the level lands at byte 20 and data starts at 28. The checksum and the CRC
  // are left 0.
  Bytes b;
  const std::string name = "x.ym";
  put8(b, 22 + name.size());
  put8(b, 0);
  b.insert(b.end(), method.begin(), method.end());
  putLe32(b, packed);
  putLe32(b, unpacked);
  putLe32(b, 0);
  put8(b, 0x20);
  put8(b, level);
  put8(b, name.size());
  b.insert(b.end(), name.begin(), name.end());
  put8(b, 0);
  put8(b, 0);
  putBytes(b, data);
  return b;
}

std::string tempDir() {
  // mkdtemp writes the final name into this array, so it has to be writable; the return value is
  // copied into the string before the array goes away.
  char pattern[] = "/tmp/ymloaderXXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

}  // namespace

TEST(YmLoader, EachFailureHasItsText) {
  Ym5Tune ym5;
  ym5.tag = "YM5!";
  ym5.frames = numberedFrames(4);
  ym5.drums = {Bytes(10, 1)};
  const Bytes good5 = ym5Dump(ym5);

  Bytes badCheck = good5;
  // Byte 6 lies inside the check string that follows the four-byte tag. The tag itself stays
  // intact, so the loader gets as far as the YM5 branch before it refuses.
  badCheck[6] = 'x';
  Bytes shortFrames(good5.begin(), good5.end() - 4 - 5);  // without "End!" and 5 frame bytes
  Bytes drumPastEnd(good5.begin(), good5.begin() + 40);   // drum record cut short
  MixTune mix;
  mix.samples = Bytes(8, 0);
  mix.blocks = {{0, 8, 1, 8000}};
  Bytes mixBadCheck = digiMix(mix);
  mixBadCheck[11] = '?';
  Bytes mixNoBlocks = digiMix(MixTune{});
  TrackerTune ymt;
  ymt.tag = "YMT1";
  ymt.rows = {Bytes{0, 63, 1, 0}};
  Bytes ymtBadCheck = tracker(ymt);
  ymtBadCheck[4] = 'z';
  Bytes titleNoNul = tracker(ymt);
  titleNoNul.resize(32);  // cut inside the texts
  // The texts start at byte 30, so after the resize two bytes of title remain. Overwriting any
  // zero among them leaves no terminator before the end of the image.
  std::replace(titleNoNul.begin() + 30, titleNoNul.end(), uint8_t(0), uint8_t('a'));

  const struct {
    const char* what;
    Bytes image;
    const char* text;
  } cases[] = {
      {"level-1 header", lhaMember("-lh5-", 1, 4, 100, Bytes(4, 0)), "LHARC Header must be 0 !"},
      {"absurd unpacked size", lhaMember("-lh5-", 0, 4, 0xFFFFFFFF, Bytes(4, 0)), "MALLOC Failed !"},
      {"bad LH5 stream", lhaMember("-lh5-", 0, 16, 100, Bytes(16, 0xFF)), "LH5 Depacking Error !"},
      {"header cut short", Bytes{20, 0, '-', 'l', 'h', '5', '-', 1, 2}, "LH5 Depacking Error !"},
      {"other method", lhaMember("-lh0-", 0, 4, 4, Bytes{'Y', 'M', '3', '!'}), "Unknow YM format !"},
      {"YM4", Bytes{'Y', 'M', '4', '!', 0, 0, 0, 0}, "No more YM4! support. Use YM5! format."},
      {"YM5 check string", badCheck, "Not a valid YM format !"},
      {"MIX1 check string", mixBadCheck, "Not a valid YM format !"},
      {"YMT1 check string", ymtBadCheck, "Not a valid YM format !"},
      {"YM5 too short for the check", Bytes{'Y', 'M', '5', '!', 'Z', 'o'}, "Not a valid YM format !"},
      {"unknown tag", Bytes{'A', 'B', 'C', 'D', 0, 0}, "Unknow YM format !"},
      {"first byte 0", Bytes{0, 0, '-', 'l', 'h', '5', '-', 0, 0, 0}, "Unknow YM format !"},
      {"shorter than a tag", Bytes{'Y', 'M'}, "Unknow YM format !"},
      {"empty", Bytes{}, "Unknow YM format !"},
      {"frames cut short", shortFrames, "File is corrupted."},
      {"drum past the end", drumPastEnd, "File is corrupted."},
      {"text without NUL", titleNoNul, "File is corrupted."},
      {"digi-mix without blocks", mixNoBlocks, "File is corrupted."},
  };
  Music m = newMusic();
  // One object goes through every case, so each failure must replace the text of the one before it
  // and leave the object ready for the next load.
  for (const auto& c : cases) {
    EXPECT_EQ(load(m.get(), c.image), 0) << c.what;
    EXPECT_STREQ(ymMusicErrorText(m.get()), c.text) << c.what;
    EXPECT_FALSE(m->loaded) << c.what;
    ymsample out[64];
    // The pattern tells silence from an untouched buffer: after a failed load, render still
    // returns 1 and must write zeros over all 64 samples.
    std::memset(out, 0x55, sizeof(out));
    EXPECT_EQ(ymMusicRender(m.get(), out, 64), 1) << c.what;
    for (ymsample s : out) ASSERT_EQ(s, 0) << c.what;
  }
  // The object stays usable.
  ASSERT_EQ(load(m.get(), good5), 1);
  // A successful load clears the text that the last failure left behind.
  EXPECT_STREQ(ymMusicErrorText(m.get()), "");
}

TEST(YmLoader, FileFailures) {
  Music m = newMusic();
  EXPECT_EQ(ymMusicLoad(m.get(), "/nonexistent/tune.ym"), 0);
  EXPECT_STREQ(ymMusicErrorText(m.get()), "File not Found");

  // A sparse file bigger than the engine will take.
  const std::string dir = tempDir();
  const std::string big = dir + "/big.ym";
  FILE* f = std::fopen(big.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  // ftruncate extends the empty file to 65 MiB without writing data, so the size check is reached
  // at little cost in time or disk space.
  ASSERT_EQ(ftruncate(fileno(f), 65 << 20), 0);
  std::fclose(f);
  EXPECT_EQ(ymMusicLoad(m.get(), big.c_str()), 0);
  EXPECT_STREQ(ymMusicErrorText(m.get()), "MALLOC Error");

  // A directory opens but reads nothing.
  EXPECT_EQ(ymMusicLoad(m.get(), dir.c_str()), 0);
  // The exact text is left open here; the test asks just that the failure is reported.
  EXPECT_STRNE(ymMusicErrorText(m.get()), "");

  const std::string good = dir + "/good.ym";
  ASSERT_TRUE(writeFile(good, oldDump("YM3!", numberedFrames(3))));
  EXPECT_EQ(ymMusicLoad(m.get(), good.c_str()), 1);
  EXPECT_EQ(m->frameCount, 3);
  std::remove(big.c_str());
  std::remove(good.c_str());
  // rmdir removes empty directories only, so both files have to go first.
  rmdir(dir.c_str());
}

TEST(YmLoader, FormatDefaults) {
  Ym5Tune ym5;
  ym5.frames = numberedFrames(2);
  ym5.tag = "YM5!";
  const Bytes y5 = ym5Dump(ym5);
  // Both images come from the same tune with just the tag changed, so any difference in the
  // results below comes from the format.
  ym5.tag = "YM6!";
  const Bytes y6 = ym5Dump(ym5);
  MixTune mix;
  mix.samples = Bytes(100, 0);
  mix.blocks = {{0, 100, 0, 10000}};
  TrackerTune t1;
  t1.tag = "YMT1";
  t1.rows = {Bytes{0, 0, 0, 0}};
  TrackerTune t2 = t1;
  t2.tag = "YMT2";
  const struct {
    Bytes image;
    YmTuneKind kind;
    const char* comment;
    const char* typeName;
    const char* playerName;
    ymu32 attributes;
    int canSeek;
  } cases[] = {
      {oldDump("YM2!", numberedFrames(2)), kindYm2, "Converted by Zorvath.", "YM 2", "YM-Chip driver.", 8, 1},
      {oldDump("YM3!", numberedFrames(2)), kindYm3, "", "YM 3", "YM-Chip driver.", 8, 1},
      {oldDump("YM3b", numberedFrames(2)), kindYm3, "", "YM 3b (loop)", "YM-Chip driver.", 8, 1},
      {y5, kindYm5, "Comment", "YM 5", "YM-Chip driver.", 8, 1},
      {y6, kindYm6, "Comment", "YM 6", "YM-Chip driver.", 8, 1},
      {digiMix(mix), kindDigiMix, "Comment", "MIX1", "Digi-Mix driver.", 2, 0},
      {tracker(t1), kindTracker, "Comment", "YM-T1", "Universal Tracker", 8, 1},
      {tracker(t2), kindTracker, "Comment", "YM-T2", "Universal Tracker", 8, 1},
  };
  Music m = newMusic();
  for (const auto& c : cases) {
    ASSERT_EQ(load(m.get(), c.image), 1) << c.typeName << ": " << ymMusicErrorText(m.get());
    YmMusicInfo info;
    ymMusicReadInfo(m.get(), &info);
    EXPECT_EQ(m->kind, c.kind) << c.typeName;
    EXPECT_STREQ(info.comment, c.comment) << c.typeName;
    EXPECT_STREQ(info.typeName, c.typeName);
    EXPECT_STREQ(info.playerName, c.playerName) << c.typeName;
    // This relies on the order of YmTuneKind: the kinds up to kindYm3 are the old dumps, which
    // carry no texts and get "Unknown".
    EXPECT_STREQ(info.title, c.kind <= kindYm3 ? "Unknown" : "Title") << c.typeName;
    EXPECT_EQ(m->attributes, c.attributes) << c.typeName;
    EXPECT_EQ(ymMusicCanSeek(m.get()), c.canSeek) << c.typeName;
    EXPECT_EQ(m->paused, 0);
    EXPECT_EQ(m->endReached, 0);
    EXPECT_EQ(m->synth.clock, 2000000u);
  }
  // Passes if the call returns: a null destination has to be accepted.
  ymMusicReadInfo(m.get(), nullptr);
}

TEST(YmLoader, OldDumpFrameCountsAndLoop) {
  Music m = newMusic();
  ASSERT_EQ(load(m.get(), oldDump("YM3!", numberedFrames(7))), 1);
  EXPECT_EQ(m->frameCount, 7);
  EXPECT_EQ(m->loopFrame, 0);
  EXPECT_EQ(m->streamsPerFrame, 14);
  EXPECT_EQ(m->frameRate, 50);
  // De-interleaved: frame 5 register 3 is where frame-major order puts it.
  EXPECT_EQ(m->frameData[5 * 14 + 3], 5 * 16 + 3);

  // The mask leaves 0x304 = 772, far past the seven frames, and the loader is expected to keep it
  // as stored. Its two low bytes differ, so a wrong byte order would show.
  const Bytes ym3b = oldDump("YM3b", numberedFrames(7), 0x01020304 & 0x7FF);
  ASSERT_EQ(ym3b.size(), 4u + 14 * 7 + 4);
  ASSERT_EQ(load(m.get(), ym3b), 1);
  EXPECT_EQ(m->frameCount, 7);
  EXPECT_EQ(m->loopFrame, 0x304);

  Bytes ragged = oldDump("YM2!", numberedFrames(3));
  // The tune data is now 3 * 14 + 9 = 51 bytes, and 51 / 14 rounds down to 3 frames.
  ragged.resize(ragged.size() + 9);  // a partial frame does not count
  ASSERT_EQ(load(m.get(), ragged), 1);
  EXPECT_EQ(m->frameCount, 3);
  EXPECT_EQ(m->drumCount, 0);
}

TEST(YmLoader, Ym5HeaderDrumsAndDeinterleave) {
  Ym5Tune t;
  t.tag = "YM5!";
  t.attributes = 0;  // bit 0 clear: the frames are de-interleaved all the same
  t.frames = numberedFrames(5);
  t.clock = 1773400;
  t.frameRate = 60;
  t.loopFrame = 3;
  // The empty drum in the middle checks that the loader steps over it and still finds the 9 of the
  // third.
  t.drums = {Bytes{1, 2, 3}, Bytes{}, Bytes{9}};
  Music m = newMusic();
  ASSERT_EQ(load(m.get(), ym5Dump(t)), 1) << ymMusicErrorText(m.get());
  EXPECT_EQ(m->frameCount, 5);
  EXPECT_EQ(m->frameRate, 60);
  EXPECT_EQ(m->loopFrame, 3);
  EXPECT_EQ(m->streamsPerFrame, 16);
  EXPECT_EQ(m->synth.clock, 1773400u);
  for (int f = 0; f < 5; f++)
    for (int r = 0; r < 16; r++) ASSERT_EQ(m->frameData[f * 16 + r], f * 16 + r);
  ASSERT_EQ(m->drumCount, 3);
  EXPECT_EQ(m->drums[0].size, 3u);
  EXPECT_EQ(m->drums[0].data[2], 3);
  EXPECT_EQ(m->drums[1].size, 0u);  // a drum of size 0 counts but holds nothing
  EXPECT_EQ(m->drums[1].data, nullptr);
  EXPECT_EQ(m->drums[2].data[0], 9);

  // Bit 2: 4-bit drum levels expanded through the undivided level table.
  t.attributes = 4;
  // Each byte counts by its low four bits, so 0x1F gives the same level as 15. Level 8 becomes
  // 2260 >> 7 = 17.
  t.drums = {Bytes{0, 15, 0x1F, 8}};
  ASSERT_EQ(load(m.get(), ym5Dump(t)), 1);
  EXPECT_EQ(m->drums[0].data[0], 62 >> 7);
  EXPECT_EQ(m->drums[0].data[1], 255);
  EXPECT_EQ(m->drums[0].data[2], 255);
  EXPECT_EQ(m->drums[0].data[3], 2260 >> 7);
  EXPECT_EQ(m->attributes, 8u);
}

TEST(YmLoader, DigiMixSamplesAndBlocks) {
  MixTune t;
  t.signedSamples = false;
  // Unsigned samples become signed by subtracting 128: 0x00 gives -128, 0x80 gives 0, 0xFF gives
  // 127 and 0x7F gives -1.
  t.samples = Bytes{0x00, 0x80, 0xFF, 0x7F};
  // Each block is start, length, repeat count and rate. The data has 4 bytes, so the second block,
  // from 2, keeps 4 - 2 = 2 of its 100, and the third starts past the end.
  t.blocks = {{0, 4, 2, 8000}, {2, 100, 0, 8000}, {9, 1, 0, 8000}};
  Music m = newMusic();
  ASSERT_EQ(load(m.get(), digiMix(t)), 1);
  EXPECT_EQ(m->mixSamples[0], -128);
  EXPECT_EQ(m->mixSamples[1], 0);
  EXPECT_EQ(m->mixSamples[2], 127);
  EXPECT_EQ(m->mixSamples[3], -1);
  EXPECT_EQ(m->attributes, ymu32(attrSignedSamples));
  // The second block is clipped to the data, the third (past it) dropped.
  ASSERT_EQ(m->mixBlockCount, 2);
  EXPECT_EQ(m->mixBlocks[1].sampleLength, 2u);
  EXPECT_EQ(m->mixBlocks[0].repeatCount, 2);
  // No block has been entered yet; loading alone does not start one.
  EXPECT_EQ(m->currentBlock, -1);

  t.signedSamples = true;
  ASSERT_EQ(load(m.get(), digiMix(t)), 1);
  EXPECT_EQ(m->mixSamples[1], -128);
  EXPECT_EQ(m->mixSamples[3], 127);
}

TEST(YmLoader, TrackerSamplesAndRows) {
  TrackerTune t;
  t.tag = "YMT2";
  t.voiceCount = 2;
  t.frameRate = 25;
  t.attributes = 0x30000001;  // frequency shift 3, rows column by column
  // Each entry is the sample's bytes and its repeat length: one within the size, one beyond it (50
  // against 6) and one with no data.
  t.samples = {{Bytes(10, 200), 4}, {Bytes(6, 100), 50}, {Bytes{}, 0}};
  for (int r = 0; r < 3; r++) {
    Bytes row;
    putCell(row, 0, r, false, 1000 + r);
    putCell(row, 1, 10 + r, true, 2000 + r);
    t.rows.push_back(row);
  }
  Music m = newMusic();
  ASSERT_EQ(load(m.get(), tracker(t)), 1) << ymMusicErrorText(m.get());
  EXPECT_EQ(m->voiceCount, 2);
  EXPECT_EQ(m->frameCount, 3);
  EXPECT_EQ(m->frameRate, 25);
  EXPECT_EQ(m->frequencyShift, 3);
  EXPECT_EQ(m->attributes, 8u);
  ASSERT_EQ(m->drumCount, 3);
  EXPECT_EQ(m->drums[0].repeatLength, 4u);
  EXPECT_EQ(m->drums[1].repeatLength, 6u);  // limited to the size
  EXPECT_EQ(m->drums[2].data, nullptr);
  // Row 2, voice 1: sample 1, volume 12 with the loop bit, frequency 2002.
  const ymu8* cell = m->frameData + 2 * 8 + 4;
  EXPECT_EQ(cell[0], 1);
  EXPECT_EQ(cell[1], 12 | 64);
  EXPECT_EQ(cell[2] << 8 | cell[3], 2002);
  // Volume table for two voices: 63 * (255 - 128) * 128 / 64.
  EXPECT_EQ(m->trackerVolumes[63][255], 63 * 127 * 2);
  // The lowest entry is -16128, so two voices at full volume sum to -32256, which still fits 16
  // bits.
  EXPECT_EQ(m->trackerVolumes[63][0], -63 * 128 * 2);
  EXPECT_EQ(m->trackerVolumes[0][255], 0);

  // "YMT1": the repeat length is the size, no frequency shift; rows already in order.
  t.tag = "YMT1";
  t.attributes = 0;
  ASSERT_EQ(load(m.get(), tracker(t)), 1);
  // The whole size of 10 applies although the tune still asks for 4.
  EXPECT_EQ(m->drums[0].repeatLength, 10u);
  EXPECT_EQ(m->frequencyShift, 0);
  EXPECT_EQ(m->frameData[2 * 8 + 4], 1);

  // No voice: nothing to mix, no division.
  t.voiceCount = 0;
  t.rows = {Bytes{}, Bytes{}};
  ASSERT_EQ(load(m.get(), tracker(t)), 1);
  EXPECT_EQ(m->trackerVolumes[63][255], 0);
}

TEST(YmLoader, Lh5PackedMembers) {
  if (std::system("command -v jlha >/dev/null 2>&1") != 0) GTEST_SKIP() << "jlha is not installed";
  const std::string dir = tempDir();
  const std::string plain = dir + "/tune.ym";
  const std::string archive = dir + "/tune.lzh";
  // A repetitive YM3 tune, so that jlha packs it with -lh5-.
  std::vector<Frame> frames(600);
  // One register per frame is set, to a value from 0 to 11, and the rest stay zero, so the dump
  // compresses well.
  for (size_t f = 0; f < frames.size(); f++) frames[f][f % 14] = uint8_t(f / 50);
  const Bytes image = oldDump("YM3!", frames);
  ASSERT_TRUE(writeFile(plain, image));
  const std::string command = "cd '" + dir + "' && jlha a0 tune.lzh tune.ym >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const Bytes packed = readFile(archive);
  ASSERT_GT(packed.size(), 24u);
  ASSERT_EQ(std::memcmp(packed.data() + 2, "-lh5-", 5), 0);

  Music m = newMusic();
  ASSERT_EQ(ymMusicLoad(m.get(), archive.c_str()), 1) << ymMusicErrorText(m.get());
  EXPECT_EQ(m->frameCount, 600);  // from the unpacked size
  // The last frame: 599 % 14 = 11 picks the register and 599 / 50 = 11 is its value. A stream that
  // went wrong near its end would show here.
  EXPECT_EQ(m->frameData[599 * 14 + 599 % 14], 599 / 50);

  // The same member with its level byte changed.
  Bytes level1 = packed;
  level1[20] = 1;
  EXPECT_EQ(load(m.get(), level1), 0);
  EXPECT_STREQ(ymMusicErrorText(m.get()), "LHARC Header must be 0 !");
  // Cut short: the missing packed bytes read as zero bits, nothing is read outside.
  Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
  // The result is not checked: what matters is that the load stays within the shortened image.
  load(m.get(), cut);
  std::remove(plain.c_str());
  std::remove(archive.c_str());
  rmdir(dir.c_str());
}

TEST(YmLoader, DamagedImagesNeverReadOutside) {
  // Every truncation and a run of byte changes of one image per format, loaded
  // and played (run under the sanitizers to catch stray reads).
  Ym5Tune ym6;
  ym6.frames = numberedFrames(6);
  ym6.drums = {Bytes(20, 3), Bytes{}};
  MixTune mix;
  mix.samples = Bytes(30, 7);
  mix.blocks = {{0, 30, 2, 8000}, {5, 10, 0, 20000}};
  TrackerTune ymt;
  ymt.voiceCount = 2;
  ymt.samples = {{Bytes(12, 200), 5}};
  Bytes row;
  putCell(row, 0, 63, true, 30000);
  putCell(row, 0, 40, false, 9000);
  ymt.rows = {row, row};
  const Bytes images[] = {oldDump("YM2!", numberedFrames(3)), oldDump("YM3b", numberedFrames(3), 2),
                          ym5Dump(ym6), digiMix(mix), tracker(ymt)};
  Music m = newMusic();
  ymsample out[2000];
  uint32_t seed = 12345;
  for (const Bytes& image : images) {
    for (size_t n = 0; n <= image.size(); n++) {
      // The copy holds exactly n bytes, so a sanitizer sees a read even one byte past the cut. It
      // is gone before the render below, which would also expose a pointer kept into it.
      if (load(m.get(), Bytes(image.begin(), image.begin() + n)) == 0) {
        EXPECT_STRNE(ymMusicErrorText(m.get()), "");
      }
      ymMusicRender(m.get(), out, 2000);
    }
    for (int i = 0; i < 300; i++) {
      Bytes damaged = image;
      for (int k = 0; k < 3; k++) {
        // A fixed seed makes the damage the same on every run. The position comes from bit 8
        // upwards and the value from the top byte, because the low bits of such a generator repeat
        // after short periods.
        seed = seed * 1664525 + 1013904223;
        damaged[(seed >> 8) % damaged.size()] = uint8_t(seed >> 24);
      }
      load(m.get(), damaged);
      ymMusicSetLooping(m.get(), i & 1);
      // Rendered whatever load returned, so damaged tunes that still load are played and refused
      // ones take the silent path.
      ymMusicRender(m.get(), out, 2000);
    }
  }
}
