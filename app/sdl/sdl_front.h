// The SDL side of the front end: audio device, screen surface and input.
#pragma once

#include "app/frontend.h"

// Puts one playlist entry into the player and opens the audio device for it; 0 or -1.
int load_tvox_file(const char* path);

// Refreshes track_info and the elapsed time from the player; 1 while it plays.
int poll_player();

// Once a started tune has ended: the next entry starts (playlist mode) or the device pauses.
void follow_playlist();

// Opens the audio device for 1 or 2 channels, reopening it only when the count changes.
void audio_init(int channels);
// The device's lock, held by the main thread around its calls into the player.
void audio_lock();
void audio_unlock();
// Pauses and closes the device and frees the mix buffer.
void audio_shutdown();

// Window scale for video_init, 1 to 4: the 320x240 page shown N times larger with
// whole pixels. The handheld's build keeps its screen: the answer is the scale in
// effect, always 1 there.
int video_set_scale(int scale);
void video_init();
void refresh_screen();

// Playback commands, as sent by the key and button tables.
enum Command {
  CMD_QUIT = 1,
  CMD_TOGGLE_PLAYLIST = 2,
  CMD_PREV_FILE = 3,
  CMD_NEXT_FILE = 4,
  CMD_PREV_TRACK = 5,
  CMD_NEXT_TRACK = 6,
  CMD_START = 7,
  CMD_PAUSE = 8,
  CMD_RESTART = 9,
  CMD_LOOP = 10,
  CMD_NOTHING = 12,
  CMD_VOLUME_DOWN = 13,
  CMD_VOLUME_UP = 14,
  CMD_MUTE_A = 15,  // mute or hear the YM-2149's voice A
  CMD_MUTE_B = 16,
  CMD_MUTE_C = 17,
  CMD_MUTE_D = 18,  // the STE's DMA sound or the Amiga's Paula channels
};

int handle_events();
// Carries out one command; 0 after CMD_QUIT, otherwise 1.
int execute_command(int command);
