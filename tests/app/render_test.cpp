// chiptide-render driven as a user would: WAV length and header, output to a
// pipe, track selection and track ends, starting points and fades, information
// and trace lines, emulator messages and exit statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api68_services.h"
#include "files/SC68file.h"
#include "tests/app/scratch.h"
#include "tests/app/ym3_fixture.h"
#include "tools/measure.h"
#include "tools/ymTuneWriter.h"

namespace {

const std::string RENDER = std::string(CHIPTIDE_BINARY_DIR) + "/chiptide-render";
// Three SNDH tunes of 2 s each, one tone apiece (tests/fixtures/app/three_tones.sndh.s).
const std::string THREE_TONES = std::string(CHIPTIDE_SOURCE_DIR) + "/tests/fixtures/app/three_tones.sndh";
// Sixteen SNDH tunes of three YM tones and a DMA triangle; tune n plays the
// voices of the bits of 16 - n (tests/fixtures/app/voices.sndh.s).
const std::string VOICES = std::string(CHIPTIDE_SOURCE_DIR) + "/tests/fixtures/app/voices.sndh";
// Offset of the first instruction of the fixture's init routine.
constexpr size_t THREE_TONES_INIT = 0x40;

uint32_t le32(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}
unsigned le16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8;
}

// A 16-bit PCM WAV read back: its channels and its samples, or ok false when
// the header is not the one the renderer writes or the sizes disagree.
struct Wav {
  bool ok = false;
  unsigned channels = 0;
  std::vector<int16_t> samples;
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

Wav parse_wav(const std::string& s) {
  Wav w;
  if (s.size() < 44 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 8, "WAVEfmt ") != 0 ||
      s.compare(36, 4, "data") != 0 || le32(s, 16) != 16 || le16(s, 20) != 1 || le32(s, 24) != 44100 ||
      le16(s, 34) != 16)
    return w;
  w.channels = le16(s, 22);
  uint32_t data = le32(s, 40);
  if ((w.channels != 1 && w.channels != 2) || le16(s, 32) != 2 * w.channels ||
      le32(s, 28) != 88200 * w.channels || le32(s, 4) != 36 + data || s.size() != 44 + size_t(data))
    return w;
  for (size_t i = 44; i + 1 < s.size(); i += 2) w.samples.push_back(static_cast<int16_t>(le16(s, i)));
  w.ok = true;
  return w;
}

// Sign changes of the first channel around its mean over the first second: twice the tone's frequency.
int crossings(const Wav& w) {
  size_t n = std::min<size_t>(w.frames(), 44100);
  if (n == 0) return 0;
  double mean = 0;
  for (size_t i = 0; i < n; i++) mean += w.samples[i * w.channels];
  mean /= n;
  int count = 0;
  for (size_t i = 1; i < n; i++)
    if ((w.samples[(i - 1) * w.channels] - mean) * (w.samples[i * w.channels] - mean) < 0) count++;
  return count;
}

bool silent(const Wav& w, size_t from_frame) {
  for (size_t i = from_frame * w.channels; i < w.samples.size(); i++)
    if (w.samples[i] != 0) return false;
  return true;
}

// Level in dB of b against a over the frames centre - half .. centre + half, all channels.
double level_db(const Wav& a, const Wav& b, size_t centre, size_t half) {
  double ea = 0, eb = 0;
  for (size_t i = (centre - half) * a.channels; i < (centre + half) * a.channels; i++) {
    ea += double(a.samples[i]) * a.samples[i];
    eb += double(b.samples[i]) * b.samples[i];
  }
  return 10 * std::log10(eb / ea);
}

// A faded render against the same render without the fade: the same length, the
// samples before the fade unchanged, the level at points along the fade that of
// the raised cosine (1 + cos(pi t)) / 2, and a silent last frame.
void expect_faded(const Wav& plain, const Wav& faded, size_t fade, const std::string& what) {
  ASSERT_TRUE(plain.ok && faded.ok) << what;
  ASSERT_EQ(faded.frames(), plain.frames()) << what;
  const size_t frames = plain.frames(), start = frames - std::min(fade, frames);
  const size_t length = frames - start;
  EXPECT_TRUE(std::equal(plain.samples.begin(), plain.samples.begin() + start * plain.channels, faded.samples.begin()))
      << what << ": samples before the fade changed";
  for (double t : {0.1, 0.25, 0.5, 0.75, 0.9}) {
    const double expected = 20 * std::log10((1 + std::cos(M_PI * t)) / 2);
    // Over 1% of the fade around the point.
    EXPECT_NEAR(level_db(plain, faded, start + size_t(t * length), length / 200), expected, 0.1)
        << what << " at t = " << t;
  }
  for (unsigned c = 0; c < faded.channels; c++) EXPECT_EQ(faded.samples[(frames - 1) * faded.channels + c], 0) << what;
}

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_dir("render");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(write_ym3(dir + "/tune.ym", 150));  // 3 s at 50 Hz
    ASSERT_TRUE(copy(THREE_TONES, dir + "/three_tones.sndh"));
    ASSERT_EQ(mkdir((dir + "/home").c_str(), 0755), 0);
    FILE* f = fopen((dir + "/garbage.sndh").c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("not a tune at all, just some words of text in a file", f);
    fclose(f);
  }
  void TearDown() override {
    if (!dir.empty()) {
      EXPECT_TRUE(remove_tree(dir));
    }
  }
  bool copy(const std::string& from, const std::string& to, size_t patch_at = 0, const std::string& patch = "") {
    std::string bytes = slurp(from);
    if (bytes.empty() || patch_at + patch.size() > bytes.size()) return false;
    bytes.replace(patch_at, patch.size(), patch);
    FILE* f = fopen(to.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
  }
  // Runs the renderer in the temporary folder, with the engine's user folder
  // inside it, its standard output a file or a pipe; its exit status, with out
  // and err filled.
  int run(const std::string& args, bool pipe = false) {
    std::string cmd = "cd '" + dir + "' && { SC68_HOME='" + dir + home + "' " + program(RENDER) + " " + args +
                      " 2>err.txt </dev/null; echo $? >status.txt; }" + (pipe ? " | cat" : "") + " >out.bin";
    if (run_status(cmd) != 0) return -1;
    out = slurp(dir + "/out.bin");
    err = slurp(dir + "/err.txt");
    return atoi(slurp(dir + "/status.txt").c_str());
  }
  Wav wav(const std::string& name) { return parse_wav(slurp(dir + "/" + name)); }
  std::string dir, out, err;
  std::string home = "/home";
};

TEST_F(Render, TwoSecondsOfAYmTuneMakeAMonoWav) {
  ASSERT_EQ(run("-s 2 -o x.wav tune.ym"), 0) << err;
  EXPECT_EQ(out, "");
  std::string bytes = slurp(dir + "/x.wav");
  Wav w = parse_wav(bytes);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.channels, 1u);
  EXPECT_EQ(w.frames(), 2u * 44100);
  EXPECT_FALSE(silent(w, 0)) << "the tune rendered silence";

  // The same bytes through a pipe, with nothing else on standard output.
  ASSERT_EQ(run("-s 2 -o - tune.ym", true), 0) << err;
  EXPECT_EQ(out, bytes);
}

TEST_F(Render, DefaultLengthAndName) {
  ASSERT_EQ(run("tune.ym"), 0) << err;
  EXPECT_EQ(wav("tune.wav").frames(), 3u * 44100);
}

TEST_F(Render, SndhTrackEndsWhereTheEngineEndsIt) {
  // Into a file: the default track stops at the engine's end of it, just under 2 s.
  ASSERT_EQ(run("three_tones.sndh"), 0) << err;
  Wav w = wav("three_tones.wav");
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.channels, 2u);
  EXPECT_GT(w.frames(), 44100u * 19 / 10);
  EXPECT_LE(w.frames(), 44100u * 21 / 10);
  EXPECT_NEAR(crossings(w), 2 * 1953, 40);  // 2 MHz / (16 x 64)

  // Through a pipe the header comes first: the listed 2 s exactly.
  ASSERT_EQ(run("-o - three_tones.sndh", true), 0) << err;
  Wav piped = parse_wav(out);
  ASSERT_TRUE(piped.ok);
  EXPECT_EQ(piped.frames(), 2u * 44100);
  EXPECT_TRUE(std::equal(w.samples.begin(), w.samples.end(), piped.samples.begin()));

  // -s is exact, the time after the track's end silent.
  ASSERT_EQ(run("-s 3 -o - three_tones.sndh", true), 0) << err;
  Wav longer = parse_wav(out);
  ASSERT_TRUE(longer.ok);
  EXPECT_EQ(longer.frames(), 3u * 44100);
  EXPECT_TRUE(silent(longer, w.frames()));
  ASSERT_EQ(run("-s 1 -o one.wav three_tones.sndh"), 0) << err;
  EXPECT_EQ(wav("one.wav").frames(), 44100u);
}

TEST_F(Render, AllTracksToNumberedFiles) {
  ASSERT_EQ(run("-t all three_tones.sndh"), 0) << err;
  int tones[3];
  for (int t = 1; t <= 3; t++) {
    Wav w = wav("three_tones-0" + std::to_string(t) + ".wav");
    ASSERT_TRUE(w.ok) << t;
    EXPECT_GT(w.frames(), 44100u * 19 / 10) << t;
    EXPECT_LE(w.frames(), 44100u * 21 / 10) << t;
    tones[t - 1] = crossings(w);
  }
  // Tune N plays a period of 64 x N.
  EXPECT_NEAR(tones[0], 2 * tones[1], 40);
  EXPECT_NEAR(tones[0], 3 * tones[2], 40);
  EXPECT_EQ(wav("three_tones-04.wav").channels, 0u);

  // -t 2 alone plays the second tune; -o with a folder takes every output.
  ASSERT_EQ(run("-t 2 -o two.wav three_tones.sndh"), 0) << err;
  EXPECT_NEAR(crossings(wav("two.wav")), tones[1], 4);
  ASSERT_EQ(mkdir((dir + "/outs").c_str(), 0755), 0);
  ASSERT_EQ(run("-t all -s 1 -o outs three_tones.sndh tune.ym"), 0) << err;
  for (const char* name : {"three_tones-01", "three_tones-02", "three_tones-03", "tune-01"})
    EXPECT_EQ(wav(std::string("outs/") + name + ".wav").frames(), 44100u) << name;
}

TEST_F(Render, Sc68DiskPlaysLikeItsSndh) {
  // The fixture saved as an SC68 disk: same tunes through the SC68 path.
  api68_set_alloc_handler(malloc);
  api68_set_free_handler(free);
  SC68disk* disk = SC68file_load_file(THREE_TONES.c_str());
  ASSERT_NE(disk, nullptr);
  int saved = SC68file_save_file((dir + "/three.sc68").c_str(), disk);
  api68_free(disk);
  ASSERT_EQ(saved, 0);
  ASSERT_EQ(run("--info three.sc68"), 0) << err;
  EXPECT_NE(out.find("\nformat: SC68\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\ntracks: 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\ntrack.3.time: 0:02 (2000 ms)\n"), std::string::npos) << out;
  ASSERT_EQ(run("-t 3 -o disk.wav three.sc68"), 0) << err;
  ASSERT_EQ(run("-t 3 -o sndh.wav three_tones.sndh"), 0) << err;
  Wav from_disk = wav("disk.wav");
  ASSERT_TRUE(from_disk.ok);
  EXPECT_GT(from_disk.frames(), 44100u);
  EXPECT_EQ(from_disk.samples, wav("sndh.wav").samples);
}

TEST_F(Render, CorpusSndhSubTunes) {
  const std::string file = std::string(CHIPTIDE_SHARED) + "/corpus/sndh/Mad_Max/Games/Grand_Monster_Slam.sndh";
  if (access(file.c_str(), R_OK) != 0) GTEST_SKIP() << "no SNDH corpus at " << file;
  ASSERT_EQ(run("--info '" + file + "'"), 0) << err;
  ASSERT_NE(out.find("\ntracks: 4\n"), std::string::npos) << out;
  ASSERT_EQ(run("-t all -s 2 '" + file + "'"), 0) << err;
  std::vector<std::vector<int16_t>> tunes;
  for (int t = 1; t <= 4; t++) {
    Wav w = wav("Grand_Monster_Slam-0" + std::to_string(t) + ".wav");
    ASSERT_TRUE(w.ok) << t;
    EXPECT_EQ(w.frames(), 2u * 44100) << t;
    EXPECT_FALSE(silent(w, 0)) << t;
    for (const auto& other : tunes) EXPECT_NE(other, w.samples) << "tune " << t << " repeats another";
    tunes.push_back(w.samples);
  }
}

TEST_F(Render, InfoLines) {
  ASSERT_EQ(run("--info three_tones.sndh tune.ym"), 0) << err;
  std::string track_lines;
  for (int t = 1; t <= 3; t++) {
    std::string k = "track." + std::to_string(t) + ".";
    track_lines += k + "number: " + std::to_string(t) + "\n" + k + "name: Three tones\n" + k +
                   "author: Chiptide\n" + k + "composer: Chiptide\n" + k + "replay: " +
                   (t == 1 ? "sndh_ice" : "built-in") + "\n" + k +
                   "hardware: Yamaha-2149 & MicroWire (STE)\n" + k + "time: 0:02 (2000 ms)\n";
  }
  EXPECT_EQ(out,
            "file: three_tones.sndh\ntitle: Three tones\nauthor: Chiptide\ncomment: \nformat: SNDH\n"
            "player: built-in\ntracks: 3\nlength: 0:06 (6000 ms)\n" +
                track_lines +
                "\nfile: tune.ym\ntitle: Unknown\nauthor: Unknown\ncomment: \nformat: YM 3\nplayer: YM-Chip driver.\n"
                "tracks: 1\n"
                "length: 0:03 (3000 ms)\n");
  // A file that fails prints no block and leaves no empty line behind.
  EXPECT_EQ(run("--info garbage.sndh tune.ym"), 1);
  EXPECT_EQ(out.compare(0, 15, "file: tune.ym\nt"), 0) << out;
}

TEST_F(Render, EmulatorMessagesAndStrict) {
  // A fresh user folder has no configuration file, a missing one takes none:
  // neither is a message about the tune.
  for (const char* user : {"/home", "/missing"}) {
    home = user;
    EXPECT_EQ(run("--strict -s 1 three_tones.sndh"), 0) << user << "\n" << err;
    EXPECT_EQ(err.find("emulator:"), std::string::npos) << user << "\n" << err;
    EXPECT_EQ(run("--strict garbage.sndh"), 1) << user << "\n" << err;
    EXPECT_EQ(err.find("config"), std::string::npos) << user << "\n" << err;
  }
  home = "/home";

  // An init routine that never returns ("bra.s *") leaves the 68000's runaway message.
  ASSERT_TRUE(copy(THREE_TONES, dir + "/loop.sndh", THREE_TONES_INIT, std::string("\x60\xFE", 2)));
  ASSERT_EQ(run("-s 1 loop.sndh"), 0) << err;
  EXPECT_NE(("\n" + err).find("\nchiptide-render: emulator: "), std::string::npos) << err;
  EXPECT_EQ(run("--strict -s 1 loop.sndh"), 3) << err;
  EXPECT_EQ(wav("loop.wav").frames(), 44100u);
}

TEST_F(Render, ProgressOnATerminalOnly) {
  if (run_status("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) to give a terminal";
  ASSERT_EQ(run("-s 2 tune.ym"), 0);
  EXPECT_EQ(err.find('%'), std::string::npos) << err;
  std::string cmd = "cd '" + dir + "' && script -qec \"" + program(RENDER) + " -s 2 -o t.wav tune.ym\" /dev/null >tty.txt";
  ASSERT_EQ(run_status(cmd), 0);
  std::string tty = slurp(dir + "/tty.txt");
  EXPECT_NE(tty.find("\rchiptide-render: t.wav [##########..........]  5"), std::string::npos) << tty;
  EXPECT_NE(tty.find("\rchiptide-render: t.wav [####################] 100% 0:02/0:02"), std::string::npos) << tty;
}

TEST_F(Render, StartGivesTheSpanOfALongerRender) {
  const std::string demo = std::string(CHIPTIDE_SOURCE_DIR) + "/demo/";
  // Every kind of YM tune (register dumps, digi-mix, tracker), the demo SNDH,
  // the second track of the demo disk, and a real SNDH tune when there.
  std::vector<std::string> files;
  for (const char* n : {"01-ym2-drums.ym", "02-ym3.ym", "03-ym3b-loop.ym", "04-ym5.ym", "05-ym6-effects.ym",
                        "06-ym6-lh5.ym", "07-mix1.ym", "08-ymt1.ym", "09-ymt2.ym", "11-harbour.sndh"})
    files.push_back("'" + demo + n + "'");
  files.push_back("-t 2 '" + demo + "10-disk68.sc68'");
  const std::string corpus = std::string(CHIPTIDE_SHARED) + "/corpus/sndh/Mad_Max/Games/Grand_Monster_Slam.sndh";
  if (access(corpus.c_str(), R_OK) == 0)
    files.push_back("'" + corpus + "'");
  else
    fprintf(stderr, "no SNDH corpus at %s: the demo tunes only\n", corpus.c_str());
  // -s 10 against --start 4 -s 6; a start between two frames of the tune (and
  // an end there) against -s 11.
  struct Case {
    const char* longer;
    const char* start;
    size_t frames;
  } cases[] = {{"-s 10", "--start 4 -s 6", 4 * 44100}, {"-s 11", "--start 4.017 -s 6", 4017 * 441 / 10}};
  for (const std::string& f : files) {
    for (const Case& c : cases) {
      ASSERT_EQ(run(std::string(c.longer) + " -o a.wav " + f), 0) << f << "\n" << err;
      ASSERT_EQ(run(std::string(c.start) + " -o b.wav " + f), 0) << f << "\n" << err;
      Wav a = wav("a.wav"), b = wav("b.wav");
      ASSERT_TRUE(a.ok && b.ok) << f;
      ASSERT_EQ(b.frames(), 6u * 44100) << f;
      EXPECT_FALSE(silent(b, 0)) << f;
      const auto from = a.samples.begin() + c.frames * a.channels;
      EXPECT_TRUE(std::equal(b.samples.begin(), b.samples.end(), from)) << f << " " << c.start;
    }
  }
  // Without -s: to the end of the track, as the render from the beginning ends it.
  for (const char* f : {"tune.ym", "three_tones.sndh"}) {
    ASSERT_EQ(run(std::string("-o a.wav ") + f), 0) << err;
    ASSERT_EQ(run(std::string("--start 1.5 -o b.wav ") + f), 0) << err;
    Wav a = wav("a.wav"), b = wav("b.wav");
    ASSERT_TRUE(a.ok && b.ok) << f;
    ASSERT_EQ(b.frames(), a.frames() - 66150) << f;
    EXPECT_TRUE(std::equal(b.samples.begin(), b.samples.end(), a.samples.begin() + 66150 * a.channels)) << f;
  }
}

TEST_F(Render, StartPastTheEndFailsWithStatus2) {
  // The fixture with "TIME0": its tracks list no length.
  ASSERT_TRUE(copy(THREE_TONES, dir + "/nolength.sndh", 57, "0"));
  struct Case {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"--start 3 tune.ym", 2, "tune.ym: --start 3 is past the end of the track, which lasts 3 s\n"},
      {"--start 4.5 tune.ym", 2, "tune.ym: --start 4.5 is past the end of the track, which lasts 3 s\n"},
      {"-t 2 --start 2 three_tones.sndh", 2,
       "three_tones.sndh: --start 2 is past the end of track 2, which lasts 2 s\n"},
      // Listed as 2 s, ended by the engine at 1.98 s: found while skipping.
      {"--start 1.99 three_tones.sndh", 2,
       "three_tones.sndh: --start 1.99 is past the end of the track, which ended after 1.98 s\n"},
      {"--start 180 nolength.sndh", 2,
       "nolength.sndh: --start 180 is past the end of the track, which lists no length and is taken to last 180 s\n"},
      // Each track on its own: the first failure's status, the others rendered.
      {"-t all --start 1.99 -o outs tune.ym three_tones.sndh", 2,
       "three_tones.sndh: --start 1.99 is past the end of track 1"},
  };
  ASSERT_EQ(mkdir((dir + "/outs").c_str(), 0755), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.args << "\n" << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.args << "\n" << err;
  }
  EXPECT_EQ(wav("outs/tune-01.wav").frames(), 44100u * 101 / 100);
  EXPECT_EQ(wav("tune.wav").channels, 0u);
  // Just inside, a short render.
  ASSERT_EQ(run("--start 2.999 tune.ym"), 0) << err;
  EXPECT_EQ(wav("tune.wav").frames(), 3u * 44100 - 2999 * 441 / 10);
  ASSERT_EQ(run("--start 1.98 three_tones.sndh"), 0) << err;
  EXPECT_EQ(wav("three_tones.wav").frames(), 1u);
}

TEST_F(Render, FadeFollowsARaisedCosine) {
  ASSERT_EQ(mkdir((dir + "/outs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/fades").c_str(), 0755), 0);
  struct Case {
    const char* args;   // the render, into x.wav, or to standard output
    const char* fade;   // the fade option added
    size_t frames;      // frames the fade covers
    bool pipe;
  } cases[] = {
      {"-s 3 tune.ym", "--fade 2", 2 * 44100, false},
      // An SNDH track into a file ends where the engine ends it: faded once it has.
      {"three_tones.sndh", "--fade 1.5", 66150, false},
      {"three_tones.sndh", "--fade 0.25", 11025, true},
      {"--start 0.5 -s 1 tune.ym", "--fade 0.1", 4410, false},
      // Longer than the render: all of it.
      {"-s 1 three_tones.sndh", "--fade 5", 44100, false},
  };
  for (const Case& c : cases) {
    const std::string out_file = c.pipe ? "-" : "x.wav";
    ASSERT_EQ(run(std::string(c.args) + " -o " + out_file, c.pipe), 0) << c.args << "\n" << err;
    Wav plain = c.pipe ? parse_wav(out) : wav("x.wav");
    ASSERT_EQ(run(std::string(c.args) + " " + c.fade + " -o " + out_file, c.pipe), 0) << c.args << "\n" << err;
    Wav faded = c.pipe ? parse_wav(out) : wav("x.wav");
    expect_faded(plain, faded, c.frames, std::string(c.args) + " " + c.fade);
  }
  // Every output of a run fades.
  ASSERT_EQ(run("-t all -o outs three_tones.sndh tune.ym"), 0) << err;
  ASSERT_EQ(run("-t all --fade 0.5 -o fades three_tones.sndh tune.ym"), 0) << err;
  for (const char* name : {"three_tones-01", "three_tones-02", "three_tones-03", "tune-01"})
    expect_faded(wav(std::string("outs/") + name + ".wav"), wav(std::string("fades/") + name + ".wav"), 22050, name);
}

TEST_F(Render, TraceLinesOnlyWhenVerbose) {
  ASSERT_EQ(run("-s 1 three_tones.sndh tune.ym"), 0) << err;
  EXPECT_EQ(err.find("--foo--"), std::string::npos) << err;
  EXPECT_EQ(err.find("filename:"), std::string::npos) << err;
  // The other lines stay.
  EXPECT_NE(err.find("Title: Unknown\nAuthor: Unknown\nComment: \nTotal music time: 3 seconds.\n"), std::string::npos)
      << err;
  for (const char* option : {"-v", "--verbose"}) {
    ASSERT_EQ(run(std::string(option) + " -s 1 -o - three_tones.sndh", true), 0) << err;
    EXPECT_EQ(err.find("--foo--\nfilename: three_tones.sndh\n"), 0u) << option << "\n" << err;
    EXPECT_TRUE(parse_wav(out).ok) << option;
  }
}

TEST_F(Render, ErrorsAndTheirStatus) {
  ASSERT_EQ(mkdir((dir + "/folder.ym").c_str(), 0755), 0);
  ASSERT_TRUE(copy(THREE_TONES, dir + "/notes.txt"));
  // "TC50" made "TC04": a replay rate the engine refuses to start.
  ASSERT_TRUE(copy(THREE_TONES, dir + "/slow.sndh", 0x33, "04"));
  struct Case {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"", 2, "no FILE given"},
      {"-x tune.ym", 2, "unknown option -x"},
      {"--bogus tune.ym", 2, "unknown option --bogus"},
      {"-s", 2, "missing its argument"},
      {"-s abc tune.ym", 2, "-s needs"},
      {"-s 20001 tune.ym", 2, "-s needs"},
      {"-t 0 tune.ym", 2, "-t needs"},
      {"-t some tune.ym", 2, "-t needs"},
      {"--start", 2, "missing its argument"},
      {"--start -1 tune.ym", 2, "--start needs seconds from 0 to 20000, with at most three decimals"},
      {"--start 1.2345 tune.ym", 2, "--start needs"},
      {"--start 1,5 tune.ym", 2, "--start needs"},
      {"--start 20000.001 tune.ym", 2, "--start needs"},
      {"--fade 5. tune.ym", 2, "--fade needs seconds from 0 to 20000, with at most three decimals"},
      {"--fade .5 tune.ym", 2, "--fade needs"},
      {"--fade 1e3 tune.ym", 2, "--fade needs"},
      {"-o x.wav tune.ym three_tones.sndh", 2, "-o must name an existing folder"},
      {"-t all -o x.wav tune.ym", 2, "-o must name an existing folder"},
      {"-t all -o - tune.ym", 2, "-o must name an existing folder"},
      {"-t 2 tune.ym", 2, "tune.ym: track 2 out of range: the file has 1 track\n"},
      {"-t 4 three_tones.sndh", 2, "three_tones.sndh: track 4 out of range: the file has 3 tracks\n"},
      {"missing.ym", 1, "missing.ym: cannot read: No such file or directory"},
      {"folder.ym", 1, "folder.ym: cannot read: is a folder"},
      {"notes.txt", 1, "notes.txt: unsupported format"},
      {"garbage.sndh", 1, "garbage.sndh: cannot load: "},
      {"-o missing/x.wav tune.ym", 1, "tune.ym: cannot write missing/x.wav"},
      {"slow.sndh", 1, "slow.sndh: cannot start its default track"},
      {"-t 2 slow.sndh", 1, "slow.sndh: cannot start track 2"},
      // The good file is still rendered; the status is the first failure's.
      {"missing.ym tune.ym", 1, "missing.ym: cannot read"},
      {"--mute E tune.ym", 2, "--mute needs voices A, B, C or D"},
      {"--mute E tune.ym", 2, "\n  --mute LIST      silence voices"},
      {"--mute A, tune.ym", 2, "--mute needs"},
      {"--mute ,A tune.ym", 2, "--mute needs"},
      {"--mute AB tune.ym", 2, "--mute needs"},
      {"--mute A+C tune.ym", 2, "--mute needs"},
      {"--mute= tune.ym", 2, "--mute needs"},
      {"--mute 1 tune.ym", 2, "--mute needs"},
      {"tune.ym --mute", 2, "missing its argument"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.args), c.status) << c.args << "\n" << err;
    EXPECT_EQ(out, "") << c.args;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.args << "\n" << err;
  }
  EXPECT_EQ(wav("tune.wav").frames(), 3u * 44100);
  // Two files of one name would write one output twice.
  ASSERT_EQ(mkdir((dir + "/other").c_str(), 0755), 0);
  ASSERT_TRUE(write_ym3(dir + "/other/tune.ym", 50));
  EXPECT_EQ(run("tune.ym other/tune.ym"), 1);
  EXPECT_NE(err.find("other/tune.ym: would overwrite tune.wav"), std::string::npos) << err;
  EXPECT_EQ(wav("tune.wav").frames(), 3u * 44100);
}

// The amplitude at each frequency in the first channel of the WAV's second second.
std::vector<double> levels_at(const Wav& w, const std::vector<double>& hz) {
  std::vector<double> x;
  for (size_t i = 44100; i < 88200 && i < w.frames(); i++) x.push_back(w.samples[i * w.channels]);
  measure::Block block(x.data(), x.size(), 44100);
  std::vector<double> out;
  for (double f : hz) out.push_back(block.amplitude_at(f));
  return out;
}

TEST_F(Render, MuteTakesTheVoicesOutOfBothEngines) {
  ASSERT_TRUE(copy(VOICES, dir + "/voices.sndh"));
  // The SNDH file: YM tone periods 239, 149 and 67 and the DMA triangle's 64 bytes.
  const std::vector<double> hz = {2000000.0 / (16 * 239), 2000000.0 / (16 * 149), 2000000.0 / (16 * 67),
                                  44100.0 * ((50066 << 8) / 44100) / 256 / 64};
  ASSERT_EQ(run("-s 2 -o all.wav voices.sndh"), 0) << err;
  const std::vector<double> all = levels_at(wav("all.wav"), hz);
  struct Case {
    const char* list;
    int muted;  // A = 1, B = 2, C = 4, D = 8
  } cases[] = {{"A,C", 5}, {"b", 2}, {"D", 8}, {"a,B,c,D", 15}, {"C,C", 4}, {"A,B,C", 7}};
  for (const Case& c : cases) {
    const std::string list = c.list;
    ASSERT_EQ(run("--mute " + list + " -s 2 -o muted.wav voices.sndh"), 0) << list << "\n" << err;
    // The tune of the fixture that plays only the voices heard.
    ASSERT_EQ(run("-t " + std::to_string(16 - (15 & ~c.muted)) + " -s 2 -o without.wav voices.sndh"), 0) << err;
    const Wav muted = wav("muted.wav");
    ASSERT_TRUE(muted.ok) << list;
    EXPECT_TRUE(muted.samples == wav("without.wav").samples) << list << ": not the tune without those voices";
    const std::vector<double> got = levels_at(muted, hz);
    for (int v = 0; v < 4; v++) {
      // The YM-2149's voices interact: with fewer sounding each comes out a little louder.
      if (c.muted & (1 << v))
        EXPECT_LT(measure::db(got[v] / all[v]), -35) << list << ": voice " << char('A' + v);
      else
        EXPECT_NEAR(measure::db(got[v] / all[v]), 0, v < 3 ? 1.5 : 0.05) << list << ": voice " << char('A' + v);
    }
  }

  // A YM file of the same three tones: B out, A and C as they were; D is not in it.
  std::vector<ymwrite::Frame> frames(100, ymwrite::Frame{});
  for (ymwrite::Frame& f : frames) {
    f[0] = 239;
    f[2] = 149;
    f[4] = 67;
    f[7] = 0x38;
    f[8] = f[9] = f[10] = 12;
    f[13] = 0xFF;
  }
  const ymwrite::Bytes ym = ymwrite::oldDump("YM3!", frames);
  FILE* f = fopen((dir + "/three.ym").c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(fwrite(ym.data(), 1, ym.size(), f), ym.size());
  fclose(f);
  ASSERT_EQ(run("-o all.wav three.ym"), 0) << err;
  ASSERT_EQ(run("--mute B -o b.wav three.ym"), 0) << err;
  ASSERT_EQ(run("--mute D -o d.wav three.ym"), 0) << err;
  const std::vector<double> ym_all = levels_at(wav("all.wav"), hz), ym_b = levels_at(wav("b.wav"), hz);
  EXPECT_NEAR(measure::db(ym_b[0] / ym_all[0]), 0, 0.05);
  EXPECT_LT(measure::db(ym_b[1] / ym_all[1]), -35);
  EXPECT_NEAR(measure::db(ym_b[2] / ym_all[2]), 0, 0.05);
  EXPECT_TRUE(wav("d.wav").samples == wav("all.wav").samples);
}

}  // namespace
