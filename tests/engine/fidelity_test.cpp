// The sound fidelity tool's parts: the measuring helpers of tools/measure.h on
// signals of known content, and the 68000 programs of tools/fidelity (their
// binaries match the sources, and each makes the sound it is written for).
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <initializer_list>
#include <random>

#include "tests/engine/engine_test_util.h"
#include "tools/measure.h"

using namespace engine_test;
using measure::Block;
using measure::Peak;
using measure::db;

namespace {

constexpr double RATE = 44100;

// A sum of sines {Hz, amplitude, phase} over n samples at 44100 Hz.
std::vector<double> sines(size_t n, std::initializer_list<std::array<double, 3>> parts) {
  std::vector<double> x(n, 0.0);
  for (const auto& p : parts) {
    for (size_t i = 0; i < n; ++i) x[i] += p[1] * std::sin(2 * measure::PI * p[0] * double(i) / RATE + p[2]);
  }
  return x;
}

TEST(FidelityMeasure, PeakFindsATonesFrequencyAndLevelBesideItsSideband) {
  struct Case {
    double hz;
    double sideband_dbc;  // a tone 49.887 Hz above
    double seconds;
  };
  for (const Case c : {Case{440.1408, -20, 10}, Case{440.1408, -60, 10}, Case{10416.667, -80, 10},
                       Case{1249.1674, -45, 1}}) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz, sideband " << c.sideband_dbc << " dBc, " << c.seconds << " s");
    const double side = 10000 * std::pow(10.0, c.sideband_dbc / 20);
    const std::vector<double> x =
        sines(size_t(c.seconds * RATE), {{c.hz, 10000, 0.3}, {c.hz + 49.887, side, 1.1}});
    const Block b(x.data(), x.size(), RATE);
    const Peak tone = b.peak(c.hz * 0.97, c.hz * 1.03);
    EXPECT_NEAR(tone.hz, c.hz, 1e-4);
    EXPECT_NEAR(db(tone.amplitude / 10000), 0.0, 0.01);
    const Peak sideband = b.peak(tone.hz + 40, tone.hz + 60);
    EXPECT_NEAR(sideband.hz - tone.hz, 49.887, 0.01);
    EXPECT_NEAR(db(sideband.amplitude / tone.amplitude), c.sideband_dbc, 0.1);
  }
}

TEST(FidelityMeasure, PeakSkipsTheGivenBandAndFindsTheNextStrongest) {
  // A loud tone at 20.8 kHz and a quieter one at 2.4 kHz: with the first left out,
  // the second is the strongest.
  const std::vector<double> x = sines(size_t(RATE), {{20833.3, 8000, 0}, {2411.2, 3000, 0}});
  const Block b(x.data(), x.size(), RATE);
  EXPECT_NEAR(b.peak(20, RATE / 2).hz, 20833.3, 0.01);
  const Peak rest = b.peak(20, RATE / 2, 20833.3 * 0.99, 20833.3 * 1.01);
  EXPECT_NEAR(rest.hz, 2411.2, 0.01);
  EXPECT_NEAR(rest.amplitude, 3000, 3);
}

TEST(FidelityMeasure, BandPowerSharesFollowTheTonesEnergies) {
  // Energies 1 : 4 : 1 at 100 Hz, 5 kHz and 15 kHz.
  const std::vector<double> x = sines(size_t(4 * RATE), {{100, 1000, 0}, {5000, 2000, 1}, {15000, 1000, 2}});
  const Block b(x.data(), x.size(), RATE);
  const double all = b.band_power(20, RATE / 2);
  EXPECT_NEAR(b.band_power(20, 300) / all, 1.0 / 6, 1e-3);
  EXPECT_NEAR(b.band_power(300, 10000) / all, 4.0 / 6, 1e-3);
  EXPECT_NEAR(b.band_power(10000, RATE / 2) / all, 1.0 / 6, 1e-3);
}

TEST(FidelityMeasure, FftEqualsTheDirectTransform) {
  std::mt19937 rng(2149);
  std::uniform_real_distribution<double> u(-1, 1);
  for (size_t n : {size_t(2), size_t(8), size_t(256)}) {
    std::vector<std::complex<double>> a(n);
    for (auto& v : a) v = {u(rng), u(rng)};
    std::vector<std::complex<double>> f = a;
    measure::fft(f);
    for (size_t k = 0; k < n; ++k) {
      std::complex<double> direct = 0;
      for (size_t i = 0; i < n; ++i) direct += a[i] * std::polar(1.0, -2 * measure::PI * double(i * k) / double(n));
      EXPECT_NEAR(std::abs(f[k] - direct), 0.0, 1e-9) << "size " << n << ", bin " << k;
    }
  }
}

bool have_assembler() { return std::system("m68k-linux-gnu-as --version >/dev/null 2>&1") == 0; }

std::string program_path(const std::string& name) { return std::string(CHIPTIDE_SOURCE_DIR) + "/tools/fidelity/" + name; }

const char* const PROGRAMS[] = {"voice", "digi"};

TEST(FidelityPrograms, BinariesMatchTheirSources) {
  if (!have_assembler()) GTEST_SKIP() << "m68k-linux-gnu-as not installed";
  TempDir tmp;
  for (const char* name : PROGRAMS) {
    const std::string out = tmp.path + "/out.bin";
    const std::string cmd = "sh '" + std::string(CHIPTIDE_SOURCE_DIR) + "/replay/assemble.sh' '" +
                            program_path(std::string(name) + ".s") + "' '" + out + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(read_file(out), read_file(program_path(std::string(name) + ".bin")))
        << name << ".bin is stale: rebuild it from " << name << ".s";
  }
}

class FidelityProgramTest : public EngineTest {
 protected:
  // The left channel of two seconds of the program as a one-track disk, with
  // the bytes that follow its code.
  std::vector<double> play(const char* name, uint32_t d0, const std::vector<uint8_t>& extra) {
    std::vector<uint8_t> code = read_file(program_path(std::string(name) + ".bin"));
    code.insert(code.end(), extra.begin(), extra.end());
    Sc68Builder b;
    b.track().value("D0", d0).value("TY", SC68_HW_YM | SC68_HW_STE).value("TI", 60).data(code);
    EXPECT_EQ(load(b), 0);
    std::vector<StereoWord> out(size_t(2 * RATE));
    EXPECT_EQ(api68_process(engine, out.data(), 0), API68_TRACK_CHANGED);
    EXPECT_EQ(api68_process(engine, out.data(), int(out.size())) & ~API68_NO_FRAME, 0);
    EXPECT_EQ(cpu68_error_pop(&engine->cpu), nullptr);
    std::vector<double> left;
    for (StereoWord w : out) left.push_back(left_of(w));
    return left;
  }
};

TEST_F(FidelityProgramTest, EachProgramMakesTheSoundItIsWrittenFor) {
  struct Case {
    const char* what;
    const char* program;
    uint32_t d0;
    std::vector<uint8_t> extra;  // voice.s: period, mixer, volume, flip, shape, envelope period, restart
    double hz;                   // fundamental on an ST
  };
  const Case cases[] = {
      {"steady tone, period 284", "voice", 0, {1, 28, 0x3E, 15, 0, 0, 0, 0, 0, 0}, 125000.0 / 284},
      {"volume 15 and 0 in turn, a frame each", "voice", 0, {0, 0, 0x3F, 0, 15, 0, 0, 0, 0, 0}, 25.0},
      {"triangle envelope, period 100", "voice", 0, {0, 0, 0x3F, 0x10, 0, 10, 0, 100, 0, 0}, 2000000.0 / (512 * 100)},
      {"one-shot every 10 frames over period 28", "voice", 0, {0, 28, 0x3E, 0x10, 0, 9, 0x0F, 0xFF, 0, 10},
       125000.0 / 28},
      {"timer samples 15, 0 in a loop, 3200 a second", "digi", 192 << 16, {15, 0, 0x80}, 2457600.0 / (4 * 192) / 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    api68_close(engine);
    const std::vector<double> x = play(c.program, c.d0, c.extra);
    const Block b(x.data() + size_t(RATE / 2), size_t(RATE), RATE);
    const Peak p = b.peak(c.hz * 0.97, c.hz * 1.03);
    // The engine's own clock may be off by tenths of a percent; the programs are not.
    EXPECT_NEAR(p.hz / c.hz, 1.0, 0.005);
    EXPECT_GT(p.amplitude, 2000);
  }
}

}  // namespace
