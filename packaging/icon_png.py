#!/usr/bin/env python3
"""Writes the application icon's 48 x 48, 32-bit image as a PNG, for the desktop's icon theme.

    icon_png.py APP.ICO OUT.PNG
"""

import struct
import sys
import zlib


def entry_48(ico):
    _, kind, count = struct.unpack_from("<HHH", ico, 0)
    if kind != 1:
        raise SystemExit("not an icon file")
    for i in range(count):
        w, h, _, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        if w == 48 and h == 48 and bpp == 32:
            return ico[offset : offset + size]
    raise SystemExit("no 48 x 48 32-bit image")


def rgba_rows(dib):
    header = struct.unpack_from("<I", dib, 0)[0]
    pixels = dib[header : header + 48 * 48 * 4]
    rows = []
    for y in range(47, -1, -1):  # stored bottom-up
        row = bytearray()
        for x in range(48):
            b, g, r, a = pixels[(y * 48 + x) * 4 : (y * 48 + x) * 4 + 4]
            row += bytes((r, g, b, a))
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", 48, 48, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    with open(sys.argv[1], "rb") as f:
        ico = f.read()
    with open(sys.argv[2], "wb") as f:
        f.write(png(rgba_rows(entry_48(ico))))


if __name__ == "__main__":
    main()
