/* GStreamer plug-in "chiptide": the decoder chiptidedec and the type finders
 * for SNDH, YM and SC68 files.
 *
 * chiptidedec gathers the whole file from upstream (these files are small and
 * cannot be played from a part), opens it with libchiptide at EOS and then
 * pushes S16LE stereo from a task of its own source pad, with time stamps
 * counted in frames from the start of the track. */
#include <gst/audio/audio.h>
#include <gst/gst.h>
#include <string.h>

#include "lib/chiptide.h"

GST_DEBUG_CATEGORY_STATIC(chiptide_dec_debug);
#define GST_CAT_DEFAULT chiptide_dec_debug

/* No music file of these formats comes near this; a larger stream is not one. */
#define MOST_BYTES (64u << 20)
/* Frames a pushed buffer holds. */
#define BLOCK_FRAMES 1024
#define DEFAULT_RATE 44100

enum { PROP_0, PROP_TRACK };

#define GST_TYPE_CHIPTIDE_DEC (gst_chiptide_dec_get_type())
G_DECLARE_FINAL_TYPE(GstChiptideDec, gst_chiptide_dec, GST, CHIPTIDE_DEC, GstElement)

struct _GstChiptideDec {
  GstElement parent;
  GstPad *sinkpad, *srcpad;
  GByteArray *data;    /* the file, gathered until EOS */
  chiptide *ct;        /* open from EOS to the stop */
  gint track;          /* the property: 0 = the file's default track */
  gint rate;           /* negotiated output rate */
  gint duration_ms;    /* of the track playing, -1 when unknown */
  gint playing;        /* the track started (0 = the default) */
  guint64 frames_done; /* since the start of the track; under the object lock */
  GstSegment segment;  /* TIME segment pushed downstream */
  gboolean send_segment;
  GstTagList *tags;    /* to push after the next segment */
  guint32 seek_seqnum;
};

G_DEFINE_TYPE(GstChiptideDec, gst_chiptide_dec, GST_TYPE_ELEMENT)

#define SOURCE_CAPS                                                \
  "audio/x-raw, format = (string) S16LE, "                         \
  "layout = (string) interleaved, rate = (int) [ 6000, 50000 ], " \
  "channels = (int) 2, channel-mask = (bitmask) 0x3"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-sndh; audio/x-ym; audio/x-sc68"));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(SOURCE_CAPS));

/* Back to no file; the source pad's task is stopped. */
static void chiptide_dec_reset(GstChiptideDec *dec) {
  if (dec->ct) chiptide_close(dec->ct);
  dec->ct = NULL;
  g_byte_array_set_size(dec->data, 0);
  dec->duration_ms = -1;
  dec->playing = 0;
  GST_OBJECT_LOCK(dec);
  dec->frames_done = 0;
  GST_OBJECT_UNLOCK(dec);
  dec->send_segment = TRUE;
  if (dec->tags) gst_tag_list_unref(dec->tags);
  dec->tags = NULL;
  dec->seek_seqnum = GST_SEQNUM_INVALID;
  gst_segment_init(&dec->segment, GST_FORMAT_TIME);
}

static GstClockTime frames_to_time(const GstChiptideDec *dec, guint64 frames) {
  return gst_util_uint64_scale_int(frames, GST_SECOND, dec->rate);
}

/* The rate downstream takes nearest to 44100 Hz. */
static gint chiptide_dec_pick_rate(GstChiptideDec *dec) {
  GstCaps *templ = gst_pad_get_pad_template_caps(dec->srcpad);
  GstCaps *peer = gst_pad_peer_query_caps(dec->srcpad, templ);
  gst_caps_unref(templ);
  gint rate = DEFAULT_RATE;
  if (peer && !gst_caps_is_empty(peer)) {
    peer = gst_caps_truncate(peer);
    peer = gst_caps_make_writable(peer);
    GstStructure *s = gst_caps_get_structure(peer, 0);
    /* (It answers FALSE for a rate that is fixed already.) */
    gst_structure_fixate_field_nearest_int(s, "rate", DEFAULT_RATE);
    if (!gst_structure_get_int(s, "rate", &rate)) rate = DEFAULT_RATE;
  }
  if (peer) gst_caps_unref(peer);
  return CLAMP(rate, CHIPTIDE_RATE_MIN, CHIPTIDE_RATE_MAX);
}

static GstTagList *make_tags(const chiptide_info *info) {
  GstTagList *tags = gst_tag_list_new_empty();
  if (info->title && *info->title) gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_TITLE, info->title, NULL);
  if (info->author && *info->author)
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_ARTIST, info->author, NULL);
  if (info->format && *info->format)
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_AUDIO_CODEC, info->format, NULL);
  if (info->duration_ms >= 0)
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DURATION, (guint64)info->duration_ms * GST_MSECOND,
                     NULL);
  return tags;
}

static void chiptide_dec_loop(gpointer user_data);

/* The whole file is in: open it, negotiate and start pushing. */
static gboolean chiptide_dec_start(GstChiptideDec *dec) {
  char error[256];
  dec->rate = chiptide_dec_pick_rate(dec);
  dec->ct = chiptide_open(dec->data->data, dec->data->len, dec->rate, error, sizeof error);
  if (!dec->ct) {
    GST_ELEMENT_ERROR(dec, STREAM, DECODE, ("Could not play the file: %s", error),
                      ("chiptide_open of %u bytes at %d Hz failed: %s", dec->data->len, dec->rate, error));
    return FALSE;
  }
  GST_OBJECT_LOCK(dec);
  gint track = dec->track;
  GST_OBJECT_UNLOCK(dec);
  chiptide_info info;
  if (chiptide_get_info(dec->ct, track, &info) != 0 || chiptide_start(dec->ct, track) != 0) {
    chiptide_info all;
    gint tracks = chiptide_get_info(dec->ct, 0, &all) == 0 ? all.tracks : 0;
    GST_ELEMENT_ERROR(dec, RESOURCE, NOT_FOUND, ("The file has no track %d (it has %d).", track, tracks), (NULL));
    return FALSE;
  }
  dec->duration_ms = info.duration_ms;
  dec->playing = track;
  /* The handle keeps its own copy of the file (and plays each seek from a fresh
   * start of it): the gathered bytes go. */
  g_byte_array_set_size(dec->data, 0);
  GST_INFO_OBJECT(dec, "%s, track %d of %d, \"%s\" by \"%s\", %d ms, at %d Hz", info.format, track, info.tracks,
                  info.title, info.author, info.duration_ms, dec->rate);
  GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                      "interleaved", "rate", G_TYPE_INT, dec->rate, "channels", G_TYPE_INT, 2,
                                      "channel-mask", GST_TYPE_BITMASK, (guint64)0x3, NULL);
  gboolean ok = gst_pad_set_caps(dec->srcpad, caps);
  gst_caps_unref(caps);
  if (!ok) {
    GST_ELEMENT_ERROR(dec, CORE, NEGOTIATION, (NULL), ("downstream refused %d Hz stereo", dec->rate));
    return FALSE;
  }
  if (info.duration_ms >= 0) dec->segment.duration = (guint64)info.duration_ms * GST_MSECOND;
  dec->tags = make_tags(&info);
  gst_element_post_message(GST_ELEMENT(dec), gst_message_new_tag(GST_OBJECT(dec), gst_tag_list_copy(dec->tags)));
  return gst_pad_start_task(dec->srcpad, chiptide_dec_loop, dec, NULL);
}

static void chiptide_dec_push_eos(GstChiptideDec *dec) {
  GstEvent *eos = gst_event_new_eos();
  if (dec->seek_seqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(eos, dec->seek_seqnum);
  gst_pad_push_event(dec->srcpad, eos);
}

static void chiptide_dec_loop(gpointer user_data) {
  GstChiptideDec *dec = GST_CHIPTIDE_DEC(user_data);
  if (dec->send_segment) {
    GstEvent *event = gst_event_new_segment(&dec->segment);
    if (dec->seek_seqnum != GST_SEQNUM_INVALID) gst_event_set_seqnum(event, dec->seek_seqnum);
    gst_pad_push_event(dec->srcpad, event);
    dec->send_segment = FALSE;
  }
  if (dec->tags) {
    gst_pad_push_event(dec->srcpad, gst_event_new_tag(dec->tags));
    dec->tags = NULL;
  }
  int16_t *samples = g_new(int16_t, 2 * BLOCK_FRAMES);
  size_t frames = chiptide_render(dec->ct, samples, BLOCK_FRAMES);
  GST_OBJECT_LOCK(dec);
  const guint64 first = dec->frames_done;
  GST_OBJECT_UNLOCK(dec);
  const GstClockTime start = frames_to_time(dec, first);
  /* A segment that stops before the track's end ends at its stop. */
  if (GST_CLOCK_TIME_IS_VALID(dec->segment.stop)) {
    if (start >= dec->segment.stop) {
      frames = 0;
    } else {
      guint64 left = gst_util_uint64_scale_int_ceil(dec->segment.stop - start, dec->rate, GST_SECOND);
      if (frames > left) frames = (size_t)left;
    }
  }
  if (frames == 0) {
    g_free(samples);
    GST_DEBUG_OBJECT(dec, "end of the track after %" G_GUINT64_FORMAT " frames", first);
    gst_pad_pause_task(dec->srcpad);
    chiptide_dec_push_eos(dec);
    return;
  }
#if G_BYTE_ORDER == G_BIG_ENDIAN
  for (size_t i = 0; i < 2 * frames; i++) samples[i] = (int16_t)GUINT16_SWAP_LE_BE((guint16)samples[i]);
#endif
  GstBuffer *buffer = gst_buffer_new_wrapped(samples, frames * 4);
  GST_OBJECT_LOCK(dec);
  dec->frames_done = first + frames;
  GST_OBJECT_UNLOCK(dec);
  GST_BUFFER_PTS(buffer) = start;
  GST_BUFFER_DURATION(buffer) = frames_to_time(dec, first + frames) - start;
  GST_BUFFER_OFFSET(buffer) = first;
  GST_BUFFER_OFFSET_END(buffer) = first + frames;
  dec->segment.position = start;
  GstFlowReturn flow = gst_pad_push(dec->srcpad, buffer);
  if (flow != GST_FLOW_OK) {
    GST_DEBUG_OBJECT(dec, "pausing: %s", gst_flow_get_name(flow));
    gst_pad_pause_task(dec->srcpad);
    if (flow == GST_FLOW_EOS) {
      chiptide_dec_push_eos(dec);
    } else if (flow == GST_FLOW_NOT_LINKED || flow < GST_FLOW_EOS) {
      GST_ELEMENT_FLOW_ERROR(dec, flow);
      chiptide_dec_push_eos(dec);
    }
  }
}

static GstFlowReturn chiptide_dec_chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
  (void)pad;
  GstChiptideDec *dec = GST_CHIPTIDE_DEC(parent);
  if (dec->ct) { /* data after the file was opened: not ours to play */
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  gsize size = gst_buffer_get_size(buffer);
  if (size > MOST_BYTES - dec->data->len) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(dec, STREAM, WRONG_TYPE, ("The file is larger than any music file of these formats."),
                      ("more than %u bytes", MOST_BYTES));
    return GST_FLOW_ERROR;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gst_buffer_unref(buffer);
    GST_ELEMENT_ERROR(dec, STREAM, FAILED, (NULL), ("could not map an input buffer"));
    return GST_FLOW_ERROR;
  }
  g_byte_array_append(dec->data, map.data, (guint)map.size);
  gst_buffer_unmap(buffer, &map);
  gst_buffer_unref(buffer);
  return GST_FLOW_OK;
}

static gboolean chiptide_dec_sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstChiptideDec *dec = GST_CHIPTIDE_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
      gst_event_unref(event);
      if (dec->ct) return TRUE;
      /* A file that cannot play has posted its error; an EOS pushed after it
       * would let the sink preroll and race the error to the application. */
      return chiptide_dec_start(dec);
    case GST_EVENT_CAPS:
    case GST_EVENT_SEGMENT:
    case GST_EVENT_TAG:
      /* They describe the file's bytes, not the sound made of them. */
      gst_event_unref(event);
      return TRUE;
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_FLUSH_START:
      if (dec->ct) { /* the file is in; upstream's flushes are not ours */
        gst_event_unref(event);
        return TRUE;
      }
      if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) g_byte_array_set_size(dec->data, 0);
      return gst_pad_event_default(pad, parent, event);
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

static gboolean chiptide_dec_do_seek(GstChiptideDec *dec, GstEvent *event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != GST_FORMAT_TIME || rate <= 0.0) {
    GST_DEBUG_OBJECT(dec, "only forward seeks in time");
    return FALSE;
  }
  if (!dec->ct) {
    GST_DEBUG_OBJECT(dec, "no seek before the file is in");
    return FALSE;
  }
  const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  const guint32 seqnum = gst_event_get_seqnum(event);
  if (flush) {
    GstEvent *e = gst_event_new_flush_start();
    gst_event_set_seqnum(e, seqnum);
    gst_pad_push_event(dec->srcpad, e);
  }
  gst_pad_pause_task(dec->srcpad);
  GST_PAD_STREAM_LOCK(dec->srcpad);

  GstSegment seg = dec->segment;
  gboolean update;
  gboolean ok = gst_segment_do_seek(&seg, rate, format, flags, start_type, start, stop_type, stop, &update);
  if (ok) {
    guint64 at = seg.position;
    if (GST_CLOCK_TIME_IS_VALID(seg.duration) && at > seg.duration) at = seg.duration;
    gint ms = (gint)MIN(at / GST_MSECOND, (guint64)G_MAXINT);
    GST_DEBUG_OBJECT(dec, "seeking to %d ms", ms);
    ok = chiptide_seek(dec->ct, ms) == 0;
    /* A failed seek (past the end) leaves the track ended: EOS follows. */
    const guint64 frames = gst_util_uint64_scale_int((guint64)ms, dec->rate, 1000);
    GST_OBJECT_LOCK(dec);
    dec->frames_done = frames;
    GST_OBJECT_UNLOCK(dec);
    seg.position = seg.start = seg.time = frames_to_time(dec, frames);
    dec->segment = seg;
    dec->send_segment = TRUE;
    dec->seek_seqnum = seqnum;
  }
  if (flush) {
    GstEvent *e = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(e, seqnum);
    gst_pad_push_event(dec->srcpad, e);
  }
  gst_pad_start_task(dec->srcpad, chiptide_dec_loop, dec, NULL);
  GST_PAD_STREAM_UNLOCK(dec->srcpad);
  return ok;
}

static gboolean chiptide_dec_src_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstChiptideDec *dec = GST_CHIPTIDE_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEEK: {
      gboolean ok = chiptide_dec_do_seek(dec, event);
      gst_event_unref(event);
      return ok;
    }
    case GST_EVENT_QOS:
    case GST_EVENT_NAVIGATION:
    case GST_EVENT_LATENCY:
      /* Of the sound, not of the file's bytes: nothing upstream can use them. */
      gst_event_unref(event);
      return TRUE;
    default:
      return gst_pad_event_default(pad, parent, event);
  }
}

static gboolean chiptide_dec_src_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  GstChiptideDec *dec = GST_CHIPTIDE_DEC(parent);
  GstFormat format;
  switch (GST_QUERY_TYPE(query)) {
    case GST_QUERY_DURATION:
      gst_query_parse_duration(query, &format, NULL);
      if (format != GST_FORMAT_TIME || !dec->ct || dec->duration_ms < 0) return FALSE;
      gst_query_set_duration(query, GST_FORMAT_TIME, (gint64)dec->duration_ms * GST_MSECOND);
      return TRUE;
    case GST_QUERY_POSITION: {
      gst_query_parse_position(query, &format, NULL);
      if (format != GST_FORMAT_TIME || !dec->ct) return FALSE;
      GST_OBJECT_LOCK(dec);
      const guint64 frames = dec->frames_done;
      GST_OBJECT_UNLOCK(dec);
      gst_query_set_position(query, GST_FORMAT_TIME, (gint64)frames_to_time(dec, frames));
      return TRUE;
    }
    case GST_QUERY_SEEKING:
      gst_query_parse_seeking(query, &format, NULL, NULL, NULL);
      if (format != GST_FORMAT_TIME) return FALSE;
      gst_query_set_seeking(query, GST_FORMAT_TIME, dec->ct != NULL, 0,
                            dec->duration_ms >= 0 ? (gint64)dec->duration_ms * GST_MSECOND : -1);
      return TRUE;
    default:
      return gst_pad_query_default(pad, parent, query);
  }
}

/* The source pad's task stops with the pad. */
static gboolean chiptide_dec_src_activate_mode(GstPad *pad, GstObject *parent, GstPadMode mode, gboolean active) {
  (void)parent;
  if (mode != GST_PAD_MODE_PUSH) return FALSE;
  return active ? TRUE : gst_pad_stop_task(pad);
}

static GstStateChangeReturn chiptide_dec_change_state(GstElement *element, GstStateChange transition) {
  GstChiptideDec *dec = GST_CHIPTIDE_DEC(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) chiptide_dec_reset(dec);
  GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_chiptide_dec_parent_class)->change_state(element, transition);
  /* The pads are inactive now, so no task runs: the handle closes. */
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY || transition == GST_STATE_CHANGE_READY_TO_NULL)
    chiptide_dec_reset(dec);
  return ret;
}

static void chiptide_dec_set_property(GObject *object, guint id, const GValue *value, GParamSpec *spec) {
  GstChiptideDec *dec = GST_CHIPTIDE_DEC(object);
  if (id != PROP_TRACK) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  GST_OBJECT_LOCK(dec);
  dec->track = g_value_get_int(value);
  GST_OBJECT_UNLOCK(dec);
}

static void chiptide_dec_get_property(GObject *object, guint id, GValue *value, GParamSpec *spec) {
  GstChiptideDec *dec = GST_CHIPTIDE_DEC(object);
  if (id != PROP_TRACK) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    return;
  }
  GST_OBJECT_LOCK(dec);
  g_value_set_int(value, dec->track);
  GST_OBJECT_UNLOCK(dec);
}

static void chiptide_dec_dispose(GObject *object) {
  GstChiptideDec *dec = GST_CHIPTIDE_DEC(object);
  if (dec->ct) chiptide_close(dec->ct);
  dec->ct = NULL;
  if (dec->tags) gst_tag_list_unref(dec->tags);
  dec->tags = NULL;
  G_OBJECT_CLASS(gst_chiptide_dec_parent_class)->dispose(object);
}

static void chiptide_dec_finalize(GObject *object) {
  GstChiptideDec *dec = GST_CHIPTIDE_DEC(object);
  g_byte_array_unref(dec->data);
  G_OBJECT_CLASS(gst_chiptide_dec_parent_class)->finalize(object);
}

static void gst_chiptide_dec_class_init(GstChiptideDecClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  object_class->set_property = chiptide_dec_set_property;
  object_class->get_property = chiptide_dec_get_property;
  object_class->dispose = chiptide_dec_dispose;
  object_class->finalize = chiptide_dec_finalize;
  g_object_class_install_property(
      object_class, PROP_TRACK,
      g_param_spec_int("track", "Track",
                       "Track to play, 1 to the file's count; 0 plays the file's default track (read when the file "
                       "is in: set it before the pipeline plays)",
                       0, G_MAXINT, 0, G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS));
  element_class->change_state = chiptide_dec_change_state;
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Atari ST chip music decoder", "Codec/Decoder/Audio",
                                        "Plays SNDH, YM and SC68 files with libchiptide", "The Chiptide project");
}

static void gst_chiptide_dec_init(GstChiptideDec *dec) {
  dec->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(dec->sinkpad, chiptide_dec_chain);
  gst_pad_set_event_function(dec->sinkpad, chiptide_dec_sink_event);
  gst_element_add_pad(GST_ELEMENT(dec), dec->sinkpad);
  dec->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_event_function(dec->srcpad, chiptide_dec_src_event);
  gst_pad_set_query_function(dec->srcpad, chiptide_dec_src_query);
  gst_pad_set_activatemode_function(dec->srcpad, chiptide_dec_src_activate_mode);
  gst_pad_use_fixed_caps(dec->srcpad);
  gst_element_add_pad(GST_ELEMENT(dec), dec->srcpad);
  dec->data = g_byte_array_new();
  dec->track = 0;
  dec->rate = DEFAULT_RATE;
  dec->tags = NULL;
  chiptide_dec_reset(dec);
}

/* Type finders. A tag that the file's own reader checks in full makes a
 * certain answer; a packed file (ICE, LHA) is only likely what its name or
 * container says until it is unpacked. */

static const guint8 *peek(GstTypeFind *tf, gint64 offset, guint size) { return gst_type_find_peek(tf, offset, size); }

static gboolean peek_is(GstTypeFind *tf, gint64 offset, const char *text) {
  const guint len = (guint)strlen(text);
  const guint8 *p = peek(tf, offset, len);
  return p && memcmp(p, text, len) == 0;
}

static GstStaticCaps sndh_caps = GST_STATIC_CAPS("audio/x-sndh");
static GstStaticCaps ym_caps = GST_STATIC_CAPS("audio/x-ym");
static GstStaticCaps sc68_caps = GST_STATIC_CAPS("audio/x-sc68");

/* SNDH: the "SNDH" tag at offset 12, after the three entry branches; or
 * anywhere in the first 64 bytes of a file that starts with a BRA. Packed:
 * an ICE header whose sizes fit the file, which could hold anything. */
static void sndh_type_find(GstTypeFind *tf, gpointer unused) {
  (void)unused;
  if (peek_is(tf, 12, "SNDH")) {
    gst_type_find_suggest(tf, GST_TYPE_FIND_MAXIMUM, gst_static_caps_get(&sndh_caps));
    return;
  }
  const guint8 *p = peek(tf, 0, 12);
  if (!p) return;
  if (memcmp(p, "ICE!", 4) == 0) {
    const guint32 total = GST_READ_UINT32_BE(p + 4), depacked = GST_READ_UINT32_BE(p + 8);
    const guint64 length = gst_type_find_get_length(tf);
    if (total >= 12 && depacked > 0 && depacked < 0x80000000u && (length == 0 || total <= length))
      gst_type_find_suggest(tf, GST_TYPE_FIND_LIKELY, gst_static_caps_get(&sndh_caps));
    return;
  }
  if (p[0] != 0x60) return; /* BRA.S or BRA.W */
  for (guint size = 64; size >= 16; size /= 2) {
    const guint8 *head = peek(tf, 0, size);
    if (!head) continue;
    for (guint i = 2; i + 4 <= size; i++)
      if (memcmp(head + i, "SNDH", 4) == 0) {
        gst_type_find_suggest(tf, GST_TYPE_FIND_LIKELY, gst_static_caps_get(&sndh_caps));
        return;
      }
    return;
  }
}

/* An LHA level-0 header: its size and checksum right and one member whose
 * name ends in ".ym". */
static gboolean lha_holds_ym(GstTypeFind *tf) {
  const guint8 *p = peek(tf, 0, 22);
  if (!p || memcmp(p + 2, "-lh5-", 5) != 0 || p[20] != 0) return FALSE;
  const guint header = p[0], name = p[21];
  if (name < 4 || header != 22 + name) return FALSE;
  const guint8 *h = peek(tf, 0, 2 + header);
  if (!h) return FALSE;
  guint sum = 0;
  for (guint i = 2; i < 2 + header; i++) sum += h[i];
  return (sum & 0xff) == h[1] && g_ascii_strncasecmp((const char *)h + 22 + name - 3, ".ym", 3) == 0;
}

/* YM: the four-byte tag, with the check string that the later formats carry;
 * the register dumps of YM2 and YM3 must fill whole frames of 14 bytes. */
static void ym_type_find(GstTypeFind *tf, gpointer unused) {
  (void)unused;
  static const char *const checked[] = {"YM5!", "YM6!", "MIX1", "YMT1", "YMT2"};
  const guint8 *p = peek(tf, 0, 4);
  if (!p) return;
  for (guint i = 0; i < G_N_ELEMENTS(checked); i++)
    if (memcmp(p, checked[i], 4) == 0) {
      gst_type_find_suggest(tf, peek_is(tf, 4, "ZoRvAtH!") ? GST_TYPE_FIND_MAXIMUM : GST_TYPE_FIND_POSSIBLE,
                            gst_static_caps_get(&ym_caps));
      return;
    }
  const guint64 length = gst_type_find_get_length(tf);
  guint tail = 0;
  if (memcmp(p, "YM2!", 4) == 0 || memcmp(p, "YM3!", 4) == 0)
    tail = 4;
  else if (memcmp(p, "YM3b", 4) == 0)
    tail = 8;
  else if (memcmp(p, "YM4!", 4) == 0)
    tail = 1; /* recognised, not played: the decoder says so */
  if (tail > 1) {
    const gboolean whole = length >= tail + 14 && (length - tail) % 14 == 0;
    gst_type_find_suggest(tf, whole ? GST_TYPE_FIND_MAXIMUM : GST_TYPE_FIND_LIKELY, gst_static_caps_get(&ym_caps));
    return;
  }
  if (tail == 1) {
    gst_type_find_suggest(tf, GST_TYPE_FIND_LIKELY, gst_static_caps_get(&ym_caps));
    return;
  }
  if (lha_holds_ym(tf)) gst_type_find_suggest(tf, GST_TYPE_FIND_LIKELY, gst_static_caps_get(&ym_caps));
}

static void sc68_type_find(GstTypeFind *tf, gpointer unused) {
  (void)unused;
  if (peek_is(tf, 0, "SC68 Music-file / "))
    gst_type_find_suggest(tf, GST_TYPE_FIND_MAXIMUM, gst_static_caps_get(&sc68_caps));
}

static gboolean plugin_init(GstPlugin *plugin) {
  GST_DEBUG_CATEGORY_INIT(chiptide_dec_debug, "chiptidedec", 0, "Atari ST chip music decoder");
  return gst_type_find_register(plugin, "audio/x-sndh", GST_RANK_PRIMARY, sndh_type_find, "sndh,snd",
                                gst_static_caps_get(&sndh_caps), NULL, NULL) &&
         gst_type_find_register(plugin, "audio/x-ym", GST_RANK_PRIMARY, ym_type_find, "ym",
                                gst_static_caps_get(&ym_caps), NULL, NULL) &&
         gst_type_find_register(plugin, "audio/x-sc68", GST_RANK_PRIMARY, sc68_type_find, "sc68",
                                gst_static_caps_get(&sc68_caps), NULL, NULL) &&
         gst_element_register(plugin, "chiptidedec", GST_RANK_PRIMARY, GST_TYPE_CHIPTIDE_DEC);
}

#ifndef CHIPTIDE_VERSION_TEXT
#define CHIPTIDE_VERSION_TEXT "0.1.0"
#endif
/* GST_PLUGIN_DEFINE names the package of the plug-in by this macro. */
#ifndef PACKAGE
#define PACKAGE "chiptide"
#endif

/* The project states no licence of its own: "unknown". The macro leaves the
 * descriptor's reserved fields to their zero default. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, chiptide, "Atari ST chip music: SNDH, YM and SC68",
                  plugin_init, CHIPTIDE_VERSION_TEXT, GST_LICENSE_UNKNOWN, "chiptide", "Chiptide")
#pragma GCC diagnostic pop
