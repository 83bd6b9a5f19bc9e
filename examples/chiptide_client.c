/* A small client of libchiptide: renders one track of a music file to a WAV file.
 *
 *     cc chiptide_client.c $(pkg-config --cflags --libs chiptide) -o chiptide_client
 *     ./chiptide_client TUNE.sndh out.wav [TRACK]
 */
#include <chiptide.h>
#include <stdio.h>
#include <stdlib.h>

/* Stores the low 32 bits of v lowest byte first, as WAV fields need, whatever the host's byte
   order: 44100 (0xAC44) becomes 44 AC 00 00. */
static void put32(unsigned char *p, unsigned long v) {
  p[0] = v & 255; p[1] = (v >> 8) & 255; p[2] = (v >> 16) & 255; p[3] = (v >> 24) & 255;
}

/* The 44-byte header of 16-bit stereo PCM at rate, frames long. */
static void wav_header(unsigned char *h, unsigned long rate, unsigned long frames) {
  /* The dots only hold the places of the sizes and rates that put32 fills in below; the last
     field, at 40, lies beyond this 40-byte template. */
  static const unsigned char start[] = "RIFF....WAVEfmt \x10\0\0\0\x01\0\x02\0........\x04\0\x10\0data";
  for (int i = 0; i < 40; i++) h[i] = start[i];
  /* A frame is two 16-bit samples, 4 bytes. The RIFF size leaves out its own first 8 bytes, hence
     44 - 8 = 36: 100 frames give 436 here and 400 at offset 40. */
  put32(h + 4, 36 + frames * 4);
  put32(h + 24, rate);
  put32(h + 28, rate * 4);
  put32(h + 40, frames * 4);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE OUT.wav [TRACK]\n", argv[0]);
    return 2;
  }
  FILE *in = fopen(argv[1], "rb");
  if (!in) { perror(argv[1]); return 1; }
  size_t size = 0, room = 1 << 16;
  unsigned char *data = malloc(room);
  for (size_t n; data && (n = fread(data + size, 1, room - size, in)) > 0;) {
    size += n;
    /* Growing as soon as the buffer is full keeps room - size above zero; a zero-byte fread would
       return 0 and pass for the end of the file. */
    if (size == room) data = realloc(data, room *= 2);
  }
  fclose(in);
  if (!data) { fprintf(stderr, "out of memory\n"); return 1; }

  char error[256];
  const int rate = 44100;
  chiptide *ct = chiptide_open(data, size, rate, error, sizeof error);
  free(data); /* the library keeps its own copy */
  if (!ct) { fprintf(stderr, "%s: %s\n", argv[1], error); return 1; }
  int track = argc > 3 ? atoi(argv[3]) : 0;
  chiptide_info info;
  if (chiptide_get_info(ct, track, &info) != 0 || chiptide_start(ct, track) != 0) {
    fprintf(stderr, "%s: no track %d\n", argv[1], track);
    chiptide_close(ct);
    return 1;
  }
  printf("%s: %s by %s (%s), track %d of %d, %d ms\n", argv[1], info.title, info.author, info.format,
         track ? track : info.default_track, info.tracks, info.duration_ms);

  FILE *out = fopen(argv[2], "wb");
  if (!out) { perror(argv[2]); chiptide_close(ct); return 1; }
  unsigned char header[44];
  /* The length is unknown until rendering ends, so this header only reserves the 44 bytes. */
  wav_header(header, rate, 0);
  fwrite(header, 1, sizeof header, out);
  int16_t frames[2 * 4096];
  unsigned long total = 0;
  for (size_t n; (n = chiptide_render(ct, frames, 4096)) > 0; total += n) {
    unsigned char bytes[4 * 4096];
    for (size_t i = 0; i < 2 * n; i++) {
      /* Low byte first on any host: -2 (0xFFFE) is written as FE FF. */
      bytes[2 * i] = (unsigned char)(frames[i] & 255);
      bytes[2 * i + 1] = (unsigned char)((frames[i] >> 8) & 255);
    }
    fwrite(bytes, 4, n, out);
  }
  wav_header(header, rate, total);
  fseek(out, 0, SEEK_SET);
  fwrite(header, 1, sizeof header, out);
  /* fclose flushes what is still buffered, so a late write error shows up here and becomes exit
     status 1. */
  int failed = fclose(out) != 0;
  chiptide_close(ct);
  return failed;
}
