/* gst_seek_test FILE SECONDS FRAMES OUT.wav [RATE]
 *
 * Plays FILE through filesrc ! chiptidedec ! fakesink, prerolls, checks the
 * decoder's duration and position answers, makes a flushing seek to SECONDS,
 * and writes the first FRAMES stereo frames that come after the seek into
 * OUT.wav (16-bit PCM), to be compared with the renderer's --start output.
 * The first buffer after the seek must start at SECONDS exactly. With RATE,
 * the decoder's output is asked for at RATE Hz, which the caps must show.
 * Exit status 0 when all holds, 1 otherwise, with a message. */
#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Shared by the main thread and the pipeline's streaming thread, which runs on_handoff; lock
   guards it while the pipeline is running. */
typedef struct {
  GMutex lock;
  GByteArray *frames; /* S16LE stereo after the seek */
  guint wanted;       /* bytes */
  gboolean seeked;
  GstClockTime first_pts; /* of the first buffer after the seek */
  gint rate;
} Capture;

/* Returns 1 so that main can report and leave with the exit status in one statement. */
static int fail(const char *message) {
  fprintf(stderr, "FAIL: %s\n", message);
  return 1;
}

/* Called for a buffer that the sink renders. Buffers are ignored until seeked is set and again
   once wanted bytes are stored, while the pipeline runs on to its end. */
static void on_handoff(GstElement *sink, GstBuffer *buffer, GstPad *pad, gpointer user_data) {
  (void)sink;
  Capture *c = user_data;
  g_mutex_lock(&c->lock);
  if (c->seeked && c->frames->len < c->wanted) {
    /* An empty array marks the first buffer after the seek, the only one whose time and rate are
       recorded. Without caps the rate stays 0 and fails the check in main. */
    if (c->frames->len == 0) {
      c->first_pts = GST_BUFFER_PTS(buffer);
      GstCaps *caps = gst_pad_get_current_caps(pad);
      if (caps) {
        gst_structure_get_int(gst_caps_get_structure(caps, 0), "rate", &c->rate);
        gst_caps_unref(caps);
      }
    }
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      /* Cuts the last buffer to what is still missing: with 4000 bytes wanted and 3000 stored, a
         buffer of 4096 gives 1000. */
      guint take = MIN((guint)map.size, c->wanted - c->frames->len);
      g_byte_array_append(c->frames, map.data, take);
      gst_buffer_unmap(buffer, &map);
    }
  }
  g_mutex_unlock(&c->lock);
}

/* Waits for the message types in `types`; an error fails. */
static gboolean wait_for(GstElement *pipeline, GstMessageType types) {
  GstBus *bus = gst_element_get_bus(pipeline);
  /* Gives up after 60 seconds with a null message, which counts as failure. Messages of other
     types that arrive meanwhile are dropped from the bus. */
  GstMessage *msg =
      gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, (GstMessageType)(types | GST_MESSAGE_ERROR));
  gst_object_unref(bus);
  if (!msg) return FALSE;
  gboolean ok = GST_MESSAGE_TYPE(msg) != GST_MESSAGE_ERROR;
  if (!ok) {
    GError *error = NULL;
    gchar *debug = NULL;
    gst_message_parse_error(msg, &error, &debug);
    fprintf(stderr, "error: %s (%s)\n", error->message, debug ? debug : "");
    g_error_free(error);
    g_free(debug);
  }
  gst_message_unref(msg);
  return ok;
}

/* Writes the low byte first whatever the host's byte order: 0x1234 in two bytes becomes 34 12. */
static void put_le(FILE *f, guint32 value, int bytes) {
  for (int i = 0; i < bytes; i++) fputc((int)((value >> (8 * i)) & 0xff), f);
}

static gboolean write_wav(const char *path, const GByteArray *frames, gint rate) {
  FILE *f = fopen(path, "wb");
  if (!f) return FALSE;
  fwrite("RIFF", 1, 4, f);
  /* The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format chunk
     and 8 for the data chunk's header make 36. */
  put_le(f, 36 + frames->len, 4);
  fwrite("WAVEfmt ", 1, 8, f);
  put_le(f, 16, 4);
  put_le(f, 1, 2);
  put_le(f, 2, 2);
  put_le(f, (guint32)rate, 4);
  /* Two channels of 2 bytes make 4 bytes a frame, which gives both the byte rate here and the
     block size below. */
  put_le(f, (guint32)rate * 4, 4);
  put_le(f, 4, 2);
  put_le(f, 16, 2);
  fwrite("data", 1, 4, f);
  put_le(f, frames->len, 4);
  gboolean ok = fwrite(frames->data, 1, frames->len, f) == frames->len;
  /* fclose comes first so that the file is closed even after a short write. Its result counts too,
     because buffered bytes may fail only when they are flushed. */
  return fclose(f) == 0 && ok;
}

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  if (argc != 5 && argc != 6) return fail("usage: gst_seek_test FILE SECONDS FRAMES OUT.wav [RATE]");
  const gint64 seconds = atoi(argv[2]);
  const guint frames = (guint)atoi(argv[3]);
  /* 0 means that no rate was given: the caps filter is left out and 44100 is expected at the end. */
  const gint rate = argc == 6 ? atoi(argv[5]) : 0;

  /* The path goes between quotes in the pipeline description, so quotes and backslashes in it must
     be escaped. */
  gchar *location = g_strescape(argv[1], NULL);
  gchar *filter = rate ? g_strdup_printf("audio/x-raw,rate=%d !", rate) : g_strdup("");
  /* The sink emits handoff only with signal-handoffs on, and sync=false lets it take buffers as
     fast as they are decoded. */
  gchar *description = g_strdup_printf(
      "filesrc location=\"%s\" ! chiptidedec name=dec ! %s fakesink name=sink signal-handoffs=true sync=false",
      location, filter);
  GError *error = NULL;
  GstElement *pipeline = gst_parse_launch(description, &error);
  if (!pipeline) return fail(error->message);
  GstElement *dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
  GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  /* Members not named here start as zero, so seeked is FALSE and rate is 0. The time starts as
     NONE, which cannot pass for a real seek target. */
  Capture capture = {.frames = g_byte_array_new(), .wanted = frames * 4, .first_pts = GST_CLOCK_TIME_NONE};
  g_mutex_init(&capture.lock);
  g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), &capture);

  /* Reaching PAUSED takes a first buffer at the sink and happens in other threads, so the queries
     must wait for ASYNC_DONE. */
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (!wait_for(pipeline, GST_MESSAGE_ASYNC_DONE)) return fail("the pipeline did not preroll");

  gint64 duration = -1, position = -1;
  if (!gst_element_query_duration(dec, GST_FORMAT_TIME, &duration) || duration <= 0)
    return fail("no duration from chiptidedec");
  if (duration <= seconds * GST_SECOND) return fail("the track is shorter than the seek");
  if (!gst_element_query_position(dec, GST_FORMAT_TIME, &position) || position < 0 || position > GST_SECOND)
    return fail("the position before the seek is not in the first second");

  g_mutex_lock(&capture.lock);
  /* Set before the seek, so that the first buffer after it cannot arrive ahead of the flag. The
     flush discards the buffer that the paused sink was holding. */
  capture.seeked = TRUE;
  g_mutex_unlock(&capture.lock);
  if (!gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE,
                               seconds * GST_SECOND))
    return fail("the seek was refused");
  /* A flushing seek empties the sink, so the pipeline prerolls a second time before the new
     position can be asked for. */
  if (!wait_for(pipeline, GST_MESSAGE_ASYNC_DONE)) return fail("the pipeline did not preroll after the seek");
  if (!gst_element_query_position(dec, GST_FORMAT_TIME, &position) || position < seconds * GST_SECOND ||
      position > (seconds + 1) * GST_SECOND)
    return fail("the position after the seek is not in the second sought");

  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  if (!wait_for(pipeline, GST_MESSAGE_EOS)) return fail("no EOS after the seek");
  /* Going to NULL stops the streaming threads, so the capture can be read below without the lock. */
  gst_element_set_state(pipeline, GST_STATE_NULL);

  const gint want_rate = rate ? rate : 44100;
  if (capture.rate != want_rate) {
    fprintf(stderr, "rate %d, expected %d\n", capture.rate, want_rate);
    return fail("the output rate is not the one asked for");
  }
  if (capture.first_pts != (GstClockTime)(seconds * GST_SECOND)) {
    fprintf(stderr, "first buffer at %" GST_TIME_FORMAT "\n", GST_TIME_ARGS(capture.first_pts));
    return fail("the first buffer after the seek does not start where the seek went");
  }
  if (capture.frames->len < capture.wanted) return fail("fewer frames after the seek than asked for");
  if (!write_wav(argv[4], capture.frames, capture.rate)) return fail("cannot write the WAV file");
  printf("duration %" GST_TIME_FORMAT ", %u frames from %" GST_TIME_FORMAT " at %d Hz\n", GST_TIME_ARGS(duration),
         frames, GST_TIME_ARGS(capture.first_pts), capture.rate);

  /* The two elements looked up by name carry references of their own, released apart from the
     pipeline's. */
  gst_object_unref(dec);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  g_byte_array_unref(capture.frames);
  g_free(description);
  g_free(filter);
  g_free(location);
  return 0;
}
