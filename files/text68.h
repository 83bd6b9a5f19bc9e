// Small text utilities of the engine and its file layer: copies and joins in
// engine memory (api68_alloc), a case-blind comparison and two time formats.
#pragma once

// Size of a track_time_text buffer: "TT MM:SS" and its NUL.
constexpr int TRACK_TIME_TEXT_SIZE = 9;
// Size that holds any duration_text result ("24855 days, 23h, 59' 59\"").
constexpr int DURATION_TEXT_SIZE = 32;

// New copy of text, or null for null or when the allocation fails.
char* text_dup68(const char* text);
// New text holding a then b; a copy of the other when one is null; null for both.
char* text_cat68(const char* a, const char* b);
// 0 when a and b are equal ignoring ASCII case, else the difference of the first
// differing characters (letters taken as upper case); a null a is -1, a null b 1.
int text_casecmp68(const char* a, const char* b);
// "TT MM:SS" of a track number and a time in seconds into buffer (at least
// TRACK_TIME_TEXT_SIZE bytes), or into a static buffer when buffer is null.
char* track_time_text(char* buffer, int track, int seconds);
// A duration in words ("none", "03' 07\"", " 2h, 00' 10\"", "1 day, ...") into
// buffer (at least DURATION_TEXT_SIZE bytes), or a static buffer when null.
char* duration_text(char* buffer, int seconds);
