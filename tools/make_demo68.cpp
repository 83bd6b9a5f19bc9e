// The 68000 demo tunes' generator, in two steps (tools/demo68/build.sh runs both):
//   make_demo68 inc DIR    writes the songs and tables that the replays include
//                          (DIR/song_*.inc, DIR/*_tables.inc)
//   make_demo68 disk OUT.sc68 YM.bin STE.bin PAULA.bin
//                          writes the three assembled replays as one SC68 disk
// The songs are composed here: a chord loop per song, a bass line and an
// arpeggio taken from the chords, drums from a fixed groove and a lead that a
// seeded walk over the scale draws, leaning on chord tones on the beats.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api68_services.h"
#include "files/SC68file.h"

namespace {

constexpr double YM_CLOCK = 2000000.0;     // ST YM-2149 clock, Hz; tone period = clock / (16 f)
constexpr double MFP_CLOCK = 2457600.0;    // MFP 68901 timer clock, Hz
constexpr double SID_DETUNE = 1.003;       // the SID voice's volume square runs this much sharp of the tone
constexpr double PAULA_CLOCK = 3579610.0;  // Paula clock of the chip emulator, Hz; period = clock / (f x wave length)
constexpr int PAULA_WAVE = 32;             // bytes of one cycle of the Paula waves at the table's periods
constexpr double STE_RATE = 12517.0;       // STE DMA rate the mixer renders at (mode 1), Hz
constexpr int ROW_BYTES = 4;               // bass, lead, chord, drum
constexpr int SNDH_RATE = 200;             // SNDH replay calls per second (timer C)

// Row byte values shared with tools/demo68/seq.inc.
constexpr int HOLD = 0;
constexpr int OFF = 1;
constexpr int MINOR = 0x80;  // chord byte: minor third instead of a major one
enum Drum { NONE, KICK, SNARE, HAT };

double note_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

struct Chord {
  int root;  // MIDI note of the root, in the bass's octave
  bool minor;
};

struct SongPlan {
  const char *label;
  const char *title;
  uint32_t seed;
  int speed;               // play calls per row
  std::vector<Chord> loop; // one chord per bar
  int scale_root;          // MIDI note the lead's scale starts on
  bool minor_scale;
  int intro_bars, body_bars;
};

struct Rows {
  int speed;
  std::vector<uint8_t> bytes;  // ROW_BYTES per row
  int count() const { return int(bytes.size() / ROW_BYTES); }
};

struct Rng {
  uint32_t s;
  int below(int n) {
    s ^= s << 13, s ^= s >> 17, s ^= s << 5;
    return int(s % uint32_t(n));
  }
};

// Onsets of the lead in one bar of 16 rows (1: a note starts, 2: the note stops).
const int LEAD_RHYTHMS[4][16] = {
    {1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 2, 0},
    {1, 0, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0},
    {1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 2},
    {0, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0},
};
const int GROOVE[16] = {KICK, HAT, HAT, HAT, SNARE, HAT, KICK, HAT,
                        HAT, KICK, HAT, HAT, SNARE, HAT, HAT, SNARE};
// Bass notes over the chord root by row: semitones up, -1 holds the previous note.
const int BASS_STEPS[16] = {0, -1, 12, -1, 0, -1, 12, 0, -1, 0, 12, -1, 7, -1, 12, -1};

bool in_scale(int midi, int root, bool minor) {
  static const bool major_steps[12] = {1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 1};
  static const bool minor_steps[12] = {1, 0, 1, 1, 0, 1, 0, 1, 1, 0, 1, 0};
  int d = ((midi - root) % 12 + 12) % 12;
  return minor ? minor_steps[d] : major_steps[d];
}

bool chord_tone(int midi, const Chord &c) {
  int d = ((midi - c.root) % 12 + 12) % 12;
  return d == 0 || d == 7 || d == (c.minor ? 3 : 4);
}

// The next lead note: a step or a small leap from the previous one, in the scale,
// a chord tone when the row falls on a beat, kept within two octaves.
int next_lead(Rng &rng, int prev, const SongPlan &p, const Chord &c, bool beat) {
  static const int moves[] = {-4, -3, -2, -1, -1, 1, 1, 2, 3, 4, 5, -5};
  const int low = p.scale_root + 12, high = p.scale_root + 31;
  for (int tries = 0; tries < 64; ++tries) {
    int n = prev + moves[rng.below(12)];
    if (n < low || n > high || !in_scale(n, p.scale_root, p.minor_scale)) continue;
    if (beat && !chord_tone(n, c)) continue;
    return n;
  }
  for (int n = prev; n <= high; ++n)
    if (chord_tone(n, c)) return n;
  return low;
}

// Length of the theme: the body's first bars (A) come back after as many new
// ones (B), over the same chords since the chord loop has this length.
constexpr int THEME_BARS = 4;

// Intro: bass and drums; body: two-bar phrases sharing a rhythm, the theme of the
// first four bars coming back after the next four; the last bar ends on the root.
Rows compose(const SongPlan &p) {
  Rng rng{p.seed};
  Rows rows{p.speed, {}};
  const int bars = p.intro_bars + p.body_bars;
  int lead = p.scale_root + 19;
  int rhythm = 0;
  std::vector<uint8_t> theme;  // lead bytes of the first THEME_BARS bars of the body
  for (int bar = 0; bar < bars; ++bar) {
    const Chord &c = p.loop[size_t(bar) % p.loop.size()];
    const bool body = bar >= p.intro_bars;
    const bool last = bar == bars - 1;
    const int body_bar = bar - p.intro_bars;
    const bool reprise = !last && body_bar >= 2 * THEME_BARS && body_bar < 3 * THEME_BARS;
    if (body && body_bar % 2 == 0) rhythm = rng.below(4);
    for (int r = 0; r < 16; ++r) {
      uint8_t row[ROW_BYTES] = {HOLD, HOLD, HOLD, NONE};
      if (BASS_STEPS[r] >= 0 && !(last && r > 0)) row[0] = uint8_t(c.root + BASS_STEPS[r]);
      if (r == 0) row[2] = uint8_t((c.root + 12) | (c.minor ? MINOR : 0));
      row[3] = uint8_t(last && r > 0 ? (r == 4 ? SNARE : NONE) : GROOVE[r]);
      if (bar == 0 && r < 8) row[3] = r % 4 == 0 ? KICK : NONE;
      if (reprise && theme.size() == size_t(THEME_BARS * 16)) {
        row[1] = theme[size_t((body_bar - 2 * THEME_BARS) * 16 + r)];
        if (row[1] > OFF) lead = row[1];
      } else if (body) {
        const int on = last ? (r == 0 ? 1 : 0) : LEAD_RHYTHMS[rhythm][r];
        if (on == 1) {
          lead = last ? p.scale_root + 24 : next_lead(rng, lead, p, c, r % 4 == 0);
          row[1] = uint8_t(lead);
        } else if (on == 2) {
          row[1] = OFF;
        }
      }
      if (body && body_bar < THEME_BARS) theme.push_back(row[1]);
      if (last && r == 12) row[0] = row[1] = row[2] = OFF;
      rows.bytes.insert(rows.bytes.end(), row, row + ROW_BYTES);
    }
  }
  return rows;
}

const std::vector<SongPlan> &plans() {
  static const std::vector<SongPlan> all = {
      // Disk track 1, YM-2149 at 50 Hz: A minor, 125 bpm.
      {"song_ym", "Tide Pool (YM-2149)", 0x1234u, 6, {{45, true}, {41, false}, {48, false}, {43, false}}, 45, true, 2, 12},
      // Disk track 2, STE DMA sound at 50 Hz: D minor, 107 bpm.
      {"song_ste", "Undertow (STE DMA)", 0xBEEFu, 7, {{38, true}, {46, false}, {41, false}, {36, false}}, 38, true, 2, 10},
      // Disk track 3, Amiga Paula at 50 Hz: E minor, 150 bpm.
      {"song_paula", "Paula's Reef (Amiga)", 0x51DEu, 5, {{40, true}, {36, false}, {43, false}, {38, false}}, 40, true, 2, 14},
      // SNDH sub-tune 1 at 200 Hz: C major, 125 bpm.
      {"song_sndh1", "Harbour Lights", 0xC0DEu, 24, {{36, false}, {45, true}, {41, false}, {43, false}}, 36, false, 2, 12},
      // SNDH sub-tune 2 at 200 Hz: F minor, 115 bpm.
      {"song_sndh2", "Night Ferry", 0xF00Du, 26, {{41, true}, {37, false}, {44, false}, {39, false}}, 41, true, 2, 12},
  };
  return all;
}

void write_bytes(FILE *f, const uint8_t *b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    std::fprintf(f, "%s%u%s", i % 16 == 0 ? "        dc.b    " : "", b[i],
                 i % 16 == 15 || i + 1 == n ? "\n" : ",");
}

void write_words(FILE *f, const std::vector<int> &w) {
  for (size_t i = 0; i < w.size(); ++i)
    std::fprintf(f, "%s%d%s", i % 12 == 0 ? "        dc.w    " : "", w[i],
                 i % 12 == 11 || i + 1 == w.size() ? "\n" : ",");
}

// One table of 128 words by MIDI note.
void write_note_table(FILE *f, const char *label, const char *what, double (*value)(double hz), int lo, int hi) {
  std::vector<int> w;
  for (int m = 0; m < 128; ++m) {
    long v = std::lround(value(note_hz(m)));
    w.push_back(int(v < lo ? lo : v > hi ? hi : v));
  }
  std::fprintf(f, "| %s, by MIDI note\n%s:\n", what, label);
  write_words(f, w);
}

// A one-shot drum sample: a falling sine for the kick, decaying noise otherwise.
std::vector<uint8_t> drum(Drum d, double rate, int peak) {
  const double length = d == KICK ? 0.16 : d == SNARE ? 0.13 : 0.04;
  const int n = int(rate * length) & ~1;
  std::vector<uint8_t> out(static_cast<size_t>(n));
  uint32_t noise = 0xACE1u;
  double phase = 0;
  for (int i = 0; i < n; ++i) {
    const double t = i / rate;
    const double fall = 1.0 - double(i) / n;
    noise = noise * 1103515245u + 12345u;
    const double white = double(int((noise >> 16) & 0xFF) - 128) / 128.0;
    double v;
    if (d == KICK) {
      phase += 2 * M_PI * (50.0 + 180.0 * std::exp(-t * 30.0)) / rate;
      v = std::sin(phase) * fall * fall;
    } else if (d == SNARE) {
      v = (0.75 * white + 0.25 * std::sin(2 * M_PI * 190.0 * t)) * fall * fall;
    } else {
      v = white * fall;
    }
    out[size_t(i)] = uint8_t(int8_t(std::lround(v * peak)));
  }
  return out;
}

// One cycle of a wave as signed bytes: 0 saw, 1 square (duty in 1/8), 2 triangle.
std::vector<uint8_t> wave(int shape, int length, int peak, int duty = 4) {
  std::vector<uint8_t> out(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    const double x = double(i) / length;
    double v = shape == 0 ? 1.0 - 2.0 * x : shape == 1 ? (x < duty / 8.0 ? 1.0 : -1.0)
                                                      : (x < 0.5 ? 4.0 * x - 1.0 : 3.0 - 4.0 * x);
    out[size_t(i)] = uint8_t(int8_t(std::lround(v * peak)));
  }
  return out;
}

void write_labelled(FILE *f, const char *label, const std::vector<uint8_t> &b) {
  std::fprintf(f, "%s:\n", label);
  write_bytes(f, b.data(), b.size());
  std::fprintf(f, "%s_end:\n        .even\n", label);
}

// Timer A in delay mode for a SID voice: the handler flips the volume at each
// interrupt, twice a cycle of the note (a little sharp, so the pulse width drifts).
// Per MIDI note the control value (prescaler 4, 10, 16, 50, 64, 100 or 200) in the
// high byte and the data value in the low byte, with the finest prescaler that fits.
void write_sid_table(FILE *f) {
  static const int prescalers[7] = {4, 10, 16, 50, 64, 100, 200};
  std::vector<int> w;
  for (int m = 0; m < 128; ++m) {
    const double rate = 2.0 * note_hz(m) * SID_DETUNE;
    int entry = 7 << 8 | 255;  // slowest setting for notes below its reach
    for (int c = 0; c < 7; ++c) {
      long data = std::lround(MFP_CLOCK / prescalers[c] / rate);
      if (data >= 1 && data <= 255) {
        entry = (c + 1) << 8 | int(data);
        break;
      }
    }
    w.push_back(entry);
  }
  std::fprintf(f, "| timer A control << 8 | data, by MIDI note\nsid_timer:\n");
  write_words(f, w);
}

FILE *open_include(const std::string &dir, const std::string &name, const char *what) {
  FILE *f = std::fopen((dir + "/" + name).c_str(), "w");
  if (!f) std::perror((dir + "/" + name).c_str());
  else std::fprintf(f, "| Generated by make_demo68: %s.\n", what);
  return f;
}

const SongPlan *find_plan(const char *label) {
  for (const SongPlan &p : plans())
    if (std::strcmp(p.label, label) == 0) return &p;
  return nullptr;
}

// Frames (play calls) of one pass through a song: the tune ends when the song does.
uint32_t song_frames(const SongPlan &p) { return uint32_t(compose(p).count() * p.speed); }

// The SNDH header's tags after the title and comment: sub-tune count, timer C
// rate, then per sub-tune the seconds ("TIME", 16-bit), the replay calls
// ("FRMS", 32-bit) and the names ("#!SN": 16-bit offsets from the tag, then
// the texts). Numbers are written as bytes, big-endian, so no alignment moves them.
bool write_sndh_tags(FILE *f, int rate) {
  const SongPlan *tunes[2] = {find_plan("song_sndh1"), find_plan("song_sndh2")};
  std::vector<uint8_t> time, frms, names;
  std::vector<int> offsets;
  int offset = 4 + 2 * 2;
  for (const SongPlan *p : tunes) {
    if (!p) return false;
    const uint32_t frames = song_frames(*p);
    const uint32_t seconds = (frames + uint32_t(rate) - 1) / uint32_t(rate);
    time.push_back(uint8_t(seconds >> 8)), time.push_back(uint8_t(seconds));
    for (int shift = 24; shift >= 0; shift -= 8) frms.push_back(uint8_t(frames >> shift));
    offsets.push_back(offset);
    offset += int(std::strlen(p->title)) + 1;
  }
  std::fprintf(f, "        .ascii  \"##%02d\"\n        .asciz  \"TC%d\"\n", 2, rate);
  std::fprintf(f, "        .ascii  \"TIME\"\n");
  write_bytes(f, time.data(), time.size());
  std::fprintf(f, "        .ascii  \"FRMS\"\n");
  write_bytes(f, frms.data(), frms.size());
  std::fprintf(f, "        .ascii  \"#!SN\"\n");
  for (int o : offsets) {
    const uint8_t be[2] = {uint8_t(o >> 8), uint8_t(o)};
    write_bytes(f, be, 2);
  }
  for (const SongPlan *p : tunes) std::fprintf(f, "        .asciz  \"%s\"\n", p->title);
  return true;
}

int write_includes(const std::string &dir) {
  for (const SongPlan &p : plans()) {
    FILE *f = open_include(dir, std::string(p.label) + ".inc", "rows of bass, lead, chord and drum bytes");
    if (!f) return 1;
    Rows r = compose(p);
    std::fprintf(f, "%s:\n        dc.w    %d,%d | play calls per row, rows\n", p.label, r.speed, r.count());
    write_bytes(f, r.bytes.data(), r.bytes.size());
    std::fprintf(f, "        .even\n");
    std::fclose(f);
  }
  FILE *tags = open_include(dir, "sndh_tags.inc", "SNDH tags of the two sub-tunes");
  if (!tags || !write_sndh_tags(tags, SNDH_RATE)) return 1;
  std::fclose(tags);
  FILE *sid = open_include(dir, "sid_tables.inc", "MFP timer A settings of the SID voice");
  if (!sid) return 1;
  write_sid_table(sid);
  std::fclose(sid);
  FILE *ym = open_include(dir, "ym_tables.inc", "YM-2149 note table");
  FILE *paula = open_include(dir, "paula_tables.inc", "Paula note table, waves and drums");
  FILE *ste = open_include(dir, "ste_tables.inc", "STE mixer note table, waves and drums");
  if (!ym || !paula || !ste) return 1;
  write_note_table(ym, "ym_periods", "YM-2149 tone periods (2 MHz / 16 f)",
                   [](double hz) { return YM_CLOCK / (16.0 * hz); }, 1, 4095);
  write_note_table(paula, "paula_periods", "Paula periods of a 32-byte wave",
                   [](double hz) { return PAULA_CLOCK / (PAULA_WAVE * hz); }, 124, 65535);
  write_note_table(ste, "ste_steps", "STE mixer phase steps (16-bit phase, 12517 Hz)",
                   [](double hz) { return hz * 65536.0 / STE_RATE; }, 0, 32767);
  // Paula: 32-byte cycles at full scale, drums at the rate period 160 plays (22168 Hz).
  write_labelled(paula, "paula_saw", wave(0, PAULA_WAVE, 100));
  write_labelled(paula, "paula_pulse", wave(1, PAULA_WAVE, 80, 2));
  write_labelled(paula, "paula_tri", wave(2, PAULA_WAVE, 110));
  write_labelled(paula, "paula_kick", drum(KICK, PAULA_CLOCK / 160, 120));
  write_labelled(paula, "paula_snare", drum(SNARE, PAULA_CLOCK / 160, 100));
  write_labelled(paula, "paula_hat", drum(HAT, PAULA_CLOCK / 160, 70));
  // STE mixer: 256-byte cycles and drums small enough that four voices never overflow a byte.
  write_labelled(ste, "ste_saw", wave(0, 256, 30));
  write_labelled(ste, "ste_square", wave(1, 256, 24, 3));
  write_labelled(ste, "ste_tri", wave(2, 256, 30));
  write_labelled(ste, "ste_kick", drum(KICK, STE_RATE, 36));
  write_labelled(ste, "ste_snare", drum(SNARE, STE_RATE, 30));
  write_labelled(ste, "ste_hat", drum(HAT, STE_RATE, 18));
  std::fclose(ym);
  std::fclose(paula);
  std::fclose(ste);
  return 0;
}

bool read_file(const char *path, std::vector<uint8_t> &out) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  int c;
  while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
  std::fclose(f);
  return !out.empty();
}

int write_disk(const char *out, char **bins) {
  struct TrackPlan {
    const char *song;
    uint32_t hardware;
  };
  static const TrackPlan tracks[3] = {
      {"song_ym", SC68_HW_YM}, {"song_ste", SC68_HW_STE}, {"song_paula", SC68_HW_AMIGA}};
  std::vector<uint8_t> code[3];
  static SC68disk disk;  // about 9 KB of records: static rather than on the stack
  disk.name = "Chiptide 68000 demo disk";
  disk.track_count = 3;
  for (int i = 0; i < 3; ++i) {
    if (!read_file(bins[i], code[i])) {
      std::fprintf(stderr, "make_demo68: cannot read %s\n", bins[i]);
      return 1;
    }
    const SongPlan *plan = find_plan(tracks[i].song);
    if (!plan) return 1;
    SC68track &t = disk.tracks[i];
    t.name = plan->title;
    t.author = "Chiptide project";
    t.composer = "make_demo68";
    t.hardware = tracks[i].hardware;
    t.frequency = 50;
    t.frames = song_frames(*plan);
    t.time_ms = uint32_t(uint64_t(t.frames) * 1000 / t.frequency);
    t.load_address = 0x8000;
    t.data = code[i].data();
    t.data_size = int32_t(code[i].size());
  }
  if (SC68file_save_file(out, &disk) != 0) {
    const char *why = api68_last_error();
    std::fprintf(stderr, "make_demo68: cannot write %s: %s\n", out, why ? why : "");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  // The file layer takes its memory through the engine's handlers.
  api68_set_alloc_handler(std::malloc);
  api68_set_free_handler(std::free);
  if (argc == 3 && std::strcmp(argv[1], "inc") == 0) return write_includes(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "disk") == 0) return write_disk(argv[2], argv + 3);
  std::fprintf(stderr, "usage: make_demo68 inc DIR | make_demo68 disk OUT.sc68 YM.bin STE.bin PAULA.bin\n");
  return 2;
}
