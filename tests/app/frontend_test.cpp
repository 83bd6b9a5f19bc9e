// Playlist filter and scan, mixing volume, and the page drawing in a pixel buffer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "tests/app/scratch.h"

namespace {

TEST(Playlist, FilterAcceptsMusicNamesInAnyCase) {
  // The last extension decides and its dot is required: "a.ym.txt" and "ym" are refused, while a
  // bare ".ym" passes.
  struct Case {
    const char* name;
    int accepted;
  } cases[] = {{"Song.YM", 1}, {"x.Sndh", 1}, {"tune.SC68", 1}, {".ym", 1},   {"a.snd", 1},
               {"ym", 0},      {"a.y", 0},    {"music.snd2", 0}, {".snd", 1}, {"sc68", 0},
               {"a.sc6", 0},   {"readme", 0}, {"a.ym.txt", 0},  {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(is_music_name(c.name), c.accepted) << c.name;
}

class PlaylistDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch_dir("playlist");
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    // The playlist is global, so it is emptied here to keep one test's scan from reaching the
    // next.
    free_playlist();
    EXPECT_TRUE(remove_tree(dir));
  }
  void touch(const char* name) {
    // The files stay empty, so a scan that lists them has gone by their names alone.
    FILE* f = fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  std::string dir;
};

TEST_F(PlaylistDir, ScanSortsByByteValueAndKeepsThePathAsGiven) {
  // In byte order capitals come before '_' and '_' before small letters: B is 0x42, Z 0x5A, _
  // 0x5F, a 0x61.
  for (const char* n : {"b.ym", "a.sndh", "B.ym", "Zz.SC68", "notes.txt", "_x.snd"}) touch(n);
  ASSERT_EQ(list_ym_files((dir + "/").c_str()), 5);
  std::vector<std::string> got(playlist, playlist + playlist_count);
  std::vector<std::string> want;
  // The folder is passed with a trailing slash and the scan adds its own, hence the double one.
  for (const char* n : {"B.ym", "Zz.SC68", "_x.snd", "a.sndh", "b.ym"}) want.push_back(dir + "//" + n);
  EXPECT_EQ(got, want);
}

TEST_F(PlaylistDir, FailedScanKeepsThePlaylist) {
  touch("one.ym");
  ASSERT_EQ(list_ym_files(dir.c_str()), 1);
  EXPECT_EQ(list_ym_files((dir + "/missing").c_str()), -1);
  ASSERT_EQ(playlist_count, 1);
  EXPECT_EQ(std::string(playlist[0]), dir + "/one.ym");
}

TEST(Volume, AdjustmentForEmulatedFilesAndClamping) {
  TvoxPlayer p = {};
  // The global points at a local here, so it must be cleared before the test returns.
  player = &p;
  struct Case {
    // Types other than TVOX_YM lose the adjustment first and are clamped to 0-128 afterwards: 10 -
    // 20 gives 0, 64 - 20 gives 44, and 500 - 20 = 480 gives 128, where clamping first would give
    // 108.
    int volume, adjust, type, expected;
  } cases[] = {{10, 20, TVOX_YM, 10}, {10, 20, TVOX_SC68, 0},   {10, 20, TVOX_NONE, 0},
               {64, 20, TVOX_SC68, 44}, {500, 20, TVOX_YM, 128}, {500, 20, TVOX_SC68, 128}};
  for (const Case& c : cases) {
    volume = c.volume;
    ym_adjust = c.adjust;
    p.type = c.type;
    update_volume();
    EXPECT_EQ(effective_volume.load(), c.expected) << c.volume << " " << c.type;
  }
  player = nullptr;
  volume = 64;
  ym_adjust = 20;
}

// A 320x240 page with a guard band right of the screen, filled with a marker.
class Page : public ::testing::Test {
 protected:
  // In pixels: 320 for the screen and 80 for the guard band.
  static constexpr int STRIDE = 400;
  static constexpr uint16_t MARK = 0x1234;
  void SetUp() override {
    pixels.assign(STRIDE * SCREEN_HEIGHT, MARK);
    // The pitch is in bytes, two for each 16-bit pixel.
    screen_pixels = {pixels.data(), STRIDE * 2, SCREEN_WIDTH, SCREEN_HEIGHT};
    // With a blank font only the glyphs a test fills in leave ink, so single cells can be told
    // apart.
    memset(font, 0, sizeof font);
  }
  void TearDown() override { screen_pixels = {}; }
  uint16_t at(int x, int y) const { return pixels[y * STRIDE + x]; }
  // Columns of row y that differ from the marker.
  int changed_in_row(int y) const {
    // The count runs over the guard band too, so drawing past the screen's right edge shows up as
    // extra columns.
    int n = 0;
    for (int x = 0; x < STRIDE; x++) n += at(x, y) != MARK;
    return n;
  }
  // The font starts at the space (32) with 8 bytes per glyph, one per row: 'W' (87) begins at byte
  // 440.
  void solid_glyph(char ch) { memset(font + (ch - 32) * 8, 0xFF, 8); }
  std::vector<uint16_t> pixels;
};

TEST_F(Page, LongTitleIsClippedToWholeCharacters) {
  solid_glyph('W');
  std::string title(50, 'W');
  draw_text(72, 60, COLOUR_BLACK, COLOUR_NONE, title.c_str());
  // From x = 72 there are 248 pixels left, which is 31 cells of 8; the other 19 characters are
  // dropped.
  EXPECT_EQ(changed_in_row(60), 31 * 8);
  EXPECT_EQ(at(72, 60), COLOUR_BLACK);
  EXPECT_EQ(at(72 + 31 * 8 - 1, 67), COLOUR_BLACK);
  EXPECT_EQ(changed_in_row(59), 0);
  EXPECT_EQ(changed_in_row(68), 0);
}

TEST_F(Page, CharactersOutsideTheFontLeaveTheirCellAlone) {
  solid_glyph('A');
  // The literal is split because a hex escape would otherwise take the following A as one more
  // digit.
  draw_text(0, 0, COLOUR_WHITE, COLOUR_BLACK, "A\x01" "A\x80");
  EXPECT_EQ(at(0, 0), COLOUR_WHITE);
  // Not even the background is painted here, yet the position moves on, so the next A lands at x =
  // 16.
  EXPECT_EQ(at(8, 0), MARK);
  EXPECT_EQ(at(16, 0), COLOUR_WHITE);
  EXPECT_EQ(at(24, 0), MARK);
}

TEST_F(Page, PlaylistCursorLineIsTheHighlightBarAtRow170) {
  solid_glyph('t');
  char a[] = "dir/t1.ym", b[] = "dir/t2.ym", c[] = "dir/t3.ym";
  char* entries[] = {a, b, c};
  // These entries live on the stack, so the pointer is reset at the end and must not reach
  // free_playlist.
  playlist = entries;
  playlist_count = 3;
  cursor_index = 2;
  draw_playlist();
  // The bar: 38 cells from x = 8, black glyph on the highlight colour.
  EXPECT_EQ(at(8, 170), COLOUR_BLACK);
  // Only 't' has ink, so the second cell, holding a digit, shows the bare background.
  EXPECT_EQ(at(16, 170), COLOUR_HIGHLIGHT);
  // 38 cells from x = 8 end before 312, and the 8 rows from 170 end at 177.
  EXPECT_EQ(at(311, 177), COLOUR_HIGHLIGHT);
  EXPECT_EQ(at(312, 170), MARK);
  EXPECT_EQ(at(7, 170), MARK);
  // Two entries above in white, none below.
  EXPECT_EQ(at(8, 150), COLOUR_WHITE);
  EXPECT_EQ(at(8, 160), COLOUR_WHITE);
  EXPECT_EQ(at(16, 160), MARK);
  EXPECT_EQ(changed_in_row(180), 0);
  EXPECT_EQ(changed_in_row(140), 0);

  // With the cursor on the first entry the bar stays at row 170, and the list continues below it
  // at 180.
  cursor_index = 0;
  pixels.assign(pixels.size(), MARK);
  draw_playlist();
  EXPECT_EQ(at(16, 170), COLOUR_HIGHLIGHT);
  EXPECT_EQ(changed_in_row(160), 0);
  EXPECT_EQ(at(8, 180), COLOUR_WHITE);
  playlist = nullptr;
  playlist_count = 0;
}

TEST_F(Page, ElapsedTimeStopsAt99Minutes59) {
  // Each character's own code becomes the pattern of its top row, so a wrong digit changes the
  // pixels.
  for (char ch : std::string("0123456789:")) font[(ch - 32) * 8] = static_cast<uint8_t>(ch);
  struct Case {
    unsigned ms;
    const char* shown;
  } cases[] = {{(61 * 60 + 59) * 1000u, "61:59"}, {99 * 60000u, "99:59"}, {500 * 60000u, "99:59"}};
  for (const Case& c : cases) {
    set_position(c.ms);
    pixels.assign(pixels.size(), MARK);
    draw_elapsed_time();
    std::vector<uint16_t> shown = pixels;
    pixels.assign(pixels.size(), MARK);
    // The expected page is the text drawn alone on a fresh buffer, so any stray pixel fails the
    // comparison too.
    draw_text(72, 80, COLOUR_BLACK, COLOUR_NONE, c.shown);
    EXPECT_EQ(shown, pixels) << c.shown;
  }
  set_position(0);
}

TEST_F(Page, MutedVoicesShowOnTheTrackLineInTheStopColumn) {
  // A real font is needed: with blank glyphs the pages would match whatever text was drawn.
  ASSERT_EQ(font_load(CHIPTIDE_SOURCE_DIR "/data/zxspec-zx.raw"), 0);
  TvoxPlayer p = {};
  player = &p;
  track_info = TvoxInfo{};
  track_info.tracks = 12;
  char path[] = "dir/tune.sndh";
  auto page = [&](int muted) {
    p.muted = muted;
    pixels.assign(pixels.size(), MARK);
    draw_status_page(path, "misc", "author", 12, "title");
    return pixels;
  };
  const std::vector<uint16_t> plain = page(0);
  // Nothing muted: right of "12 / 12" the track line is left as it was.
  int touched = 0;
  for (int y = 50; y < 58; y++)
    for (int x = 130; x < SCREEN_WIDTH; x++) touched += plain[y * STRIDE + x] != MARK;
  EXPECT_EQ(touched, 0);
  struct Case {
    int muted;
    // Each voice keeps its own column, and an unmuted one before the last muted voice leaves a
    // space: B and D give "Mute: B D".
    const char* shown;
  } cases[] = {{TVOX_VOICE_A, "Mute:A"},
               {TVOX_VOICE_A | TVOX_VOICE_C, "Mute:A C"},
               {TVOX_VOICE_B | TVOX_VOICE_D, "Mute: B D"},
               {TVOX_VOICE_D, "Mute:   D"},
               {TVOX_VOICES, "Mute:ABCD"}};
  for (const Case& c : cases) {
    const std::vector<uint16_t> shown = page(c.muted);
    // Starting from the unmuted page proves that muting adds this text and alters nothing else.
    pixels = plain;
    draw_text(130, 50, COLOUR_BLACK, COLOUR_NONE, c.shown);
    EXPECT_EQ(shown, pixels) << c.shown;
  }
  player = nullptr;
  track_info = TvoxInfo{};
  memset(font, 0, sizeof font);
}

TEST(StateWord, FirstMatchWins) {
  struct Case {
    int paused, started, loop, playlist;
    const char* word;
  } cases[] = {{1, 0, 1, 1, "Paused "},         {0, 0, 1, 1, "Stopped "},
               {0, 1, 1, 1, "Playing (Loop) "}, {0, 1, 0, 1, "Playing (Playlist) "},
               {0, 1, 0, 0, "Playing "}};
  for (const Case& c : cases) {
    paused = c.paused;
    started = c.started;
    track_info.loop = c.loop;
    playlist_mode = c.playlist;
    EXPECT_STREQ(state_word(), c.word);
  }
  // These are globals, put back so that later tests don't inherit the last row.
  paused = started = track_info.loop = 0;
  playlist_mode = 1;
}

}  // namespace
