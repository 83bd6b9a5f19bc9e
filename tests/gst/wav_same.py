#!/usr/bin/env python3
"""wav_same.py GST.wav RENDER.wav [FRAMES]

Compares the sample data of two 16-bit PCM WAV files, whatever else their
headers hold: GST.wav is stereo; RENDER.wav is stereo (each frame must match)
or mono (both samples of each stereo frame must equal the mono sample). With
FRAMES only the first FRAMES frames of each are compared, else all of them and
the frame counts too. Exit status 0 when they are the same, 1 otherwise."""
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a RIFF WAVE file")
    fmt = samples = None
    at = 12
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        body = data[at + 8:at + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif cid == b"data":
            samples = body
        at += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise SystemExit(f"{path}: no fmt or data chunk")
    tag, channels, rate, _, _, bits = fmt
    if tag != 1 or bits != 16 or channels not in (1, 2):
        raise SystemExit(f"{path}: not 16-bit PCM mono or stereo (format {tag}, {channels} channels, {bits} bits)")
    count = len(samples) // 2
    return channels, rate, struct.unpack(f"<{count}h", samples[:count * 2])


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    gch, grate, g = read_wav(sys.argv[1])
    rch, rrate, r = read_wav(sys.argv[2])
    limit = int(sys.argv[3]) if len(sys.argv) == 4 else None
    if gch != 2:
        raise SystemExit(f"{sys.argv[1]}: {gch} channels, expected stereo")
    if grate != rrate:
        raise SystemExit(f"rates differ: {grate} against {rrate} Hz")
    gframes = [(g[2 * i], g[2 * i + 1]) for i in range(len(g) // 2)]
    rframes = [(s, s) for s in r] if rch == 1 else [(r[2 * i], r[2 * i + 1]) for i in range(len(r) // 2)]
    if limit is not None:
        if len(gframes) < limit or len(rframes) < limit:
            raise SystemExit(f"fewer than {limit} frames: {len(gframes)} and {len(rframes)}")
        gframes, rframes = gframes[:limit], rframes[:limit]
    for i, (a, b) in enumerate(zip(gframes, rframes)):
        if a != b:
            raise SystemExit(f"frame {i} differs: {a} against {b}")
    if len(gframes) != len(rframes):
        raise SystemExit(f"frame counts differ: {len(gframes)} against {len(rframes)} (the first {min(len(gframes), len(rframes))} agree)")
    print(f"same: {len(gframes)} frames at {grate} Hz")


main()
