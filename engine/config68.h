// Configuration store: the engine's seven persistent settings, their limits and
// defaults, and the text file "config" in the user resource directory.
#pragma once

// One setting: its name in the file, a description, its limits and default.
struct ConfigEntry {
  const char* name;
  const char* description;
  int min;
  int max;
  int def;
};

// Rows of the table, in file order; a value array holds one int per row.
enum {
  SC68CONFIG_VERSION = 0,
  SC68CONFIG_SAMPLING_RATE,
  SC68CONFIG_AMIGA_BLEND,
  SC68CONFIG_FORCE_TRACK,
  SC68CONFIG_SKIP_TIME,
  SC68CONFIG_DEFAULT_TIME,
  SC68CONFIG_TOTAL_TIME,
  SC68CONFIG_COUNT
};

// The settings table, SC68CONFIG_COUNT rows.
extern const ConfigEntry SC68config_table[SC68CONFIG_COUNT];

// Row of a setting name (ASCII case ignored), or -1 with a message.
int SC68config_get_id(const char* name);
// Brings every value within its row's limits; 0, or -1 for a null array.
int SC68config_check(int* values);
// Sets every value to its row's default; 0, or -1 for a null array.
int SC68config_default(int* values);
// Defaults, then the settings read from the file, limited; 0, or -1 when the
// file is missing or unreadable (the defaults, or what was read, stay).
int SC68config_load(int* values);
// Limits the values and writes the file: into a temporary file beside it that
// then replaces it, so a failed save leaves the previous file whole. 0 or -1.
int SC68config_save(int* values);
