// Text utilities: engine-memory copies, case-blind comparison, time formats.

#include "files/text68.h"

#include <cstdio>
#include <cstring>

#include "engine/api68_services.h"

namespace {

// The unsigned parameter keeps bytes above 127 positive, and they pass through unchanged, as only
// a to z are mapped.
int upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

// Two decimal digits of v (0..99) at out.
void two_digits(char* out, unsigned v) {
  out[0] = char('0' + v / 10);
  out[1] = char('0' + v % 10);
}

}  // namespace

char* text_dup68(const char* text) { return text ? text_cat68(text, nullptr) : nullptr; }

char* text_cat68(const char* a, const char* b) {
  if (!a && !b) return nullptr;
  size_t la = a ? std::strlen(a) : 0;
  size_t lb = b ? std::strlen(b) : 0;
  // The extra byte is for the NUL, so two empty strings still get a block of one byte.
  char* s = static_cast<char*>(api68_alloc(la + lb + 1));
  if (!s) return nullptr;
  if (la) std::memcpy(s, a, la);
  if (lb) std::memcpy(s + la, b, lb);
  s[la + lb] = 0;
  return s;
}

int text_casecmp68(const char* a, const char* b) {
  // Must come before the null tests: two null pointers are equal here, where the next line would
  // answer -1.
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    int d = upper(*x) - upper(*y);
    // Testing x alone is enough: with d at 0, a zero in x means y ends here too.
    if (d != 0 || *x == 0) return d;
  }
}

char* track_time_text(char* buffer, int track, int seconds) {
  // Each thread has its own buffer, and its next call without a buffer overwrites the text.
  static thread_local char shared[TRACK_TIME_TEXT_SIZE];
  char* out = buffer ? buffer : shared;
  if (track <= 0) {
    out[0] = out[1] = '-';
  } else {
    two_digits(out, track >= 100 ? 99u : unsigned(track));
  }
  out[2] = ' ';
  if (seconds < 0) {
    // Copies no NUL; the common store at out[8] ends both forms.
    std::memcpy(out + 3, "--:--", 5);
  } else {
    // 5999 s = 99:59, the most that two minute digits hold.
    unsigned m = seconds > 5999 ? 99u : unsigned(seconds) / 60;
    // Capped together with the minutes, so 6000 s shows 99:59, not 99:00.
    unsigned s = seconds > 5999 ? 59u : unsigned(seconds) % 60;
    two_digits(out + 3, m);
    out[5] = ':';
    two_digits(out + 6, s);
  }
  out[8] = 0;
  return out;
}

char* duration_text(char* buffer, int seconds) {
  static thread_local char shared[DURATION_TEXT_SIZE];
  char* out = buffer ? buffer : shared;
  if (seconds <= 0) {
    std::snprintf(out, DURATION_TEXT_SIZE, "none");
    return out;
  }
  // 90061 s splits into 1 day, 1 h, 1 min and 1 s; the largest nonzero unit then picks the format.
  int d = seconds / 86400;
  int h = seconds / 3600 % 24;
  int m = seconds / 60 % 60;
  int s = seconds % 60;
  if (d != 0)
    std::snprintf(out, DURATION_TEXT_SIZE, "%d day%s, %2dh, %02d' %02d\"", d, d >= 2 ? "s" : "", h, m, s);
  else if (h != 0)
    std::snprintf(out, DURATION_TEXT_SIZE, "%2dh, %02d' %02d\"", h, m, s);
  else
    std::snprintf(out, DURATION_TEXT_SIZE, "%02d' %02d\"", m, s);
  return out;
}
