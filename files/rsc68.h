// Resource locator: turns a resource type and name into a file under the user
// directory or the shared data directory and opens it as a file ByteStream.
#pragma once

struct ByteStream;

// Resource types: replay routine, configuration file, sample, plug-in library.
enum {
  RSC_REPLAY = 0,
  RSC_CONFIG = 1,
  RSC_SAMPLE = 2,
  RSC_DLL = 3,
};

// Opens a resource: (type, name, STREAM_READ or STREAM_WRITE) -> open stream or null.
typedef ByteStream* (*SC68rscHandler)(int type, const char* name, int mode);

// Opens a resource through the current handler, settling default directories
// first. Replay names (they come from music files) are plain file names only.
ByteStream* SC68rsc_open(int type, const char* name, int mode);
// Installs a handler (null keeps the current one); answers the previous one.
SC68rscHandler SC68rsc_set_handler(SC68rscHandler handler);
// Replace the user or shared directory with a copy of path (null clears it);
// answer the new text, owned by the locator.
const char* SC68rsc_set_user(const char* path);
const char* SC68rsc_set_share(const char* path);
// User directory from $SC68_HOME, else $HOME/.sc68; unchanged when neither is set.
void set_default_user();
// Settles the defaults of unset directories and reports both; either pointer may be null.
void SC68rsc_get_paths(const char** share_out, const char** user_out);
// The standard handler: user directory first, then (for reading) the shared one.
ByteStream* default_open(int type, const char* name, int mode);
