/* chiptide.h: play Atari ST chip music (YM, SNDH, SC68) from memory.
 *
 * Each handle is a player of its own, with its own emulated machine: any number
 * may be open at once, of any format, and handles used from different threads
 * run at the same time. Calls on one handle from several threads take turns.
 * Sound comes out as interleaved signed 16-bit stereo frames in host byte order.
 *
 *     chiptide *ct = chiptide_open(data, size, 44100, err, sizeof err);
 *     chiptide_start(ct, 0);
 *     while ((n = chiptide_render(ct, frames, 4096)) > 0) write(fd, frames, n * 4);
 *     chiptide_close(ct);
 */
#ifndef CHIPTIDE_H
#define CHIPTIDE_H

#include <stddef.h>
#include <stdint.h>

#if defined(CHIPTIDE_BUILDING_LIBRARY)
#define CHIPTIDE_API __attribute__((visibility("default")))
#else
#define CHIPTIDE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct chiptide chiptide;

typedef struct chiptide_info {
  int tracks;        /* tracks in the file */
  int default_track; /* 1-based */
  const char *title, *author, *format; /* format: "YM5", "SNDH", "SC68", ... */
  int duration_ms;   /* of the track asked for; -1 when unknown */
} chiptide_info;

/* Lowest and highest output rates in Hz. */
#define CHIPTIDE_RATE_MIN 6000
#define CHIPTIDE_RATE_MAX 50000

/* Opens a whole music file held in memory (packed or not); the bytes are
 * copied, so the caller may free them on return. On failure: NULL, and a
 * message in error (cut to error_size bytes, always terminated) unless error
 * is NULL. */
CHIPTIDE_API chiptide *chiptide_open(const void *data, size_t size, int sample_rate, char *error,
                                     size_t error_size);
/* Ends a handle; NULL is ignored. */
CHIPTIDE_API void chiptide_close(chiptide *ct);
/* Information on track (1 to tracks, or 0 for the default track); 0 = done.
 * The strings stay valid until the next call on the same handle. */
CHIPTIDE_API int chiptide_get_info(chiptide *ct, int track, chiptide_info *info);
/* Starts track (1 to tracks, or 0 for the file's default track) from its
 * beginning; 0 = playing. */
CHIPTIDE_API int chiptide_start(chiptide *ct, int track);
/* Renders up to count interleaved stereo frames; fewer than count only at the
 * track's end, 0 once it has ended or before a start. */
CHIPTIDE_API size_t chiptide_render(chiptide *ct, int16_t *frames, size_t count);
/* Moves the playing track to ms from its start; 0 = done. */
CHIPTIDE_API int chiptide_seek(chiptide *ct, int ms);
/* The library's version, "MAJOR.MINOR.PATCH". */
CHIPTIDE_API const char *chiptide_version(void);

#ifdef __cplusplus
}
#endif

#endif /* CHIPTIDE_H */
