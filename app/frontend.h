// Front-end state shared by the program's entry point, audio output, views and
// input, and the parts of them that need no SDL: the playlist scan, the mixing
// volume and the drawing of the page into a 16-bit pixel buffer.
#pragma once

#include <atomic>
#include <cstdint>
#include <dirent.h>

#include "app/tvox.h"

// Settings from the command line.
extern int buffer_samples;  // audio buffer in sample frames
extern int volume;          // playback volume, 0..128
extern int ym_adjust;       // taken off volume while a non-YM file is open
extern int frame_delay_ms;  // main-loop sleep

// Playback state.
extern int playlist_mode;   // start the next file when a tune ends
extern TvoxPlayer* player;
extern char** playlist;     // PATH/name of each playable file
extern int playlist_count;
extern int cursor_index;    // entry under the playlist cursor
extern int shown_index;     // entry last loaded
extern TvoxInfo track_info;
extern int loop_track;
extern int paused;
extern int started;
extern int quit_requested;
extern unsigned position_ms;
extern int elapsed_minutes, elapsed_seconds;

// Mixing volume 0..128, read by the audio thread.
extern std::atomic<int> effective_volume;

// View flags.
extern int help_shown;
extern int page_dirty;
extern int time_dirty;
extern int time_tick;
extern std::atomic<int> redraw_all;  // set by the audio thread on a track change or end

// Directory filter: 1 for a name ending in .ym, .snd, .sc68 or .sndh (any case).
int is_music_file(const struct dirent* entry);
int is_music_name(const char* name);
// Replaces the playlist with the sorted music files of path; the entry count, or -1.
int list_ym_files(const char* path);
// Replaces the playlist with every music file under path, a folder (searched
// recursively; symbolic links to folders are not followed) or a ZIP archive,
// sorted by relative path byte by byte; entries are path/relative path. A folder
// or member that cannot be read is skipped with one message on standard error.
// The entry count, or -1 when path itself cannot be read (the playlist is kept).
int list_music_tree(const char* path);
// The playlist of the command line: the tree under path with recursive set or when
// path is a ZIP archive (and this build reads them), else the files directly inside.
int list_playlist(const char* path, int recursive);
// Opens a playlist entry in the player: a ZIP member from memory, else the file.
int open_playlist_entry(TvoxPlayer* player, const char* path);
// What the playlist window shows of entry i: its file name, or its path relative
// to the tree's root for a tree.
const char* playlist_label(int i);
// The part of path after its last slash (all of it without one).
const char* base_name(const char* path);
// 1 while the playlist is a tree (list_music_tree), 0 for a folder's own files.
int playlist_is_tree();
void free_playlist();
// Recomputes effective_volume from volume, ym_adjust and the open file's type.
void update_volume();
// Splits a position into elapsed_minutes and elapsed_seconds.
void set_position(unsigned ms);

// Colours of the 16-bit screen.
constexpr int COLOUR_BLACK = 0;
constexpr int COLOUR_WHITE = 0xFFFF;
constexpr int COLOUR_HIGHLIGHT = 0xFFF0;
constexpr int COLOUR_NONE = -1;  // transparent: the pixel keeps its value

constexpr int SCREEN_WIDTH = 320;
constexpr int SCREEN_HEIGHT = 240;
constexpr int FONT_BYTES = 768;  // 96 glyphs of 8 rows, characters 32..127

// The 16-bit pixels the views draw into (the screen surface in the program).
struct ScreenPixels {
  uint16_t* pixels;
  int pitch;  // bytes per row
  int width;
  int height;
};
extern ScreenPixels screen_pixels;
extern uint8_t font[FONT_BYTES];

// Reads the font file into font; 0, or -1 when it cannot be opened (glyphs stay empty).
int font_load(const char* path);
void put_pixel(int x, int y, int colour);
void draw_text(int x, int y, int fg, int bg, const char* text);
void draw_playlist();
void draw_help_page();
void draw_status_page(const char* path, const char* misc, const char* author, int track,
                      const char* title);
// Draws the elapsed time "MM:SS" (99:59 at most) at its place on the page.
void draw_elapsed_time();
// The page's state word: "Paused ", "Stopped ", "Playing (Loop) "...
const char* state_word();
