#!/usr/bin/env python3
"""Builds a ZIP archive for the tests with Python's own zipfile, then damages it
as asked.

    make_zip.py OUT.zip MANIFEST

Each MANIFEST line is tab-separated:
    stored   NAME  SOURCE     member NAME holding SOURCE's bytes, not compressed
    deflated NAME  SOURCE     the same, deflated
    zeros    NAME  SIZE       SIZE zero bytes, deflated
    dir      NAME             a folder entry (NAME ends with /)
    badcrc   NAME             flips the first data byte of stored member NAME
    method   NAME  NUMBER     writes NUMBER as NAME's compression method (both headers)
    baddata  NAME             fills the first 4 data bytes of deflated NAME with ones
"""
import struct
import sys
import zipfile


def local_data_offset(data, offset):
    name_len, extra_len = struct.unpack_from("<HH", data, offset + 26)
    return offset + 30 + name_len + extra_len


def central_entries(data):
    """(name, central header offset) of every member, from the central directory."""
    end = data.rfind(b"PK\x05\x06")
    count, _, start = struct.unpack_from("<HII", data, end + 10)
    at, found = start, []
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        found.append((data[at + 46:at + 46 + name_len].decode(), at))
        at += 46 + name_len + extra_len + comment_len
    return found


def main():
    out, manifest = sys.argv[1], sys.argv[2]
    damage = []
    with zipfile.ZipFile(out, "w") as z, open(manifest, encoding="utf-8") as m:
        for line in m:
            f = line.rstrip("\n").split("\t")
            if f[0] in ("stored", "deflated"):
                method = zipfile.ZIP_STORED if f[0] == "stored" else zipfile.ZIP_DEFLATED
                with open(f[2], "rb") as src:
                    z.writestr(f[1], src.read(), compress_type=method)
            elif f[0] == "zeros":
                z.writestr(f[1], bytes(int(f[2])), compress_type=zipfile.ZIP_DEFLATED)
            elif f[0] == "dir":
                z.writestr(zipfile.ZipInfo(f[1]), b"")
            elif f[0]:
                damage.append(f)
    data = bytearray(open(out, "rb").read())
    central = dict(central_entries(data))
    for f in damage:
        cd = central[f[1]]
        local = struct.unpack_from("<I", data, cd + 42)[0]
        if f[0] == "badcrc":
            data[local_data_offset(data, local)] ^= 0xFF
        elif f[0] == "method":
            struct.pack_into("<H", data, cd + 10, int(f[2]))
            struct.pack_into("<H", data, local + 8, int(f[2]))
        elif f[0] == "baddata":
            at = local_data_offset(data, local)
            data[at:at + 4] = b"\xff\xff\xff\xff"
        else:
            sys.exit("make_zip.py: unknown line " + "\t".join(f))
    open(out, "wb").write(data)


main()
