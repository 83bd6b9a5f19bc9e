// The status page, the playlist window and the help page, drawn with the 8x8
// font straight into the 16-bit screen pixels.
#include "app/frontend.h"

#include <cstdio>
#include <cstring>

ScreenPixels screen_pixels;
uint8_t font[FONT_BYTES];

namespace {

// One text line holds at most this many characters (320 / 8).
constexpr int LINE_CHARS = 40;
// The playlist shows five entries above and five below the cursor, whose line is at y = 170.
constexpr int PLAYLIST_SPAN = 5;
constexpr int PLAYLIST_TOP = 120;
constexpr int ENTRY_CHARS = 38;  // 304 pixels
// The muted voices: on the track line, in the stop time's column.
constexpr int MUTE_X = 130;
constexpr int MUTE_Y = 50;

const char* or_blank(const char* text) { return text ? text : " "; }

struct TextAt {
  int x, y;
  const char* text;
};

}  // namespace

int font_load(const char* path) {
  memset(font, 0, sizeof font);
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  size_t got = fread(font, 1, sizeof font, f);
  fclose(f);
  return got == sizeof font ? 0 : -1;
}

void put_pixel(int x, int y, int colour) {
  if (colour == COLOUR_NONE || !screen_pixels.pixels) return;
  if (x < 0 || y < 0 || x >= screen_pixels.width || y >= screen_pixels.height) return;
  screen_pixels.pixels[y * (screen_pixels.pitch / 2) + x] = static_cast<uint16_t>(colour);
}

void draw_text(int x, int y, int fg, int bg, const char* text) {
  char line[LINE_CHARS];
  int len = static_cast<int>(strlen(text));
  memcpy(line, text, len < LINE_CHARS ? len : LINE_CHARS);
  if (x + 8 * len > SCREEN_WIDTH) len = (SCREEN_WIDTH - x) / 8;
  if (len > LINE_CHARS) len = LINE_CHARS;
  for (int i = 0; i < len; i++) {
    int ch = static_cast<unsigned char>(line[i]);
    if (ch < 32 || ch > 127) continue;
    const uint8_t* glyph = font + (ch - 32) * 8;
    for (int r = 0; r < 8; r++)
      for (int k = 0; k < 8; k++)
        put_pixel(x + 8 * i + k, y + r, (glyph[r] >> (7 - k)) & 1 ? fg : bg);
  }
}

const char* state_word() {
  if (paused) return "Paused ";
  if (!started) return "Stopped ";
  if (track_info.loop) return "Playing (Loop) ";
  if (playlist_mode) return "Playing (Playlist) ";
  return "Playing ";
}

void draw_playlist() {
  draw_text(8, 104, COLOUR_BLACK, COLOUR_NONE, "Playlist - Select for help");
  int first = cursor_index < PLAYLIST_SPAN ? 0 : cursor_index - PLAYLIST_SPAN;
  int y = PLAYLIST_TOP;
  if (cursor_index < PLAYLIST_SPAN) y += 10 * (PLAYLIST_SPAN - cursor_index);
  for (int i = first; i <= cursor_index + PLAYLIST_SPAN && i < playlist_count; i++, y += 10) {
    // A relative path too long for the line loses its beginning to "...": its
    // end says most about the file. A folder's own file names keep their start.
    char entry[ENTRY_CHARS + 1];
    const char* label = playlist_label(i);
    size_t length = strlen(label);
    if (length > ENTRY_CHARS && playlist_is_tree())
      snprintf(entry, sizeof entry, "...%s", label + length - (ENTRY_CHARS - 3));
    else
      snprintf(entry, sizeof entry, "%-38.38s", label);
    if (i == cursor_index)
      draw_text(8, y, COLOUR_BLACK, COLOUR_HIGHLIGHT, entry);
    else
      draw_text(8, y, COLOUR_WHITE, COLOUR_NONE, entry);
  }
}

void draw_help_page() {
  static const TextAt lines[] = {
      {8, 104, "Help - Select for playlist"},
      {8, 120, "Select     - Toggle playlist/help"},
      {8, 130, "Up/Down    - Previous/next file"},
      {8, 140, "Left/Right - Previous/next track"},
      {8, 150, "L          - Loop track"},
      {8, 160, "R          - Togle playlist enable"},
      {8, 170, "A          - Pause"},
      {8, 180, "B          - Start"},
      {8, 190, "Start      - Quit"},
      {8, 200, ""},
      {8, 210, "Page layout: the Chiptide project"},
      {8, 220, "YM support: Chiptide's YM engine"},
      {8, 230, "SC68/SNDH: Chiptide 68000 emulator"},
  };
  for (const TextAt& l : lines) draw_text(l.x, l.y, COLOUR_BLACK, COLOUR_NONE, l.text);
}

// The muted voices right of the track numbers, under the stop time: "Mute:" and
// each muted voice's letter in its own cell (A, B, C, D), nothing while all are heard.
static void draw_muted_voices() {
  const int muted = player ? tvox_set_mute(player, -1) : 0;
  if (muted <= 0) return;
  char text[] = "Mute:    ";
  for (int v = 0; v < 4; v++)
    if (muted & (1 << v)) text[5 + v] = static_cast<char>('A' + v);
  draw_text(MUTE_X, MUTE_Y, COLOUR_BLACK, COLOUR_NONE, text);
}

void draw_status_page(const char* path, const char* misc, const char* author, int track,
                      const char* title) {
  char track_text[32];
  snprintf(track_text, sizeof track_text, "%d / %d", track, track_info.tracks);
  char stop_text[32];
  snprintf(stop_text, sizeof stop_text, "Stop:%02d:%02d", track_info.length_ms / 60000,
           (track_info.length_ms / 1000) % 60);
  const TextAt lines[] = {
      {104, 4, "Chiptide GP2X"}, {32, 20, "File:"},    {72, 20, base_name(path)},
      {32, 30, "Misc:"},         {72, 30, misc},       {16, 40, "Author:"},
      {72, 40, author},          {24, 50, "Track:"},   {72, 50, track_text},
      {8, 60, "Playing:"},       {72, 60, title},      {24, 70, "State:"},
      {72, 70, state_word()},    {32, 80, "Time:"},    {130, 80, stop_text},
  };
  for (const TextAt& l : lines) draw_text(l.x, l.y, COLOUR_BLACK, COLOUR_NONE, or_blank(l.text));
  draw_muted_voices();
  if (help_shown)
    draw_help_page();
  else
    draw_playlist();
}

void draw_elapsed_time() {
  char text[16];
  if (elapsed_minutes > 98)
    snprintf(text, sizeof text, "%02d:%02d", 99, 59);
  else
    snprintf(text, sizeof text, "%02d:%02d", elapsed_minutes, elapsed_seconds);
  draw_text(72, 80, COLOUR_BLACK, COLOUR_NONE, text);
}
