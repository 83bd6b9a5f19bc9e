// Text utilities: engine-memory copies, case-blind comparison, time formats.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/api68_services.h"
#include "files/text68.h"

namespace {

class Text : public ::testing::Test {
 protected:
  void SetUp() override {
    api68_set_alloc_handler(std::malloc);
    api68_set_free_handler(std::free);
  }
};

// Takes ownership of s: copies the text, then releases it through the engine's free handler. Null
// becomes "(null)", so that a null result and an empty string can be told apart.
std::string take(char* s) {
  std::string r = s ? s : "(null)";
  api68_free(s);
  return r;
}

TEST_F(Text, CopiesAndJoins) {
  EXPECT_EQ(take(text_dup68("sndh_ice")), "sndh_ice");
  EXPECT_EQ(take(text_dup68(nullptr)), "(null)");
  EXPECT_EQ(take(text_cat68("/home/u", "/.sc68")), "/home/u/.sc68");
  EXPECT_EQ(take(text_cat68(nullptr, "b")), "b");
  EXPECT_EQ(take(text_cat68("a", nullptr)), "a");
  EXPECT_EQ(take(text_cat68(nullptr, nullptr)), "(null)");
  // Two empty strings join into an empty string, whereas two nulls give null.
  EXPECT_EQ(take(text_cat68("", "")), "");
}

TEST_F(Text, CaseBlindComparison) {
  const char* same = "x";
  struct Case {
    const char *a, *b;
    int sign;
  };
  // Null sorts before text and equals null. The '[' row fixes the direction of folding: 'z'
  // becomes 'Z', which lies below '['; folding to lower case would turn the sign round.
  const Case cases[] = {
      {"Version", "VERSION", 0}, {same, same, 0},     {nullptr, nullptr, 0},
      {nullptr, "a", -1},        {"a", nullptr, 1},   {"abc", "abd", -1},
      {"abc", "ab", 1},          {"ab", "abc", -1},   {"[", "z", 1},  // '[' above 'Z'
  };
  for (const Case& c : cases) {
    int r = text_casecmp68(c.a, c.b);
    // Reduces the result to -1, 0 or 1, since the table states only the sign.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  }
  EXPECT_EQ(text_casecmp68(nullptr, "a"), -1);
  EXPECT_EQ(text_casecmp68("b", "A"), 1);
}

TEST_F(Text, TrackTime) {
  struct Case {
    int track, seconds;
    const char* text;
  };
  // Track and time are limited separately: a negative one becomes dashes, a track stops at 99 and
  // a time at 5999 seconds, which is 99:59.
  const Case cases[] = {
      {3, 75, "03 01:15"},    {0, -1, "-- --:--"},    {120, 7200, "99 99:59"},
      {99, 5999, "99 99:59"}, {100, 6000, "99 99:59"}, {12, 0, "12 00:00"},
      {-4, 59, "-- 00:59"},
  };
  char buf[TRACK_TIME_TEXT_SIZE];
  for (const Case& c : cases) EXPECT_STREQ(track_time_text(buf, c.track, c.seconds), c.text);
  // Without a buffer from the caller the function must still return readable text.
  EXPECT_STREQ(track_time_text(nullptr, 1, 61), "01 01:01");
}

TEST_F(Text, Duration) {
  struct Case {
    int seconds;
    const char* text;
  };
  // Days and hours appear only when needed, but hours stay once there are days, even at 0. The
  // largest int is 24855 * 86400 + 11647 seconds, and 11647 is 3 h, 14 min, 7 s.
  const Case cases[] = {
      {0, "none"},
      {-5, "none"},
      {187, "03' 07\""},
      {7210, " 2h, 00' 10\""},
      {86400 + 3600 + 61, "1 day,  1h, 01' 01\""},
      {2 * 86400, "2 days,  0h, 00' 00\""},
      {0x7FFFFFFF, "24855 days,  3h, 14' 07\""},
  };
  char buf[DURATION_TEXT_SIZE];
  for (const Case& c : cases) EXPECT_STREQ(duration_text(buf, c.seconds), c.text);
  EXPECT_STREQ(duration_text(nullptr, 59), "00' 59\"");
}

}  // namespace
