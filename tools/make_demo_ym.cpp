// Writes the demo tunes of demo/: short pieces the project composes itself, one
// per YM format (YM2 with drums, YM3, YM3b with a loop, YM5, YM6 with SID
// voice, digi-drum and sync buzzer, an LH5-packed YM6 made with jlha, MIX1,
// YMT1, YMT2). Usage: make_demo_ym [output folder, default "demo"]
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/ymTuneWriter.h"
#include "ym/ymMusic.h"

using namespace ymwrite;

namespace {

constexpr double atariClock = 2000000.0;  // the ST's YM-2149 clock, Hz
constexpr double mfpClock = 2457600.0;    // the MFP timer clock, Hz
constexpr int mfpPredivisors[8] = {0, 4, 10, 16, 50, 64, 100, 200};
constexpr int stepsPerBar = 16;

double noteHz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// A small deterministic random source for the melodies.
struct Dice {
  uint32_t state;
  int roll(int n) {
    state = state * 1664525u + 1013904223u;
    return int((state >> 16) % uint32_t(n));
  }
};

// One sixteenth-note step of the arrangement: -1 means no new note.
struct Step {
  int bass = -1;
  int lead = -1;
  int chord[3] = {0, 0, 0};
  bool kick = false, snare = false, hat = false;
  int bar = 0;
};

// A minor-key loop of four chords, one a bar; a random walk over the scale
// makes the lead, leaning on chord tones on the beats.
std::vector<Step> compose(uint32_t seed, int bars, int transpose) {
  static const int roots[4] = {45, 41, 48, 43};          // A, F, C, G
  static const int thirds[4] = {3, 4, 4, 4};              // minor, major, major, major
  static const int scale[7] = {0, 2, 3, 5, 7, 8, 10};     // natural minor on A
  static const int rhythms[3][16] = {{1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 1, 1, 0, 0},
                                     {1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0},
                                     {1, 1, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1}};
  Dice dice{seed};
  std::vector<Step> steps;
  int degree = 7;  // scale index from A3, kept within two octaves
  for (int bar = 0; bar < bars; bar++) {
    const int c = bar % 4;
    const int root = roots[c] + transpose;
    const int* rhythm = rhythms[(bar / 4 + seed) % 3];
    for (int s = 0; s < stepsPerBar; s++) {
      Step st;
      st.bar = bar;
      st.chord[0] = root + 24;
      st.chord[1] = root + 24 + thirds[c];
      st.chord[2] = root + 31;
      if (s % 4 == 0 || s % 8 == 3 || s % 8 == 6) st.bass = root + (s % 8 == 6 ? 12 : 0);
      st.kick = s % 8 == 0 || s == 10;
      st.snare = s % 8 == 4;
      st.hat = s % 2 == 0 && !st.kick && !st.snare;
      if (rhythm[s] && bar != bars - 1) {
        degree += dice.roll(5) - 2;
        if (degree < 3) degree = 3;
        if (degree > 15) degree = 15;
        int note = 57 + transpose + (degree / 7) * 12 + scale[degree % 7];
        // On the beat, snap to the nearest chord tone below.
        if (s % 4 == 0)
          for (int down = 0; down < 3; down++) {
            const int pc = ((note - down - root) % 12 + 12) % 12;
            if (pc == 0 || pc == thirds[c] || pc == 7) {
              note -= down;
              break;
            }
          }
        st.lead = note;
      }
      steps.push_back(st);
    }
  }
  // End on the tonic.
  steps[size_t(bars - 1) * stepsPerBar].lead = 69 + transpose;
  return steps;
}

void setTone(Frame& f, int voice, int midi) {
  int period = int(std::lround(atariClock / (16.0 * noteHz(midi))));
  if (period > 4095) period = 4095;
  f[voice * 2] = uint8_t(period & 0xFF);
  f[voice * 2 + 1] = uint8_t(period >> 8);
}

// The smallest MFP predivisor whose count for hz fits in a byte: (index, count).
std::pair<int, int> mfpTimer(double hz) {
  for (int i = 1; i < 8; i++) {
    const long count = std::lround(mfpClock / (mfpPredivisors[i] * hz));
    if (count <= 255) return {i, int(count < 1 ? 1 : count)};
  }
  return {7, 255};
}

// What the register-dump arrangement uses beyond three plain voices.
enum DumpStyle {
  plainStyle,      // bass, lead, arpeggio with noise hats
  ym2DrumStyle,    // voice C plays the built-in drums
  buzzBassStyle,   // bass from the hardware envelope (YM5)
  effectsStyle,    // YM6: SID lead, digi-drums, sync-buzzer bass
};

std::vector<Frame> renderDump(const std::vector<Step>& steps, int stepFrames, DumpStyle style) {
  std::vector<Frame> frames;
  int lead = -1, leadAge = 0, bass = -1, bassAge = 0;
  int drumAge = 99, hatAge = 99;
  for (const Step& st : steps) {
    if (st.lead >= 0) lead = st.lead, leadAge = 0;
    if (st.bass >= 0) bass = st.bass, bassAge = 0;
    if (st.kick || st.snare) drumAge = 0;
    if (st.hat) hatAge = 0;
    const bool section2 = st.bar % 8 >= 4;
    for (int k = 0; k < stepFrames; k++, leadAge++, bassAge++, drumAge++, hatAge++) {
      Frame f{};
      f[13] = 0xFF;
      uint8_t mixer = 0x38;  // tones on, noise off
      // Voice A: bass.
      if (bass >= 0) {
        setTone(f, 0, bass);
        f[8] = uint8_t(std::max(0, 14 - bassAge / 2));
      }
      // Voice B: lead, a slow decay to a sustain level.
      if (lead >= 0) {
        setTone(f, 1, lead);
        f[9] = uint8_t(std::max(9, 13 - leadAge / 3));
      }
      // Voice C: a chord arpeggio, or noise for a hat.
      setTone(f, 2, st.chord[(frames.size()) % 3]);
      f[10] = 8;
      if (hatAge < 2) {
        mixer = uint8_t((mixer | 0x04) & ~0x20);
        f[6] = 3;
        f[10] = uint8_t(11 - hatAge * 3);
      }
      if (style == ym2DrumStyle && k == 0 && (st.kick || st.snare || st.hat)) {
        // Drum number in the low bits, bit 7 plays it; byte 12 sets its rate.
        f[10] = uint8_t(0x80 | (st.kick ? 0 : st.snare ? 2 : 12));
        f[12] = 246;  // 2457600 / 246: about 10 kHz
        f[13] = 0xFF;
      } else if (style == ym2DrumStyle && drumAge < 4) {
        f[10] = 0;  // let the drum ring on voice C
      }
      if (style == buzzBassStyle && bass >= 0 && section2) {
        // Sawtooth envelope as the bass waveform: one ramp per period.
        const int p = int(std::lround(atariClock / (256.0 * noteHz(bass))));
        f[11] = uint8_t(p & 0xFF);
        f[12] = uint8_t(p >> 8);
        f[13] = bassAge == 0 ? 8 : 0xFF;
        f[8] = 0x10;
        mixer |= 0x01;
      }
      if (style == effectsStyle) {
        // Slot 1: SID lead in the first half of each eight bars, sync-buzzer
        // bass in the second half.
        if (!section2 && lead >= 0) {
          const auto [index, count] = mfpTimer(2.0 * noteHz(lead));
          f[1] = uint8_t(f[1] | 0x20);  // SID on voice B
          f[6] = uint8_t(index << 5);
          f[14] = uint8_t(count);
          mixer |= 0x02;  // the SID square alone is the lead
        } else if (section2 && bass >= 0) {
          const auto [index, count] = mfpTimer(noteHz(bass));
          f[1] = uint8_t(f[1] | 0xD0);  // sync buzzer
          f[6] = uint8_t(index << 5);
          f[14] = uint8_t(count);
          const int p = int(std::lround(1.6 * atariClock / (256.0 * noteHz(bass))));
          f[11] = uint8_t(p & 0xFF);
          f[12] = uint8_t(p >> 8);
          f[13] = bassAge == 0 ? 12 : 0xFF;
          f[8] = 0x10;
          mixer |= 0x01;
        }
        // Slot 2: digi-drum on voice C at the kick and snare.
        if (k == 0 && (st.kick || st.snare)) {
          const auto [index, count] = mfpTimer(10000.0);
          f[3] = uint8_t(f[3] | 0x70);  // digi-drum on voice C
          f[8] = uint8_t(f[8] | index << 5);
          f[15] = uint8_t(count);
          f[10] = st.kick ? 0 : 1;  // drum number
        } else if (drumAge < 3) {
          f[10] = 0;
        }
      }
      f[7] = mixer;
      frames.push_back(f);
    }
  }
  return frames;
}

// The built-in drum number d as a YM6 digi-drum.
Bytes builtInDrum(int d) {
  const Ym2DrumSample& s = ym2DrumSamples()[d];
  return Bytes(s.data, s.data + s.size);
}

// A plucked-string note of n samples at the given pitch, signed 8-bit.
Bytes pluck(int n, double hz, double rate, uint32_t seed) {
  Bytes out(size_t(n), 0);
  Dice dice{seed};
  for (int i = 0; i < n; i++) {
    const double t = i / rate;
    const double w = std::sin(6.2832 * hz * t) + 0.45 * std::sin(6.2832 * 2 * hz * t) +
                     0.2 * std::sin(6.2832 * 3.01 * hz * t);
    const double attack = i < 40 ? (dice.roll(200) - 100) / 200.0 : 0.0;
    const double v = (w * 0.55 + attack) * std::exp(-t * 5.0) * 80.0;
    out[size_t(i)] = uint8_t(int8_t(std::lround(std::max(-127.0, std::min(127.0, v)))));
  }
  return out;
}

// MIX1: one plucked note and one drum hit, replayed at the frequencies of a
// melody (a block per step; repeats hold the long notes).
Bytes makeDigiMix() {
  MixTune t;
  t.title = "Plucked Loop";
  t.author = "Chiptide";
  t.comment = "Digi-mix demo";
  const double base = 11025.0;
  const double stepSeconds = 0.12;
  const Bytes note = pluck(6615, noteHz(57), base, 5);  // A3 at 11025 Hz, 0.6 s
  Bytes hit = pluck(700, 70.0, base, 9);
  for (uint8_t& b : hit) b = uint8_t(int8_t(int8_t(b) / 2));
  t.samples = note;
  t.samples.insert(t.samples.end(), hit.begin(), hit.end());
  const std::vector<Step> steps = compose(77, 12, 0);
  // Each step is one block lasting stepSeconds at the block's replay rate.
  const auto block = [&](uint32_t start, uint32_t limit, uint16_t repeats, double hz) {
    const uint32_t length = std::min(limit, uint32_t(std::lround(stepSeconds * hz)));
    t.blocks.push_back({start, length, repeats, uint16_t(std::lround(std::min(hz, 65535.0)))});
  };
  for (const Step& st : compose(77, 12, 0)) {
    if (st.lead >= 0)
      block(0, uint32_t(note.size()), 1, base * noteHz(st.lead) / noteHz(57));
    else if (st.kick)
      block(uint32_t(note.size()), uint32_t(hit.size()), 1, base);
    else  // a bass pluck on the chord root
      block(0, uint32_t(note.size()), 1, base * noteHz(st.chord[0] - 24) / noteHz(57));
  }
  // Close on the tonic, its block replayed eight times.
  block(0, uint32_t(note.size()), 8, base);
  t.signedSamples = false;
  for (uint8_t& b : t.samples) b ^= 0x80;  // stored unsigned
  return digiMix(t);
}

// Tracker instruments: unsigned 8-bit, 128 is silence.
TrackerSample squareCycle(int length, int level) {
  TrackerSample s;
  for (int i = 0; i < length; i++) s.data.push_back(uint8_t(i < length / 2 ? 128 + level : 128 - level));
  s.repeatLength = uint32_t(length);
  return s;
}

TrackerSample sawCycle(int length, int level) {
  TrackerSample s;
  for (int i = 0; i < length; i++) s.data.push_back(uint8_t(128 - level + 2 * level * i / length));
  s.repeatLength = uint32_t(length);
  return s;
}

// A decaying noise burst (not looped) and a kick, for the drum voice.
TrackerSample drumHit(bool kick, int length) {
  TrackerSample s;
  Dice dice{kick ? 3u : 4u};
  for (int i = 0; i < length; i++) {
    const double e = std::exp(-6.0 * i / length);
    const double w = kick ? std::sin(6.2832 * (60.0 + 90.0 * std::exp(-i / 400.0)) * i / 11025.0)
                          : (dice.roll(256) - 128) / 128.0;
    s.data.push_back(uint8_t(128 + std::lround(110.0 * e * w)));
  }
  s.repeatLength = 0;
  return s;
}

// A tone whose attack is played once before its last cycleLength bytes loop.
TrackerSample attackThenLoop(int attack, int cycleLength) {
  TrackerSample s;
  for (int i = 0; i < attack; i++) {
    const double e = 1.0 - 0.5 * i / attack;
    s.data.push_back(uint8_t(128 + std::lround(100.0 * e * std::sin(6.2832 * 3.0 * i / cycleLength) *
                                                (i % cycleLength < cycleLength / 2 ? 1.0 : 0.6))));
  }
  for (int i = 0; i < cycleLength; i++)
    s.data.push_back(uint8_t(128 + std::lround(50.0 * std::sin(6.2832 * i / cycleLength))));
  s.repeatLength = uint32_t(cycleLength);
  return s;
}

// Tracker rows from the arrangement: voice 0 bass, 1 lead, 2 arpeggio, 3 drums.
// An instrument of cycle length L plays a note of f Hz at L x f bytes a second.
Bytes makeTracker(const std::string& tag) {
  TrackerTune t;
  t.tag = tag;
  t.voiceCount = 4;
  t.title = tag == "YMT1" ? "Four Cycles" : "Looped Attacks";
  t.author = "Chiptide";
  t.comment = "Sample-tracker demo";
  const bool two = tag == "YMT2";
  const int shift = two ? 1 : 0;  // YMT2 doubles every frequency
  t.attributes = two ? (uint32_t(shift) << 28) | 1 : 1;
  const int bassCycle = 64, leadCycle = 32, arpCycle = 16;
  t.samples = {sawCycle(bassCycle, 70), two ? attackThenLoop(600, leadCycle) : squareCycle(leadCycle, 60),
               squareCycle(arpCycle, 40), drumHit(true, 2400), drumHit(false, 1600)};
  if (!two) t.samples[0].repeatLength = 0;  // "YMT1" repeats whole samples anyway
  const std::vector<Step> steps = compose(two ? 31 : 11, 12, two ? 2 : -3);
  const auto freq = [shift](int cycle, int midi) {
    return std::min(65535, int(std::lround(cycle * noteHz(midi))) >> shift);
  };
  int leadAge = 0, bassAge = 0, drumAge = 99, lastBass = 45, lastLead = 69;
  for (const Step& st : steps) {
    if (st.lead >= 0) leadAge = 0, lastLead = st.lead;
    if (st.bass >= 0) bassAge = 0, lastBass = st.bass;
    if (st.kick || st.snare) drumAge = 0;
    for (int k = 0; k < 6; k++) {
      Bytes row;
      putCell(row, bassAge == 0 && k == 0 ? 0 : 255, std::max(20, 50 - bassAge * 2), true, freq(bassCycle, lastBass));
      putCell(row, leadAge == 0 && k == 0 ? 1 : 255, std::max(30, 56 - leadAge), true, freq(leadCycle, lastLead + 12));
      putCell(row, 2, 26, true, freq(arpCycle, st.chord[(k + st.bar) % 3] + 12));
      if (drumAge == 0 && k == 0)
        putCell(row, st.kick ? 3 : 4, 60, false, 11025 >> shift);
      else
        putCell(row, 255, 60, false, drumAge < 8 ? 11025 >> shift : 0);
      t.rows.push_back(row);
      leadAge++;
      bassAge++;
      drumAge++;
    }
  }
  return tracker(t);
}

// Packs image as the level-0 "-lh5-" member of an archive made by jlha;
// empty on failure.
Bytes packWithJlha(const Bytes& image) {
  char pattern[] = "/tmp/ymdemoXXXXXX";
  const char* dir = mkdtemp(pattern);
  if (!dir) return {};
  const std::string folder = dir;
  Bytes packed;
  // A fixed time stamp keeps the archive the same from one run to the next.
  const struct timeval stamp[2] = {{1767225600, 0}, {1767225600, 0}};
  if (writeFile(folder + "/tune.ym", image) && utimes((folder + "/tune.ym").c_str(), stamp) == 0) {
    const pid_t child = fork();
    if (child == 0) {
      if (chdir(folder.c_str()) == 0 && std::freopen("/dev/null", "w", stdout)) {
        execlp("jlha", "jlha", "a0", "tune.lzh", "tune.ym", static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0)
      packed = readFile(folder + "/tune.lzh");
  }
  std::remove((folder + "/tune.ym").c_str());
  std::remove((folder + "/tune.lzh").c_str());
  rmdir(folder.c_str());
  if (packed.size() < 24 || std::memcmp(packed.data() + 2, "-lh5-", 5) != 0 || packed[20] != 0) return {};
  return packed;
}

Ym5Tune effectsTune(uint32_t seed, int transpose, const char* title) {
  Ym5Tune t;
  t.tag = "YM6!";
  t.title = title;
  t.author = "Chiptide";
  t.comment = "SID voice, digi-drums and sync buzzer";
  t.frames = renderDump(compose(seed, 16, transpose), 5, effectsStyle);
  t.drums = {builtInDrum(0), builtInDrum(2)};
  t.loopFrame = 0;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "demo";
  mkdir(out.c_str(), 0755);
  std::vector<std::pair<std::string, Bytes>> tunes;

  tunes.push_back({"01-ym2-drums.ym", oldDump("YM2!", renderDump(compose(1, 12, 0), 6, ym2DrumStyle))});
  tunes.push_back({"02-ym3.ym", oldDump("YM3!", renderDump(compose(2, 12, 3), 6, plainStyle))});
  // An intro bar, then eight bars that loop from frame 96.
  tunes.push_back({"03-ym3b-loop.ym", oldDump("YM3b", renderDump(compose(3, 13, -2), 6, plainStyle), 96)});

  Ym5Tune ym5;
  ym5.tag = "YM5!";
  ym5.title = "Envelope Bass";
  ym5.author = "Chiptide";
  ym5.comment = "Hardware-envelope bass and a digi-drum";
  ym5.frames = renderDump(compose(4, 12, 5), 6, buzzBassStyle);
  ym5.drums = {builtInDrum(17)};
  // YM5 digi-drum on voice C at each kick: code in byte 3, drum 0, about 10 kHz.
  for (size_t i = 0; i < ym5.frames.size(); i += 6 * 8) {
    ym5.frames[i][3] |= 0x30;
    ym5.frames[i][8] = uint8_t((ym5.frames[i][8] & 0x1F) | mfpTimer(10000.0).first << 5);
    ym5.frames[i][15] = uint8_t(mfpTimer(10000.0).second);
    ym5.frames[i][10] = 0;
  }
  tunes.push_back({"04-ym5.ym", ym5Dump(ym5)});

  tunes.push_back({"05-ym6-effects.ym", ym5Dump(effectsTune(5, 0, "Timer Effects"))});
  const Bytes packed = packWithJlha(ym5Dump(effectsTune(6, -4, "Packed Effects")));
  if (packed.empty()) {
    std::fprintf(stderr, "make_demo_ym: jlha a0 did not make a level-0 -lh5- member\n");
    return 1;
  }
  tunes.push_back({"06-ym6-lh5.ym", packed});
  tunes.push_back({"07-mix1.ym", makeDigiMix()});
  tunes.push_back({"08-ymt1.ym", makeTracker("YMT1")});
  tunes.push_back({"09-ymt2.ym", makeTracker("YMT2")});

  for (const auto& [name, image] : tunes) {
    const std::string path = out + "/" + name;
    if (!writeFile(path, image)) {
      std::fprintf(stderr, "make_demo_ym: cannot write %s\n", path.c_str());
      return 1;
    }
    std::printf("%s: %zu bytes\n", path.c_str(), image.size());
  }
  return 0;
}
