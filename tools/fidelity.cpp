// The emulation engine's sound, measured end to end and written as a data
// sheet. Small 68000 programs (tools/fidelity/*.s) drive the YM-2149 and the
// MFP the way replays do; each runs as a one-track SC68 disk built in memory,
// through api68_load_memory and api68_process at 44100 Hz, and the left
// channel of the output is measured with tools/measure.h.
//
//   fidelity [OUT.md]                          measure this build; the table
//                                              against tools/fidelity/today.txt
//   fidelity --measure [--label TEXT] [OUT]    the measurements, one "key value" a line
//   fidelity --table TODAY NEW [OUT.md]        the table from two measurement files
//   fidelity --readme FILE                     the README's paragraph from one of them
//   --programs DIR   where the assembled programs and today.txt are
//                    (default: tools/fidelity beside this source file)
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chips/ym2149.h"
#include "cpu68/cpu68.h"
#include "engine/api68.h"
#include "engine/api68_services.h"
#include "files/SC68file.h"
#include "tools/measure.h"

namespace {

using measure::Block;
using measure::Peak;
using measure::db;
using measure::dbfs;

constexpr int RATE = 44100;
// A tone of period p is 2 MHz / (16 p) Hz.
constexpr double YM_TONE_CLOCK = 125000.0;
// One envelope move takes 8 / 2 MHz per unit of the envelope period: 32 moves
// make the sawtooth (2 MHz / (256 P)), 64 the triangle.
constexpr double YM_ENVELOPE_MOVE_S = 8.0 / 2000000.0;
// 2457600 Hz: the MFP 68901's timer clock.
constexpr double MFP_CLOCK = 2457600.0;
// What an SNDH file without a FLAG tag is played on: the YM-2149 with the STE's sound.
constexpr uint32_t ST_TRACK = SC68_HW_YM | SC68_HW_STE;
constexpr uint32_t YM_ONLY_TRACK = SC68_HW_YM;

using Results = std::map<std::string, double>;

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Running a program

// One track: a program of tools/fidelity, its D0, hardware flags and replay
// rate, and bytes appended to its code (the parameters of voice.s, the samples
// of digi.s).
struct Program {
  std::string name;
  uint32_t d0 = 0;
  uint32_t hardware = ST_TRACK;
  uint32_t rate = 50;
  std::vector<uint8_t> extra;
};

// The engine with a private user directory, playing one program at a time.
class Bench {
 public:
  ~Bench() {
    if (engine_) {
      api68_close(engine_);
      api68_shutdown(engine_);
    }
    if (!user_.empty()) std::system(("rm -rf '" + user_ + "'").c_str());
  }

  bool open(const std::string& programs) {
    dir_ = programs;
    for (const char* name : {"voice", "digi"}) {
      if (read_file(dir_ + "/" + name + ".bin").empty()) {
        std::fprintf(stderr, "fidelity: no %s/%s.bin (--programs names the folder)\n", dir_.c_str(), name);
        return false;
      }
    }
    char templ[] = "/tmp/fidelity_XXXXXX";
    if (!mkdtemp(templ)) return false;
    user_ = templ;
    Api68Init init{};
    init.sampling_rate = RATE;
    init.alloc = [](size_t n) { return std::malloc(n); };
    init.free = [](void* p) { std::free(p); };
    init.user_path = user_.c_str();
    engine_ = api68_init(&init);
    // A fresh user directory has no configuration file: not an error here.
    while (api68_last_error()) {
    }
    if (engine_ == nullptr || init.sampling_rate != RATE) {
      std::fprintf(stderr, "fidelity: the engine does not start at %d Hz\n", RATE);
      return false;
    }
    return true;
  }

  // Plays the program for the given seconds; the left channel in out. With
  // frame_starts, the output index of every frame's first word as well, from
  // requests of one word (a request that emulated a frame lacks API68_NO_FRAME).
  bool render(const Program& p, double seconds, std::vector<double>& out,
              std::vector<size_t>* frame_starts = nullptr) {
    std::vector<uint8_t> code = read_file(dir_ + "/" + p.name + ".bin");
    if (code.empty()) return fail(p, "no " + dir_ + "/" + p.name + ".bin");
    code.insert(code.end(), p.extra.begin(), p.extra.end());

    std::unique_ptr<SC68disk> disk(new SC68disk());
    disk->name = "fidelity";
    disk->track_count = 1;
    SC68track& t = disk->tracks[0];
    t.d0 = int32_t(p.d0);
    t.load_address = 0x8000;
    t.frequency = p.rate;
    t.frames = uint32_t(seconds * p.rate) + 2 * p.rate;  // never ends within the render
    t.hardware = p.hardware;
    t.name = p.name.c_str();
    t.data_size = int32_t(code.size());
    t.data = code.data();
    std::vector<uint8_t> file(code.size() + 4096);
    if (SC68file_save_mem(file.data(), int32_t(file.size()), disk.get()) != 0) return fail(p, "cannot write the disk");

    api68_close(engine_);
    if (api68_load_memory(engine_, file.data(), int(file.size())) != 0) return fail(p, "cannot load the disk");
    StereoWord word;
    if (api68_process(engine_, &word, 0) != API68_TRACK_CHANGED) return fail(p, "the track does not start");

    const size_t n = size_t(seconds * RATE);
    out.assign(n, 0.0);
    if (frame_starts) {
      frame_starts->clear();
      for (size_t i = 0; i < n; ++i) {
        const int status = api68_process(engine_, &word, 1);
        if (status < 0 || (status & API68_TRACK_CHANGED)) return fail(p, "the track stopped");
        if (!(status & API68_NO_FRAME)) frame_starts->push_back(i);
        out[i] = int16_t(word & 0xFFFF);
      }
    } else {
      std::vector<StereoWord> block(4096);
      for (size_t i = 0; i < n;) {
        const int count = int(std::min<size_t>(block.size(), n - i));
        const int status = api68_process(engine_, block.data(), count);
        if (status < 0 || (status & API68_TRACK_CHANGED)) return fail(p, "the track stopped");
        for (int k = 0; k < count; ++k) out[i + size_t(k)] = int16_t(block[size_t(k)] & 0xFFFF);
        i += size_t(count);
      }
    }
    bool clean = true;
    while (const char* m = api68_error(engine_)) {
      std::fprintf(stderr, "fidelity: %s: engine: %s\n", p.name.c_str(), m);
      clean = false;
    }
    while (const char* m = cpu68_error_pop(&engine_->cpu)) {
      std::fprintf(stderr, "fidelity: %s: 68000: %s\n", p.name.c_str(), m);
      clean = false;
    }
    failures_ += clean ? 0 : 1;
    return clean;
  }

  // Renders that failed or left messages.
  int failures() const { return failures_; }

 private:
  bool fail(const Program& p, const std::string& why) {
    std::fprintf(stderr, "fidelity: %s: %s\n", p.name.c_str(), why.c_str());
    while (const char* m = api68_last_error()) std::fprintf(stderr, "fidelity: engine: %s\n", m);
    ++failures_;
    return false;
  }

  int failures_ = 0;
  std::string dir_;
  std::string user_;
  Api68Engine* engine_ = nullptr;
};

// The stretch [from, from + length) seconds of a render as a block.
Block block_of(const std::vector<double>& x, double from, double length) {
  const size_t start = size_t(from * RATE);
  const size_t n = std::min(size_t(length * RATE), x.size() - std::min(x.size(), start));
  return Block(x.data() + start, n, RATE);
}

double tone_hz(int period) { return YM_TONE_CLOCK / period; }

// The YM-2149's 16 volume levels alone on one voice, from the engine's level
// model before its rescaling (0 to 65535 for three voices at 15).
std::vector<double> volume_levels() {
  std::vector<uint16_t> table(4096);
  ym_build_level_table(table.data());
  std::vector<double> level(16);
  for (size_t v = 0; v < 16; ++v) level[v] = table[v << 8];
  return level;
}

// Voice A as voice.s plays it: the parameters that follow its code.
struct Voice {
  int period = 284;   // tone period
  int mixer = 0x3E;   // tone on voice A only
  int volume = 15;    // 0x10: the envelope
  int flip = 0;       // XORed into the volume at every play call
  int shape = 0;      // envelope shape
  int envelope = 0;   // envelope period
  int restart = 0;    // play calls between two starts of the envelope

  Program program(uint32_t hardware = ST_TRACK, uint32_t rate = 50) const {
    Program p;
    p.name = "voice";
    p.hardware = hardware;
    p.rate = rate;
    p.extra = {uint8_t(period >> 8), uint8_t(period), uint8_t(mixer),    uint8_t(volume),  uint8_t(flip),
               uint8_t(shape),       uint8_t(envelope >> 8), uint8_t(envelope), uint8_t(restart >> 8),
               uint8_t(restart)};
    return p;
  }
};

// A steady tone of voice A at volume 15.
Voice tone(int period) {
  Voice v;
  v.period = period;
  return v;
}

// A tone's peak within 3% of its nominal frequency (today's pitch is off by less).
Peak tone_peak(const Block& b, double nominal) { return b.peak(nominal * 0.97, nominal * 1.03); }

// ---------------------------------------------------------------------------
// Tempo: frames per second of output and words per frame

// Sub-sample times of the steps of a square wave: the centroid of the sample
// differences around each one larger than half the largest.
std::vector<double> step_times(const std::vector<double>& x) {
  double top = 0;
  for (size_t i = 1; i < x.size(); ++i) top = std::max(top, std::fabs(x[i] - x[i - 1]));
  std::vector<double> times;
  for (size_t i = 8; i + 16 < x.size(); ++i) {
    const double d = x[i] - x[i - 1];
    if (std::fabs(d) <= top / 2) continue;
    double sum = 0, moment = 0;
    for (size_t k = i - 6; k < i + 10; ++k) {
      const double dk = x[k] - x[k - 1];
      if ((dk > 0) != (d > 0)) continue;
      sum += std::fabs(dk);
      moment += std::fabs(dk) * double(k);
    }
    times.push_back(moment / sum);
    i += 32;  // frames are 220 words and more apart
  }
  return times;
}

void measure_tempo(Bench& bench, uint32_t rate, Results& r) {
  // Tone and noise off, the volume switched between 0 and 15 at every call.
  Voice v;
  v.mixer = 0x3F;
  v.volume = 0;
  v.flip = 15;
  const Program p = v.program(ST_TRACK, rate);
  std::vector<double> x;
  std::vector<size_t> starts;
  if (!bench.render(p, 20.0, x, &starts) || starts.size() < 3) return;
  const std::string key = std::to_string(rate);
  // Both counts start half a second in, past whatever the output does as it starts.
  size_t first = 0;
  while (first + 3 < starts.size() && starts[first] < size_t(RATE / 2)) ++first;
  double lo = 1e9, hi = 0;
  for (size_t i = first + 1; i < starts.size(); ++i) {
    const double words = double(starts[i] - starts[i - 1]);
    lo = std::min(lo, words);
    hi = std::max(hi, words);
  }
  r["spf." + key + ".min"] = lo;
  r["spf." + key + ".max"] = hi;
  r["spf." + key + ".mean"] = double(starts.back() - starts[first]) / double(starts.size() - 1 - first);

  const std::vector<double> t = step_times(std::vector<double>(x.begin() + RATE / 2, x.end()));
  if (t.size() < 3) return;
  // Every frame makes one step; a missed or doubled one would show as an interval far off the mean.
  const double period = (t.back() - t.front()) / double(t.size() - 1);
  for (size_t i = 1; i < t.size(); ++i) {
    if (std::fabs(t[i] - t[i - 1] - period) > 0.1 * period) {
      std::fprintf(stderr, "fidelity: frames at %u Hz: irregular steps near word %.0f\n", rate, t[i]);
      return;
    }
  }
  r["fps." + key] = RATE / period;
}

// ---------------------------------------------------------------------------
// Steady tones: pitch, frame-rate sidebands, level

void measure_steady(Bench& bench, Results& r) {
  struct Case {
    int period;
    bool pitch;  // also its pitch and level, on both kinds of track
  };
  for (const Case c : {Case{284, true}, Case{100, false}, Case{28, false}, Case{12, false}}) {
    Program p = tone(c.period).program();
    std::vector<double> x;
    if (!bench.render(p, 11.0, x)) continue;
    const Block b = block_of(x, 1.0, 10.0);
    const Peak carrier = tone_peak(b, tone_hz(c.period));
    const Peak above = b.peak(carrier.hz + 40, carrier.hz + 60);
    const Peak below = b.peak(carrier.hz - 60, carrier.hz - 40);
    const std::string key = std::to_string(c.period);
    r["side." + key + ".dbc"] = db(std::max(above.amplitude, below.amplitude) / carrier.amplitude);
    if (!c.pitch) continue;
    r["pitch." + key] = carrier.hz;
    r["level.ste"] = dbfs(carrier.amplitude);
    p.hardware = YM_ONLY_TRACK;
    if (!bench.render(p, 4.0, x)) continue;
    r["level.ym"] = dbfs(tone_peak(block_of(x, 1.0, 3.0), tone_hz(c.period)).amplitude);
  }
}

// ---------------------------------------------------------------------------
// Ultrasonic tones and the frequency response

void measure_aliasing(Bench& bench, Results& r) {
  for (int period = 1; period <= 6; ++period) {
    const Program p = tone(period).program();
    std::vector<double> x;
    if (!bench.render(p, 4.0, x)) continue;
    const Block b = block_of(x, 1.0, 3.0);
    // The tone itself, when below half the output rate (period 6), is no alias.
    const double f = tone_hz(period);
    const Peak alias = b.peak(20.0, RATE / 2.0, f * 0.99, f * 1.01);
    const std::string key = std::to_string(period);
    r["alias." + key + ".dbfs"] = dbfs(std::max(alias.amplitude, 1e-3));
    r["alias." + key + ".hz"] = alias.hz;
  }
}

void measure_response(Bench& bench, Results& r) {
  double reference = 0;
  for (int period : {125, 3125, 21, 10}) {
    const Program p = tone(period).program();
    std::vector<double> x;
    if (!bench.render(p, 4.0, x)) return;
    const double a = tone_peak(block_of(x, 1.0, 3.0), tone_hz(period)).amplitude;
    if (period == 125) {
      reference = a;
    } else {
      r["response." + std::to_string(period)] = db(a / reference);
    }
  }
}

// ---------------------------------------------------------------------------
// Envelope: the triangle bass's harmonics, the one-shot's levels

// The YM-2149's 32 envelope levels on the scale of the measured volume levels:
// volume v at step 2v + 1, the geometric mean of the neighbours at the even
// steps. Volume 0 is silent, so step 1 has no measured level: it is taken 6 dB
// under step 3 (step 2 falls 3 dB under it); step 0 is silence.
std::vector<double> envelope_levels_32() {
  const std::vector<double> volume = volume_levels();
  std::vector<double> level(32);
  for (size_t v = 1; v < 16; ++v) {
    level[2 * v + 1] = volume[v];
    level[2 * v] = v > 1 ? std::sqrt(volume[v - 1] * volume[v]) : volume[1] / std::sqrt(2.0);
  }
  level[1] = volume[1] / 2;
  level[0] = 0;
  return level;
}

// Harmonic k of shape 10 (a triangle of 64 equal moves: 31 down to 0, then 0 up
// to 31) against its fundamental, in dB: the Fourier series of the staircase.
std::vector<double> ideal_triangle_harmonics(int count) {
  const std::vector<double> level = envelope_levels_32();
  std::vector<double> amplitude(size_t(count) + 1);
  for (int k = 1; k <= count; ++k) {
    std::complex<double> s = 0;
    for (int j = 0; j < 64; ++j) {
      const double v = level[size_t(j < 32 ? 31 - j : j - 32)];
      s += v * std::polar(1.0, -2.0 * measure::PI * k * j / 64.0);
    }
    // Each move holds its level for 1/64 of the period: a sinc over the harmonics.
    const double x = measure::PI * k / 64.0;
    amplitude[size_t(k)] = std::abs(s) * std::sin(x) / x;
  }
  std::vector<double> rel(size_t(count) + 1);
  for (int k = 1; k <= count; ++k) rel[size_t(k)] = db(amplitude[size_t(k)] / amplitude[1]);
  return rel;
}

// The triangle's harmonics that a 16-step envelope makes too strong.
constexpr int TRIANGLE_FIRST = 28, TRIANGLE_LAST = 36;

void measure_triangle(Bench& bench, Results& r) {
  constexpr int PERIOD = 100;  // 2 MHz / (512 x 100) = 39.06 Hz
  Voice v;
  v.mixer = 0x3F;  // the envelope alone
  v.volume = 0x10;
  v.shape = 10;
  v.envelope = PERIOD;
  const Program p = v.program();
  std::vector<double> x;
  if (!bench.render(p, 11.0, x)) return;
  const Block b = block_of(x, 1.0, 10.0);
  const double f0 = tone_peak(b, 1.0 / (64 * YM_ENVELOPE_MOVE_S * PERIOD)).hz;
  const double a1 = b.amplitude_at(f0);
  for (int k = TRIANGLE_FIRST; k <= TRIANGLE_LAST; ++k) {
    r["triangle.dbc." + std::to_string(k)] = db(b.amplitude_at(k * f0) / a1);
  }
}

// Plateaus of a tone's amplitude: the levels it holds and where each starts.
struct Plateau {
  double start;  // output word
  double level;
};

// Amplitude of the tone at f in windows of `width` words every `hop` words. A
// run of `run` windows, each within 1% of both neighbours, is a plateau; plateaus
// of the same level apart only by unsteady windows (a step of the output's DC
// inside a window upsets it, and a few such windows may agree) are one.
std::vector<Plateau> plateaus(const std::vector<double>& x, size_t from, size_t to, double f, size_t width,
                              size_t hop, size_t run) {
  const std::vector<double> w = measure::blackman_harris(width);
  double wsum = 0;
  for (double v : w) wsum += v;
  std::vector<double> a;
  for (size_t s = from; s + width <= to; s += hop) {
    a.push_back(std::abs(measure::dft_at(x.data() + s, width, w.data(), wsum, f, RATE)));
  }
  auto close = [](double u, double v) { return std::fabs(u - v) <= 0.01 * std::max(u, v) + 0.5; };
  std::vector<Plateau> out;
  size_t steady = 0;
  for (size_t i = 1; i + 1 < a.size(); ++i) {
    steady = close(a[i], a[i - 1]) && close(a[i], a[i + 1]) ? steady + 1 : 0;
    if (steady != run) continue;
    const size_t first = i + 1 - run;
    if (!out.empty() && std::fabs(out.back().level - a[first]) <= 0.02 * std::max(out.back().level, a[first]) + 0.5) {
      continue;
    }
    out.push_back({double(from + first * hop), a[first]});
  }
  return out;
}

void measure_one_shot(Bench& bench, Results& r) {
  constexpr int PERIOD = 4095;        // 16.4 ms a move: each level lasts 722 words
  constexpr int TONE = 28;            // 4464 Hz under the envelope
  constexpr int RESTART = 40;         // frames between two starts of the decay
  constexpr double SILENT = 3.0;      // amplitude of a silent voice's output, at most
  Voice v = tone(TONE);
  v.volume = 0x10;
  v.shape = 9;
  v.envelope = PERIOD;
  v.restart = RESTART;
  const Program p = v.program();
  std::vector<double> x;
  if (!bench.render(p, 4.2, x)) return;
  const double f = tone_peak(block_of(x, 0.0, 4.2), tone_hz(TONE)).hz;
  const double move = PERIOD * YM_ENVELOPE_MOVE_S * RATE;  // words of one move
  // Windows of a third of a move every 1/30 of one: a level held for one move
  // has some 20 steady windows, a DC step at a frame's edge upsets some 10.
  const std::vector<Plateau> pl = plateaus(x, 0, x.size(), f, size_t(move / 3), size_t(move / 30), 8);
  double top = 0;
  for (const Plateau& q : pl) top = std::max(top, q.level);
  // Each decay: from a plateau at the top down to the first silent one.
  std::map<std::pair<int, int>, int> seen;  // (levels, moves) -> decays
  for (size_t i = 0; i < pl.size(); ++i) {
    if (pl[i].level < 0.7 * top || (i > 0 && pl[i - 1].level >= pl[i].level)) continue;
    size_t j = i;
    while (j < pl.size() && pl[j].level > SILENT) ++j;
    if (j == pl.size()) break;
    const int moves = int(std::lround((pl[j].start - pl[i].start) / move));
    seen[{int(j - i + 1), moves}]++;
  }
  if (seen.empty()) return;
  // The most frequent result (all decays should agree).
  auto best = seen.begin();
  for (auto it = seen.begin(); it != seen.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  if (seen.size() > 1) std::fprintf(stderr, "fidelity: one-shot decays disagree (%zu kinds)\n", seen.size());
  r["oneshot.levels"] = best->first.first;
  r["oneshot.moves"] = best->first.second;
}

// ---------------------------------------------------------------------------
// DC and the digi-drum

void measure_dc(Bench& bench, Results& r) {
  Voice v;
  v.mixer = 0x3F;  // tone and noise off: voice A holds level 15
  const Program p = v.program();
  std::vector<double> x;
  if (!bench.render(p, 6.0, x)) return;
  r["dc.held"] = measure::mean(x.data() + 3 * RATE, size_t(3 * RATE));
}

// The digi-drum's timer: prescaler 4, data 77.
constexpr int DIGI_TIMER_DATA = 77;
constexpr int DIGI_RESTART = 25;  // frames between two hits
constexpr double DIGI_SECONDS = 0.25;

// The drum's 4-bit samples: a soft snare, white noise over an 800 Hz body,
// swinging 15% of the top level around 40% of it. Each value is the volume
// whose level is nearest the wanted one plus the error the last value left,
// as a careful converter makes them (the error then has no low frequencies);
// the drum ends on the level it rests on, volume 13.
std::vector<uint8_t> drum_samples() {
  const std::vector<double> level = volume_levels();
  const double top = level[15];
  const double rate = MFP_CLOCK / (4 * DIGI_TIMER_DATA);
  const int n = int(DIGI_SECONDS * rate);
  uint32_t seed = 0x2149;
  double error = 0;
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    const double t = i / rate;
    const double noise = double(seed) / 2147483648.0 - 1.0;
    const double s = 0.7 * noise * std::exp(-t / 0.05) + 0.3 * std::sin(2 * measure::PI * 800 * t) * std::exp(-t / 0.06);
    const double want = (0.4 + 0.15 * s) * top + error;
    size_t best = 0;
    for (size_t v = 1; v < 16; ++v) {
      if (std::fabs(level[v] - want) < std::fabs(level[best] - want)) best = v;
    }
    error = want - level[best];
    out.push_back(uint8_t(best));
  }
  out.push_back(13);
  return out;
}

// The drum as the ST's output carries it: each sample's level held for one
// timer period, a hit every DIGI_RESTART frames of 1/50 s from the start, the
// last level held between hits; each output word the mean over its 1/44100 s.
std::vector<double> clean_drum(const std::vector<uint8_t>& samples, double seconds) {
  const std::vector<double> level = volume_levels();
  const double timer = MFP_CLOCK / (4 * DIGI_TIMER_DATA);
  const double hit_every = DIGI_RESTART / 50.0;
  auto level_at = [&](double t) {
    const double since = std::fmod(t, hit_every);
    const size_t k = size_t(since * timer);
    return level[samples[std::min(k, samples.size() - 1)]];
  };
  const size_t n = size_t(seconds * RATE);
  std::vector<double> out(n);
  constexpr int SUB = 16;  // sub-samples per word
  for (size_t i = 0; i < n; ++i) {
    double s = 0;
    for (int k = 0; k < SUB; ++k) s += level_at((double(i) + (k + 0.5) / SUB) / RATE);
    out[i] = s / SUB;
  }
  return out;
}

double low_share(const Block& b) { return b.band_power(20, 300) / b.band_power(20, RATE / 2.0); }

void measure_digi(Bench& bench, Results& r) {
  const std::vector<uint8_t> samples = drum_samples();
  Program p;
  p.name = "digi";
  p.d0 = uint32_t(DIGI_TIMER_DATA) << 16 | DIGI_RESTART;
  p.extra = samples;
  p.extra.push_back(0x80);  // the end
  std::vector<double> x;
  if (!bench.render(p, 13.0, x)) return;
  r["digi.share"] = 100.0 * low_share(block_of(x, 1.0, 12.0));
  r["digi.dc"] = measure::mean(x.data() + RATE, size_t(12 * RATE));
  const std::vector<double> clean = clean_drum(samples, 13.0);
  r["digi.clean"] = 100.0 * low_share(block_of(clean, 1.0, 12.0));
}

// A timer tone: digi.s with the samples 15, 0 looping at 3200 interrupts a
// second makes a 1600 Hz square.
void measure_timer_tone(Bench& bench, Results& r) {
  constexpr int DATA = 192;
  Program p;
  p.name = "digi";
  p.d0 = uint32_t(DATA) << 16;
  p.extra = {15, 0, 0x80};
  std::vector<double> x;
  if (!bench.render(p, 11.0, x)) return;
  r["timer.hz"] = tone_peak(block_of(x, 1.0, 10.0), MFP_CLOCK / (4 * DATA) / 2).hz;
}

// ---------------------------------------------------------------------------
// Measurement files

std::string this_folder() {
  std::string here = __FILE__;
  const size_t slash = here.rfind('/');
  return slash == std::string::npos ? std::string(".") : here.substr(0, slash);
}

bool write_text(const std::string& path, const std::string& text) {
  if (path.empty()) {
    std::fputs(text.c_str(), stdout);
    return true;
  }
  std::ofstream out(path, std::ios::binary);
  out << text;
  return bool(out);
}

std::string measurements_text(const Results& r, const std::string& label) {
  std::ostringstream s;
  s << "# Sound fidelity measurements of the emulation engine (tools/fidelity --measure)\n";
  s << "label " << label << "\n";
  char line[160];
  for (const auto& kv : r) {
    std::snprintf(line, sizeof line, "%s %.9g\n", kv.first.c_str(), kv.second);
    s << line;
  }
  return s.str();
}

struct Measurements {
  std::string label;
  Results values;
};

bool read_measurements(const std::string& path, Measurements& m) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    if (key == "label") {
      m.label = value;
    } else {
      m.values[key] = std::strtod(value.c_str(), nullptr);
    }
  }
  return true;
}

// Every measurement; false when one of them could not be made.
bool measure_all(const std::string& programs, Results& r) {
  Bench bench;
  if (!bench.open(programs)) return false;
  measure_tempo(bench, 50, r);
  measure_tempo(bench, 200, r);
  measure_steady(bench, r);
  measure_timer_tone(bench, r);
  measure_aliasing(bench, r);
  measure_response(bench, r);
  measure_triangle(bench, r);
  measure_one_shot(bench, r);
  measure_dc(bench, r);
  measure_digi(bench, r);

  std::vector<std::string> wanted = {"fps.50", "fps.200", "spf.50.min", "spf.200.min", "pitch.284", "timer.hz",
                                     "oneshot.levels", "oneshot.moves", "dc.held", "digi.share", "digi.clean",
                                     "digi.dc", "level.ym", "level.ste"};
  for (int p : {284, 100, 28, 12}) wanted.push_back("side." + std::to_string(p) + ".dbc");
  for (int p = 1; p <= 6; ++p) wanted.push_back("alias." + std::to_string(p) + ".dbfs");
  for (int p : {3125, 21, 10}) wanted.push_back("response." + std::to_string(p));
  for (int k = TRIANGLE_FIRST; k <= TRIANGLE_LAST; ++k) wanted.push_back("triangle.dbc." + std::to_string(k));
  bool complete = bench.failures() == 0;
  for (const std::string& key : wanted) {
    if (r.count(key)) continue;
    std::fprintf(stderr, "fidelity: no measurement of %s\n", key.c_str());
    complete = false;
  }
  return complete;
}

// ---------------------------------------------------------------------------
// The table

// A number with a real minus sign.
std::string num(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  std::string s = b;
  if (s == "-0" || s.rfind("-0.", 0) == 0) {
    bool zero = true;
    for (char c : s.substr(1)) zero = zero && (c == '0' || c == '.');
    if (zero) s = s.substr(1);
  }
  if (!s.empty() && s[0] == '-') s = "\u2212" + s.substr(1);
  return s;
}

std::string signed_num(double v, int decimals) {
  const std::string s = num(v, decimals);
  return v > 0 && s.find_first_not_of("0.") != std::string::npos ? "+" + s : s;
}

using Format = std::function<std::string(const Results&)>;

// A row of the table, or a heading (no value).
struct Row {
  std::string quantity;
  std::string hardware;
  Format value;
};

Format value_of(const std::string& key, int decimals, const std::string& unit) {
  return [=](const Results& r) {
    return r.count(key) ? num(r.at(key), decimals) + unit : std::string("n/a");
  };
}

Format words_per_frame(const std::string& rate) {
  return [=](const Results& r) {
    const std::string k = "spf." + rate;
    if (!r.count(k + ".min")) return std::string("n/a");
    const double lo = r.at(k + ".min"), hi = r.at(k + ".max");
    if (lo == hi) return num(lo, 0);
    return num(lo, 0) + " to " + num(hi, 0) + " (mean " + num(r.at(k + ".mean"), 2) + ")";
  };
}

Format off_by(const std::string& key, double nominal, int decimals, const std::string& unit) {
  return [=](const Results& r) {
    if (!r.count(key)) return std::string("n/a");
    const double v = r.at(key);
    return num(v, decimals) + unit + " (" + signed_num(100.0 * (v / nominal - 1.0), 3) + " %)";
  };
}

Format alias_of(int period) {
  const std::string k = "alias." + std::to_string(period);
  return [=](const Results& r) {
    if (!r.count(k + ".dbfs")) return std::string("n/a");
    const double level = r.at(k + ".dbfs");
    if (level < -120) return std::string("none above \u2212120 dBFS");
    return num(level, 1) + " dBFS at " + num(r.at(k + ".hz") / 1000.0, 2) + " kHz";
  };
}

// The strongest of the triangle's harmonics 28 to 36 against its fundamental.
Format triangle_strongest() {
  return [](const Results& r) {
    double hi = -1e9;
    int at = 0;
    for (int k = TRIANGLE_FIRST; k <= TRIANGLE_LAST; ++k) {
      const std::string key = "triangle.dbc." + std::to_string(k);
      if (!r.count(key)) return std::string("n/a");
      if (r.at(key) > hi) {
        hi = r.at(key);
        at = k;
      }
    }
    return num(hi, 1) + " dBc (harmonic " + std::to_string(at) + ")";
  };
}

// Each of harmonics 28 to 36 against the ideal's, but those the ideal lacks.
Format triangle_excess() {
  return [](const Results& r) {
    const std::vector<double> ideal = ideal_triangle_harmonics(TRIANGLE_LAST);
    double lo = 1e9, hi = -1e9;
    for (int k = TRIANGLE_FIRST; k <= TRIANGLE_LAST; ++k) {
      const std::string key = "triangle.dbc." + std::to_string(k);
      if (!r.count(key)) return std::string("n/a");
      if (ideal[size_t(k)] < -150) continue;
      lo = std::min(lo, r.at(key) - ideal[size_t(k)]);
      hi = std::max(hi, r.at(key) - ideal[size_t(k)]);
    }
    return signed_num(lo, 1) + " to " + signed_num(hi, 1) + " dB";
  };
}

std::string ideal_triangle_strongest() {
  const std::vector<double> ideal = ideal_triangle_harmonics(TRIANGLE_LAST);
  Results r;
  for (int k = TRIANGLE_FIRST; k <= TRIANGLE_LAST; ++k) r["triangle.dbc." + std::to_string(k)] = ideal[size_t(k)];
  return triangle_strongest()(r);
}

Format level_difference() {
  return [](const Results& r) {
    if (!r.count("level.ym") || !r.count("level.ste")) return std::string("n/a");
    return signed_num(r.at("level.ym") - r.at("level.ste"), 2) + " dB (" + num(r.at("level.ym"), 1) + " against " +
           num(r.at("level.ste"), 1) + " dBFS)";
  };
}

std::string tone_name(int period) {
  const double f = tone_hz(period);
  return "Tone period " + std::to_string(period) + ", " +
         (f < 1000 ? num(f, 2) + " Hz" : num(f / 1000, 2) + " kHz");
}

// The rows; the hardware value of the digi-drum is its clean rendering's, from `today`.
std::vector<Row> rows(const Results& today) {
  const std::string none_dbc = "none (\u2264 \u221260 dBc)", none_dbfs = "none (\u2264 \u221250 dBFS)";
  const std::string flat = "0.0 dB (\u00b11.5)";
  std::vector<Row> out = {
      {"Tempo and pitch", "", nullptr},
      {"Frames per second of output, 50 Hz track", "50.000", value_of("fps.50", 3, "")},
      {"Words per 50 Hz frame", "882", words_per_frame("50")},
      {"Frames per second of output, 200 Hz track", "200.00", value_of("fps.200", 2, "")},
      {"Words per 200 Hz frame", "220 and 221 in turn", words_per_frame("200")},
      {"Pitch of tone period 284", num(tone_hz(284), 2) + " Hz", off_by("pitch.284", tone_hz(284), 2, " Hz")},
      {"Pitch of an MFP timer tone (timer A at 3200 Hz flipping the volume)", "1600.00 Hz",
       off_by("timer.hz", 1600.0, 2, " Hz")},
      {"Frame-rate sidebands: the stronger of \u00b150 Hz", "", nullptr},
  };
  for (int p : {284, 100, 28, 12}) {
    out.push_back({tone_name(p), none_dbc, value_of("side." + std::to_string(p) + ".dbc", 1, " dBc")});
  }
  out.push_back({"Aliasing: the strongest component from 20 Hz to 22.05 kHz, the tone itself aside", "", nullptr});
  for (int p = 1; p <= 6; ++p) out.push_back({tone_name(p), none_dbfs, alias_of(p)});
  out.push_back({"Frequency response: the fundamental against period 125's (1 kHz)", "", nullptr});
  out.push_back({tone_name(3125), "0.0 dB (\u22120.26 after a 10 Hz high-pass)", value_of("response.3125", 2, " dB")});
  out.push_back({tone_name(21), flat, value_of("response.21", 2, " dB")});
  out.push_back({tone_name(10), flat, value_of("response.10", 2, " dB")});
  out.push_back({"Envelope", "", nullptr});
  out.push_back({"Triangle bass (shape 10, period 100, 39.06 Hz): the strongest of harmonics 28 to 36",
                 ideal_triangle_strongest() + ", ideal 32-step triangle", triangle_strongest()});
  out.push_back({"Triangle bass: harmonics 28 to 36 against the ideal 32-step triangle's (32 aside: the ideal has "
                 "none)",
                 "0 dB", triangle_excess()});
  // 32 levels, 0 and 1 both silent: 31 heard from the top (31) to the first silent one (1),
  // 30 moves apart (31 to level 0).
  out.push_back({"One-shot decay (shape 9): levels from the top to silence", "31 (32 levels, 0 and 1 both silent)",
                 value_of("oneshot.levels", 0, "")});
  out.push_back({"One-shot decay (shape 9): envelope periods from the top to silence", "30 (31 to level 0)",
                 value_of("oneshot.moves", 0, "")});
  out.push_back({"DC and low frequencies", "", nullptr});
  out.push_back({"DC of a held level (voice A at volume 15, tone and noise off), in words",
                 "0 (the output is AC-coupled)", value_of("dc.held", 0, "")});
  const std::string clean =
      today.count("digi.clean") ? num(today.at("digi.clean"), 1) + " % (clean rendering)" : std::string("n/a");
  out.push_back({"Digi-drum (timer samples at 7979 Hz): share of its energy in 20 to 300 Hz", clean,
                 value_of("digi.share", 1, " %")});
  out.push_back({"DC of the digi-drum's output, in words", "0", value_of("digi.dc", 0, "")});
  out.push_back({"Loudness", "", nullptr});
  out.push_back({"Tone period 284 at volume 15, YM-only track against a YM and STE track", "0.0 dB",
                 level_difference()});
  return out;
}

std::string table_text(const Measurements& today, const Measurements& now) {
  std::ostringstream s;
  s << "# Sound fidelity of the emulation engine\n\n"
       "Written by `tools/fidelity` from its measurements of two builds (`tools/fidelity.sh OLD_BUILD "
       "NEW_BUILD` writes this file again). Small 68000 programs (`tools/fidelity/*.s`) drive the YM-2149 "
       "and the MFP as replays do; each runs as a one-track SC68 disk through the engine's public calls at "
       "44,100 Hz, and the left channel of the output is measured. Tracks are YM and STE tracks (what an "
       "SNDH file without a FLAG tag plays on) at 50 Hz unless a row says otherwise. \"Hardware\" is what "
       "an Atari ST gives.\n\n";
  s << "- Today: " << (today.label.empty() ? "unlabelled" : today.label) << "\n";
  s << "- New: " << (now.label.empty() ? "unlabelled" : now.label) << "\n\n";
  s << "| Quantity | Hardware | Today | New |\n|---|---|---|---|\n";
  for (const Row& row : rows(today.values)) {
    if (!row.value) {
      s << "| **" << row.quantity << "** | | | |\n";
      continue;
    }
    s << "| " << row.quantity << " | " << row.hardware << " | " << row.value(today.values) << " | "
      << row.value(now.values) << " |\n";
  }
  s << "\nHow the rows are measured:\n\n"
       "- Frames per second: `voice.s` switches voice A between volume 15 and 0 at every play call; the "
       "steps of that square wave in 20 s of output are counted against the output's words. Words per "
       "frame are counted by the engine's own frame boundaries, in requests of one word.\n"
       "- Pitch and sidebands: `voice.s` plays a square on voice A; a Blackman-Harris window over 10 s and "
       "a golden-section search of the DFT find the tone's frequency, and the strongest component 40 to "
       "60 Hz on either side of it gives the sideband.\n"
       "- The timer tone: `digi.s` plays the samples 15, 0 in a loop from MFP timer A (prescaler 4, data "
       "192), 2457600 / 768 = 3200 interrupts a second.\n"
       "- Aliasing and response: `voice.s` with each period, 3 s of output; the strongest component from "
       "20 Hz to 22.05 kHz, 1% around the tone's own frequency left out.\n"
       "- Triangle bass: `voice.s` with shape 10 and tone off; each harmonic against the fundamental, "
       "less the same ratio of an ideal triangle of 64 equal moves over the YM-2149's 32 envelope levels "
       "(the 16 volume levels at the odd steps, their geometric means between).\n"
       "- One-shot: `voice.s` restarts shape 9 with period 4095 over a 4464 Hz tone every 40 frames; "
       "the tone's amplitude, in windows of a third of an envelope period, shows the levels the decay "
       "holds, and the time from the top level to silence counts the envelope periods.\n"
       "- Digi-drum: `digi.s` plays a soft 0.25 s snare (noise over an 800 Hz body, 4-bit samples with "
       "their rounding error carried on) from timer A (data 77, 7979 Hz) every 25 frames; the share of the "
       "spectrum's energy from 20 to 300 Hz within 20 Hz to 22.05 kHz, over 12 s. The clean rendering holds "
       "each sample's level for its timer period, with nothing else.\n"
       "- Loudness: the level of tone period 284 on a YM-only track against the same on a YM and STE "
       "track.\n";
  return s.str();
}

// Text broken into lines of at most `width` columns (a UTF-8 sequence counts once).
std::string wrapped(const std::string& text, size_t width) {
  std::istringstream words(text);
  std::string word, line, out;
  auto columns = [](const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  while (words >> word) {
    if (!line.empty() && columns(line) + 1 + columns(word) > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + line + "\n";
}

// The README's paragraph, from one build's measurements.
std::string readme_text(const Measurements& m) {
  const Results& r = m.values;
  auto get = [&](const char* k, int d) { return r.count(k) ? num(r.at(k), d) : std::string("n/a"); };
  std::ostringstream s;
  s << "[docs/fidelity.md](docs/fidelity.md) is the emulation engine's data sheet, written by "
       "`tools/fidelity` (`tools/fidelity.sh OLD_BUILD NEW_BUILD`): tempo, pitch, frame-rate sidebands, "
       "aliasing, frequency response, envelope steps, DC and loudness, each measured from small 68000 "
       "programs against what an Atari ST gives. Measured at 44,100 Hz: a 50 Hz track plays "
       << get("fps.50", 3) << " frames a second (" << get("spf.50.mean", 0) << " words each), tone period 284 "
       << "plays at " << get("pitch.284", 2) << " Hz (440.14 on an ST), its \u00b150 Hz sidebands are at "
       << get("side.284.dbc", 1) << " dBc, and period 4 (31.25 kHz) leaves an alias at " << get("alias.4.dbfs", 1)
       << " dBFS.";
  return "## Sound fidelity\n\n" + wrapped(s.str(), 96);
}

int usage() {
  std::fprintf(stderr,
               "usage: fidelity [--programs DIR] [OUT.md]\n"
               "       fidelity --measure [--label TEXT] [--programs DIR] [OUT]\n"
               "       fidelity --table TODAY NEW [OUT.md]\n"
               "       fidelity --readme FILE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode, label, programs = this_folder() + "/fidelity";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--measure" || a == "--table" || a == "--readme") {
      mode = a;
    } else if (a == "--label" && i + 1 < argc) {
      label = argv[++i];
    } else if (a == "--programs" && i + 1 < argc) {
      programs = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      args.push_back(a);
    }
  }
  if (mode == "--table") {
    if (args.size() < 2 || args.size() > 3) return usage();
    Measurements today, now;
    if (!read_measurements(args[0], today) || !read_measurements(args[1], now)) {
      std::fprintf(stderr, "fidelity: cannot read %s or %s\n", args[0].c_str(), args[1].c_str());
      return 1;
    }
    return write_text(args.size() == 3 ? args[2] : "", table_text(today, now)) ? 0 : 1;
  }
  if (mode == "--readme") {
    Measurements m;
    if (args.size() != 1 || !read_measurements(args[0], m)) return usage();
    return write_text("", readme_text(m)) ? 0 : 1;
  }
  if (args.size() > 1) return usage();
  const std::string out = args.empty() ? "" : args[0];
  // What could be measured is written even when something failed.
  Results r;
  const bool complete = measure_all(programs, r);
  if (r.empty()) return 1;
  bool written;
  if (mode == "--measure") {
    written = write_text(out, measurements_text(r, label));
  } else {
    Measurements today, now{label.empty() ? "this build" : label, r};
    if (!read_measurements(programs + "/today.txt", today)) today = now;
    written = write_text(out, table_text(today, now));
  }
  return written && complete ? 0 : 1;
}
