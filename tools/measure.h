// Measuring sound in double precision: a tone's frequency and level by a
// windowed DFT peak search, spectra and band energy, mean and RMS. Shared by
// tools/fidelity.cpp and the tests; none of it is on the audio path.
//
//   Block   samples with a Blackman-Harris window: dft_at(f) anywhere, the
//           FFT spectrum, peak(lo, hi) = coarse FFT maximum refined to ~1e-6 bin
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace measure {

constexpr double PI = 3.14159265358979323846;
// Level of a sine of amplitude 32768: 0 dBFS.
constexpr double FULL_SCALE = 32768.0;

inline double db(double ratio) { return 20.0 * std::log10(ratio); }
inline double dbfs(double amplitude) { return db(amplitude / FULL_SCALE); }

inline double mean(const double* x, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += x[i];
  return n ? s / double(n) : 0.0;
}

// Root mean square around 0 (not around the mean).
inline double rms(const double* x, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += x[i] * x[i];
  return n ? std::sqrt(s / double(n)) : 0.0;
}

// 4-term Blackman-Harris window: sidelobes under -92 dB, main lobe +-4 bins, so
// a component more than 4 bins from another is measured without its leakage.
inline std::vector<double> blackman_harris(size_t n) {
  std::vector<double> w(n);
  const double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
  for (size_t i = 0; i < n; ++i) {
    const double t = 2.0 * PI * double(i) / double(n);
    w[i] = a0 - a1 * std::cos(t) + a2 * std::cos(2 * t) - a3 * std::cos(3 * t);
  }
  return w;
}

// Hann window: the sum of its weights is n / 2.
inline std::vector<double> hann(size_t n) {
  std::vector<double> w(n);
  for (size_t i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(2.0 * PI * double(i) / double(n));
  return w;
}

// Windowed DFT of x[0..n) at f Hz, scaled so that a sine of amplitude A at f
// answers a value of modulus A. The rotating phasor is set again from the exact
// angle every 4096 samples, so its rounding cannot build up over millions.
inline std::complex<double> dft_at(const double* x, size_t n, const double* w, double wsum, double f,
                                   double rate) {
  const double dphi = -2.0 * PI * f / rate;
  const std::complex<double> step = std::polar(1.0, dphi);
  std::complex<double> acc = 0;
  for (size_t start = 0; start < n; start += 4096) {
    const size_t end = std::min(n, start + 4096);
    std::complex<double> ph = std::polar(1.0, std::fmod(dphi * double(start), 2.0 * PI));
    std::complex<double> part = 0;
    for (size_t i = start; i < end; ++i) {
      part += (w[i] * x[i]) * ph;
      ph *= step;
    }
    acc += part;
  }
  return acc * (2.0 / wsum);
}

// In-place radix-2 FFT (forward, unscaled); the size must be a power of two.
inline void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> wl = std::polar(1.0, -2.0 * PI / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

struct Peak {
  double hz;
  double amplitude;  // of the sine, in sample units
};

// A stretch of samples under a Blackman-Harris window.
class Block {
 public:
  Block(const double* x, size_t n, double rate) : x_(x), n_(n), rate_(rate), w_(blackman_harris(n)) {
    for (double v : w_) wsum_ += v;
  }

  double rate() const { return rate_; }
  size_t size() const { return n_; }

  std::complex<double> dft_at(double f) const { return measure::dft_at(x_, n_, w_.data(), wsum_, f, rate_); }
  double amplitude_at(double f) const { return std::abs(dft_at(f)); }

  // Amplitudes of the window's FFT, zero-padded to a power of two at least
  // twice the block: bin k is k * bin_hz().
  const std::vector<double>& spectrum() const {
    if (spectrum_.empty()) {
      size_t size = 1;
      while (size < 2 * n_) size <<= 1;
      std::vector<std::complex<double>> a(size);
      for (size_t i = 0; i < n_; ++i) a[i] = w_[i] * x_[i];
      fft(a);
      spectrum_.resize(size / 2 + 1);
      for (size_t k = 0; k < spectrum_.size(); ++k) spectrum_[k] = 2.0 * std::abs(a[k]) / wsum_;
    }
    return spectrum_;
  }
  double bin_hz() const {
    size_t size = 1;
    while (size < 2 * n_) size <<= 1;
    return rate_ / double(size);
  }

  // Power of the spectrum's bins from lo to hi Hz: proportional to the energy
  // of that band, so two bands of one block compare as energies.
  double band_power(double lo, double hi) const {
    const std::vector<double>& s = spectrum();
    const double bin = bin_hz();
    double sum = 0;
    for (size_t k = size_t(std::max(0.0, std::ceil(lo / bin))); k < s.size() && double(k) * bin <= hi; ++k) {
      sum += s[k] * s[k];
    }
    return sum;
  }

  // The strongest component between lo and hi Hz, skipping [skip_lo, skip_hi]:
  // the largest FFT bin, then a golden-section search of the DFT around it.
  Peak peak(double lo, double hi, double skip_lo = 0, double skip_hi = -1) const {
    const std::vector<double>& s = spectrum();
    const double bin = bin_hz();
    size_t best = 0;
    double top = -1;
    for (size_t k = size_t(std::max(1.0, std::ceil(lo / bin))); k < s.size() && double(k) * bin <= hi; ++k) {
      const double f = double(k) * bin;
      if (f >= skip_lo && f <= skip_hi) continue;
      if (s[k] > top) {
        top = s[k];
        best = k;
      }
    }
    if (top < 0) return {0, 0};
    return refine(double(best) * bin, bin);
  }

  // The maximum of the DFT within +-half_width of f.
  Peak refine(double f, double half_width) const {
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = f - half_width, b = f + half_width;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = amplitude_at(c), fd = amplitude_at(d);
    while (b - a > half_width * 1e-7) {
      if (fc > fd) {
        b = d;
        d = c;
        fd = fc;
        c = b - g * (b - a);
        fc = amplitude_at(c);
      } else {
        a = c;
        c = d;
        fc = fd;
        d = a + g * (b - a);
        fd = amplitude_at(d);
      }
    }
    const double hz = (a + b) / 2;
    return {hz, amplitude_at(hz)};
  }

 private:
  const double* x_;
  size_t n_;
  double rate_;
  std::vector<double> w_;
  double wsum_ = 0;
  mutable std::vector<double> spectrum_;
};

}  // namespace measure
