#!/usr/bin/env python3
"""Makes the program's media: app.ico, splash.ico, splash.jpg, about.bmp and splash.wav.

The pictures are drawn here (a small supersampling rasteriser), the product name is set with
ImageMagick's `convert` in the "AR PL UKai CN" face when that face is installed, and the JPEG
is encoded by libjpeg-turbo's `cjpeg`. The result is the same bytes on every run with the same
tools, so the generated files are committed and anyone can remake them:

    python3 media/tools/make_media.py            # writes into media/
    python3 media/tools/make_media.py --check    # remakes into a temporary folder and compares

Sections: 1 rasteriser, 2 drawings, 3 ICO writer, 4 BMP writer, 5 JPEG, 6 WAV, 7 checks, 8 main.
"""

import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile

MEDIA_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PRODUCT_NAME = "Tavrin网络电视"
FONT_FAMILY = "AR PL UKai CN"

# The sizes the program and its packaging rely on; a run that makes anything else fails.
EXPECTED_SIZES = {
    "app.ico": 18718,
    "splash.ico": 23558,
    "splash.jpg": 17610,
    "about.bmp": 121014,
    "splash.wav": 46 + 178584 * 4,
}


class MediaError(Exception):
    pass


# --- 1 rasteriser -------------------------------------------------------------------------------
# A layer is (bounding box, sampler); the sampler maps a point to an RGBA colour (0..1 floats)
# or None outside the shape. Pixels are averaged over ss x ss subsamples, composited "over" in
# premultiplied form, so edges are antialiased the same way at every size.


def hexrgb(text):
    text = text.lstrip("#")
    return tuple(int(text[i : i + 2], 16) / 255.0 for i in (0, 2, 4))


def mix(c0, c1, t):
    t = min(1.0, max(0.0, t))
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


def rrect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        dx = max(x0 + r - x, 0.0, x - (x1 - r))
        dy = max(y0 + r - y, 0.0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r

    return (x0, y0, x1, y1), inside


def circle(cx, cy, r):
    return (cx - r, cy - r, cx + r, cy + r), lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def capsule(ax, ay, bx, by, width):
    half = width / 2.0
    vx, vy = bx - ax, by - ay
    length2 = vx * vx + vy * vy

    def inside(x, y):
        t = ((x - ax) * vx + (y - ay) * vy) / length2
        t = min(1.0, max(0.0, t))
        px, py = ax + t * vx - x, ay + t * vy - y
        return px * px + py * py <= half * half

    box = (min(ax, bx) - half, min(ay, by) - half, max(ax, bx) + half, max(ay, by) + half)
    return box, inside


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs), min(ys), max(xs), max(ys)), inside


def arc_band(cx, cy, r_in, r_out, a0, a1):
    """A ring sector; angles in degrees, 0 pointing right, growing clockwise (y down)."""

    def inside(x, y):
        d2 = (x - cx) ** 2 + (y - cy) ** 2
        if d2 < r_in * r_in or d2 > r_out * r_out:
            return False
        return a0 <= math.degrees(math.atan2(y - cy, x - cx)) <= a1

    return (cx - r_out, cy - r_out, cx + r_out, cy + r_out), inside


def layer(shape, paint, clip=None):
    box, inside = shape
    if not callable(paint):
        colour = paint if len(paint) == 4 else (*paint, 1.0)
        paint = lambda x, y: colour  # noqa: E731
    clip_inside = clip[1] if clip else None

    def sample(x, y):
        if not inside(x, y) or (clip_inside and not clip_inside(x, y)):
            return None
        return paint(x, y)

    return box, sample


def vgrad(y0, y1, c0, c1, alpha=1.0):
    return lambda x, y: (*mix(c0, c1, (y - y0) / (y1 - y0)), alpha)


def dgrad(x0, y0, x1, y1, c0, c1, alpha=1.0):
    vx, vy = x1 - x0, y1 - y0
    length2 = vx * vx + vy * vy
    return lambda x, y: (*mix(c0, c1, ((x - x0) * vx + (y - y0) * vy) / length2), alpha)


def render(width, height, layers, scale=1.0, ss=4, background=None):
    """Returns rows of (r, g, b, a) byte tuples; layer coordinates are multiplied by scale."""
    rows = []
    inv = 1.0 / scale
    offsets = [(i + 0.5) / ss for i in range(ss)]
    n = ss * ss
    for py in range(height):
        row = []
        for px in range(width):
            active = [
                s
                for (bx0, by0, bx1, by1), s in layers
                if bx0 * scale <= px + 1 and bx1 * scale >= px and by0 * scale <= py + 1
                and by1 * scale >= py
            ]
            acc = [0.0, 0.0, 0.0, 0.0]
            for oy in offsets:
                for ox in offsets:
                    x, y = (px + ox) * inv, (py + oy) * inv
                    if background:
                        r, g, b = background(x, y)
                        a = 1.0
                    else:
                        r = g = b = a = 0.0
                    for s in active:
                        c = s(x, y)
                        if c is None:
                            continue
                        ca = c[3]
                        r = c[0] * ca + r * (1 - ca)
                        g = c[1] * ca + g * (1 - ca)
                        b = c[2] * ca + b * (1 - ca)
                        a = ca + a * (1 - ca)
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += a
            a = acc[3] / n
            if a <= 0.0:
                row.append((0, 0, 0, 0))
                continue
            # Back from premultiplied to straight colour, as ICO and BMP store it.
            row.append(
                tuple(round(min(1.0, acc[i] / n / a) * 255) for i in range(3)) + (round(a * 255),)
            )
        rows.append(row)
    return rows


# --- 2 drawings ---------------------------------------------------------------------------------
OUTLINE = hexrgb("#1b2433")
SILVER_HI = hexrgb("#eef2f7")
SILVER_LO = hexrgb("#8d99aa")
SCREEN_HI = hexrgb("#4a8fe6")
SCREEN_LO = hexrgb("#0b2766")
ANTENNA = hexrgb("#7a8699")
TIP = hexrgb("#d5dce6")
WHITE = hexrgb("#f6f9ff")
LED = hexrgb("#e3483a")
SIGNAL = hexrgb("#a6e6ff")


def tv_layers(motif):
    """A television with a V antenna in a 48 x 48 unit box; motif is 'play' or 'signal'."""

    sx0, sy0, sx1, sy1 = (8.5, 18.5, 39.5, 37.0)
    screen = rrect(sx0, sy0, sx1, sy1, 2.5)
    layers = [
        layer(capsule(24, 15, 11, 3.5, 2.4), ANTENNA),
        layer(capsule(24, 15, 37, 3.5, 2.4), ANTENNA),
        layer(circle(11, 3.5, 2.3), TIP),
        layer(circle(37, 3.5, 2.3), TIP),
        layer(circle(24, 15, 3.2), OUTLINE),
        layer(rrect(9, 42, 16, 46.5, 1.2), OUTLINE),
        layer(rrect(32, 42, 39, 46.5, 1.2), OUTLINE),
        layer(rrect(2.5, 13.5, 45.5, 44.5, 6.5), OUTLINE),
        layer(rrect(4, 15, 44, 43, 5.2), vgrad(15, 43, SILVER_HI, SILVER_LO)),
        layer(rrect(sx0 - 1.3, sy0 - 1.3, sx1 + 1.3, sy1 + 1.3, 3.4), hexrgb("#26344d")),
        layer(screen, dgrad(sx0, sy0, sx1, sy1, SCREEN_HI, SCREEN_LO)),
        # A gloss band across the upper left of the glass.
        layer(
            polygon([(8, 18), (30, 18), (8, 31)]),
            (1.0, 1.0, 1.0, 0.16),
            clip=screen,
        ),
        layer(circle(39, 40.2, 1.5), LED),
    ]
    if motif == "play":
        layers.append(layer(polygon([(19.5, 22), (19.5, 33.5), (30.5, 27.75)]), WHITE))
    else:
        cx, cy = (24, 33.5)
        for r in (5.0, 9.5, 14.0):
            layers.append(layer(arc_band(cx, cy, r - 1.5, r + 0.3, -140, -40), SIGNAL, clip=screen))
        layers.append(layer(circle(cx, cy, 2.0), SIGNAL, clip=screen))
    return layers


# The 16 x 16 picture the program shows enlarged: drawn pixel by pixel so that every edge is
# crisp. '.' is transparent, '+' a half-transparent outline that rounds the corners.
APP_16 = [
    "....a......a....",
    ".....A....A.....",
    "......A..A......",
    ".......KK.......",
    ".+KKKKKKKKKKKK+.",
    ".KSSSSSSSSSSSSK.",
    ".KS1111111111SK.",
    ".KS2222W22222SK.",
    ".KS3333WW3333SK.",
    ".KS4444WWW444SK.",
    ".KS5555WW5555SK.",
    ".KS6666W66666SK.",
    ".KS7777777777SK.",
    ".KSSSSSSSSSSRSK.",
    ".KssssssssssssK.",
    ".+KKKKKKKKKKKK+.",
]


def app_16_pixels():
    palette = {
        ".": (0, 0, 0, 0),
        "+": (27, 36, 51, 96),
        "K": (27, 36, 51, 255),
        "A": (122, 134, 153, 255),
        "a": (213, 220, 230, 255),
        "S": (222, 228, 236, 255),
        "s": (150, 162, 178, 255),
        "W": (246, 249, 255, 255),
        "R": (227, 72, 58, 255),
    }
    for i in range(7):
        c = mix(SCREEN_HI, SCREEN_LO, i / 6.0)
        palette[str(i + 1)] = tuple(round(v * 255) for v in c) + (255,)
    if len(APP_16) != 16 or any(len(line) != 16 for line in APP_16):
        raise MediaError("the 16 x 16 drawing is not 16 x 16")
    return [[palette[ch] for ch in line] for line in APP_16]


def splash_background(width, height):
    top_left, bottom_right = hexrgb("#081534"), hexrgb("#c3cad4")
    mid = hexrgb("#1f3a6e")

    def paint(x, y):
        t = (x / width) * 0.35 + (y / height) * 0.65
        c = mix(top_left, mid, t / 0.55) if t < 0.55 else mix(mid, bottom_right, (t - 0.55) / 0.45)
        # Faint scan lines: a screen's texture, and detail for the encoder to keep.
        if int(y) % 2:
            c = tuple(v * 0.955 for v in c)
        return c

    return paint


def glow(cx, cy, r, colour, strength):
    def paint(x, y):
        d = math.sqrt((x - cx) ** 2 + (y - cy) ** 2) / r
        return (*colour, strength * max(0.0, 1.0 - d) ** 2)

    return layer(circle(cx, cy, r), paint)


def about_background(width, height):
    stops = [(0.0, hexrgb("#0a1430")), (0.62, hexrgb("#2c4a7a")), (1.0, hexrgb("#b9c2ce"))]

    def paint(x, y):
        t = y / height
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t <= t1:
                return mix(c0, c1, (t - t0) / (t1 - t0))
        return stops[-1][1]

    return paint


# --- 3 ICO writer -------------------------------------------------------------------------------
# Classic images only: BITMAPINFOHEADER, colour table, XOR bits bottom-up, then the AND mask.

def row_stride(bits_per_row):
    return (bits_per_row + 31) // 32 * 4


def median_cut(colours, count):
    """A deterministic palette of at most count colours for the given (r, g, b) list."""
    unique = sorted(set(colours))
    if len(unique) <= count:
        return unique
    boxes = [unique]
    while len(boxes) < count:
        spans = []
        for box in boxes:
            span = max(max(c[i] for c in box) - min(c[i] for c in box) for i in range(3))
            spans.append(span if len(box) > 1 else -1)
        widest = max(range(len(boxes)), key=lambda i: (spans[i], -i))
        if spans[widest] <= 0:
            break
        box = boxes.pop(widest)
        channel = max(range(3), key=lambda i: max(c[i] for c in box) - min(c[i] for c in box))
        box.sort(key=lambda c: (c[channel], c))
        half = len(box) // 2
        boxes[widest:widest] = [box[:half], box[half:]]
    return sorted(
        tuple(round(sum(c[i] for c in box) / len(box)) for i in range(3)) for box in boxes
    )


def nearest(palette, colour, cache):
    if colour not in cache:
        cache[colour] = min(
            range(len(palette)),
            key=lambda i: sum((palette[i][k] - colour[k]) ** 2 for k in range(3)),
        )
    return cache[colour]


def ico_image(pixels, bpp):
    height = len(pixels)
    width = len(pixels[0])
    opaque = [[p[3] >= 128 for p in row] for row in pixels]
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, bpp, 0, 0, 0, 0, 0, 0)
    body = bytearray()
    if bpp == 32:
        table = b""
        for row in reversed(pixels):
            for r, g, b, a in row:
                body += bytes((b, g, r, a))
    else:
        # Each image carries its own table, fitted to its colours. Index 0 stays black:
        # transparent pixels carry it, so AND-then-XOR leaves the background untouched.
        entries = 1 << bpp
        visible = [p[:3] for row in pixels for p in row if p[3] >= 128]
        palette = [(0, 0, 0)] + median_cut(visible, entries - 1)
        palette += [(0, 0, 0)] * (entries - len(palette))
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
        cache = {}
        stride = row_stride(width * bpp)
        for y in range(height - 1, -1, -1):
            indices = [
                nearest(palette, p[:3], cache) if opaque[y][x] else 0
                for x, p in enumerate(pixels[y])
            ]
            line = bytearray()
            if bpp == 8:
                line += bytes(indices)
            else:
                for x in range(0, width, 2):
                    line.append(indices[x] << 4 | (indices[x + 1] if x + 1 < width else 0))
            body += line + bytes(stride - len(line))
    mask = bytearray()
    mask_stride = row_stride(width)
    for y in range(height - 1, -1, -1):
        line = bytearray(mask_stride)
        for x in range(width):
            if not opaque[y][x]:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    return header + table + bytes(body) + bytes(mask)


def ico_file(images):
    """images: list of (pixels, bpp) in directory order."""
    blobs = [(len(p[0]), len(p), bpp, ico_image(p, bpp)) for p, bpp in images]
    out = bytearray(struct.pack("<HHH", 0, 1, len(blobs)))
    offset = 6 + 16 * len(blobs)
    for width, height, bpp, blob in blobs:
        colours = 16 if bpp == 4 else 0
        out += struct.pack(
            "<BBBBHHII", width % 256, height % 256, colours, 0, 1, bpp, len(blob), offset
        )
        offset += len(blob)
    for *_, blob in blobs:
        out += blob
    return bytes(out)


def icon(motif, size):
    return render(size, size, tv_layers(motif), scale=size / 48.0, ss=6)


def make_app_ico():
    p32 = icon("play", 32)
    p48 = icon("play", 48)
    p16 = app_16_pixels()
    return ico_file([(p32, 8), (p16, 8), (p48, 32), (p32, 32), (p16, 32)])


def make_splash_ico():
    p16, p32, p48 = icon("signal", 16), icon("signal", 32), icon("signal", 48)
    return ico_file(
        [(p16, 4), (p16, 8), (p16, 32), (p32, 4), (p32, 8), (p32, 32), (p48, 8), (p48, 32)]
    )


# --- 4 BMP writer -------------------------------------------------------------------------------


def bmp_file(pixels):
    height = len(pixels)
    width = len(pixels[0])
    stride = row_stride(width * 24)
    image = bytearray()
    for row in reversed(pixels):
        line = bytearray()
        for r, g, b, *_ in row:
            line += bytes((b, g, r))
        image += line + bytes(stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(image), 0, 0, 14 + 40)
    return head + info + bytes(image)


# --- text through ImageMagick -------------------------------------------------------------------


def have_font():
    try:
        listing = subprocess.run(
            ["convert", "-list", "font"], capture_output=True, text=True, check=True
        ).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        raise MediaError(f"ImageMagick's convert is needed: {error}") from error
    return any(line.strip() == f"family: {FONT_FAMILY}" for line in listing.splitlines())


def ppm_bytes(pixels):
    height = len(pixels)
    width = len(pixels[0])
    data = bytearray(f"P6\n{width} {height}\n255\n".encode())
    for row in pixels:
        for r, g, b, *_ in row:
            data += bytes((r, g, b))
    return bytes(data)


def read_ppm(data):
    # convert writes "P6\n<w> <h>\n255\n" and then the samples.
    parts = data.split(b"\n", 3)
    if parts[0] != b"P6" or parts[2] != b"255":
        raise MediaError("convert returned an unexpected picture")
    width, height = (int(v) for v in parts[1].split())
    raw = parts[3]
    if len(raw) != width * height * 3:
        raise MediaError("convert returned a truncated picture")
    return [
        [tuple(raw[(y * width + x) * 3 : (y * width + x) * 3 + 3]) for x in range(width)]
        for y in range(height)
    ]


def annotate(pixels, texts, workdir):
    """texts: list of (pointsize, fill, x, y, text), gravity north, shadowed."""
    source = os.path.join(workdir, "in.ppm")
    target = os.path.join(workdir, "out.ppm")
    with open(source, "wb") as f:
        f.write(ppm_bytes(pixels))
    command = ["convert", source, "-family", FONT_FAMILY, "-gravity", "north"]
    for size, fill, x, y, text in texts:
        command += ["-pointsize", str(size)]
        command += ["-fill", "#00000090", "-annotate", f"+{x + 1}+{y + 1}", text]
        command += ["-fill", fill, "-annotate", f"+{x}+{y}", text]
    command += ["-depth", "8", target]
    try:
        subprocess.run(command, check=True, capture_output=True)
    except (OSError, subprocess.CalledProcessError) as error:
        raise MediaError(f"convert could not set the product name: {error}") from error
    with open(target, "rb") as f:
        return read_ppm(f.read())


def make_about_bmp(workdir, with_text):
    width, height = 168, 240
    # The television at 2.4 times the icon's size, centred in the upper part, on a soft glow.
    scale = 2.4
    layers = [glow(84, 76, 72, hexrgb("#6fa8ff"), 0.35)]
    layers += _transformed(tv_layers("play"), scale, (width - 48 * scale) / 2, 16)
    pixels = render(width, height, layers, ss=4, background=about_background(width, height))
    if with_text:
        pixels = annotate(
            pixels,
            [(26, "#f4f7fb", 0, 146, "Tavrin"), (30, "#f4f7fb", 0, 180, "网络电视")],
            workdir,
        )
    return bmp_file(pixels)


def _transformed(layers, scale, dx, dy):
    """Layers drawn at scale and moved by (dx, dy) pixels."""
    out = []
    for (x0, y0, x1, y1), sample in layers:
        box = (x0 * scale + dx, y0 * scale + dy, x1 * scale + dx, y1 * scale + dy)
        out.append((box, lambda x, y, s=sample: s((x - dx) / scale, (y - dy) / scale)))
    return out


# --- 5 JPEG -------------------------------------------------------------------------------------


# What an Exif padding entry adds beyond its zero bytes: its own IFD entry. With fewer than five
# bytes the value would sit in the entry itself, so a padding is never shorter.
EXIF_PADDING_ENTRY = 12
EXIF_PADDING_MIN = 5


def exif_block(padding=0):
    """APP1 'Exif' with a little-endian TIFF holding one IFD; `padding` zero bytes in an Exif
    padding entry (tag 0xEA1C, as Windows' own photo tools write it) bring the file to its size."""
    software = b"Tavrin TV media script\0"
    entries = [
        (0x0112, 3, 1, 1),  # Orientation: top-left
        (0x011A, 5, 1, None),  # XResolution
        (0x011B, 5, 1, None),  # YResolution
        (0x0128, 3, 1, 2),  # ResolutionUnit: inch
        (0x0131, 2, len(software), None),  # Software
    ]
    if padding:
        if padding < EXIF_PADDING_MIN:
            raise MediaError(f"an Exif padding of {padding} bytes cannot be written")
        entries.append((0xEA1C, 7, padding, None))  # Padding, undefined bytes
    ifd_size = 2 + 12 * len(entries) + 4
    data_offset = 8 + ifd_size
    data = bytearray()
    ifd = bytearray(struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        if tag in (0x011A, 0x011B):
            ifd += struct.pack("<HHII", tag, kind, count, data_offset + len(data))
            data += struct.pack("<II", 72, 1)
        elif tag == 0x0131:
            ifd += struct.pack("<HHII", tag, kind, count, data_offset + len(data))
            data += software
        elif tag == 0xEA1C:
            ifd += struct.pack("<HHII", tag, kind, count, data_offset + len(data))
            data += bytes(count)
        else:
            ifd += struct.pack("<HHIHH", tag, kind, count, value, 0)
    ifd += struct.pack("<I", 0)
    tiff = b"II*\0" + struct.pack("<I", 8) + bytes(ifd) + bytes(data)
    payload = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(payload) + 2) + payload


def jpeg_segments(data):
    """Yields (marker, segment bytes) up to the start of scan; the rest as (0xDA, rest)."""
    if data[:2] != b"\xff\xd8":
        raise MediaError("cjpeg did not write a JPEG")
    pos = 2
    while pos < len(data):
        if data[pos] != 0xFF:
            raise MediaError("damaged JPEG marker stream")
        marker = data[pos + 1]
        if marker == 0xDA:
            yield marker, data[pos:]
            return
        length = struct.unpack(">H", data[pos + 2 : pos + 4])[0]
        yield marker, data[pos : pos + 2 + length]
        pos += 2 + length
    raise MediaError("JPEG without a scan")


def encode_jpeg(pixels, quality, workdir, padding=0):
    source = os.path.join(workdir, "splash.ppm")
    with open(source, "wb") as f:
        f.write(ppm_bytes(pixels))
    command = ["cjpeg", "-quality", str(quality), "-sample", "2x1,1x1,1x1", "-baseline", source]
    try:
        encoded = subprocess.run(command, check=True, capture_output=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        raise MediaError(
            f"cjpeg is needed (Debian package libjpeg-turbo-progs): {error}"
        ) from error
    # The Exif block takes the JFIF block's place right after the start of image, where Exif
    # readers look for it.
    out = bytearray(b"\xff\xd8")
    out += exif_block(padding)
    for marker, segment in jpeg_segments(encoded):
        if marker != 0xE0:
            out += segment
    return bytes(out)


def make_splash_jpg(workdir, with_text):
    width, height = 250, 159
    layers = [glow(125, 56, 80, hexrgb("#7fb2ff"), 0.30)]
    layers += _transformed(tv_layers("signal"), 1.85, 125 - 24 * 1.85, 8)
    pixels = render(width, height, layers, ss=3, background=splash_background(width, height))
    if with_text:
        pixels = annotate(pixels, [(24, "#f5f8fc", 0, 112, PRODUCT_NAME)], workdir)
    # The highest quality that leaves room for a padding up to the exact size the splash has.
    size = EXPECTED_SIZES["splash.jpg"]
    for quality in range(98, 40, -1):
        data = encode_jpeg(pixels, quality, workdir)
        room = size - len(data)
        if room == 0:
            return data
        if room >= EXIF_PADDING_ENTRY + EXIF_PADDING_MIN:
            return encode_jpeg(pixels, quality, workdir, room - EXIF_PADDING_ENTRY)
    raise MediaError("splash.jpg does not come down to its size")


# --- 6 WAV --------------------------------------------------------------------------------------


def make_splash_wav():
    rate, frames = 44100, 178584  # 4.05 s
    # Two bell-like notes, the second a fifth above, each panned a little to one side.
    notes = [(0.00, 880.0, (0.62, 0.38)), (0.42, 1318.5, (0.38, 0.62))]
    partials = [(1.0, 1.0, 1.15), (2.0, 0.28, 0.55), (3.01, 0.10, 0.30)]
    left = [0.0] * frames
    right = [0.0] * frames
    for start, freq, (pan_l, pan_r) in notes:
        first = int(start * rate)
        for i in range(first, frames):
            t = (i - first) / rate
            attack = 0.5 - 0.5 * math.cos(math.pi * min(1.0, t / 0.008))
            v = 0.0
            for ratio, amp, tau in partials:
                v += amp * math.exp(-t / tau) * math.sin(2 * math.pi * freq * ratio * t)
            v *= attack
            left[i] += v * pan_l
            right[i] += v * pan_r
    peak = max(max(abs(v) for v in left), max(abs(v) for v in right))
    gain = 0.35 / peak  # soft: well under full scale
    fade = int(0.25 * rate)
    samples = bytearray()
    for i in range(frames):
        tail = min(1.0, (frames - 1 - i) / fade)
        for v in (left[i], right[i]):
            samples += struct.pack("<h", round(v * gain * tail * 32767))
    # The format chunk is the 18-byte WAVEFORMATEX that Windows' own tools write: PCM with an
    # extra-size field of 0.
    fmt = struct.pack("<HHIIHHH", 1, 2, rate, rate * 4, 4, 16, 0)
    header = b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(samples)) + b"WAVE"
    header += b"fmt " + struct.pack("<I", len(fmt)) + fmt
    header += b"data" + struct.pack("<I", len(samples))
    return header + bytes(samples)


# --- 7 checks -----------------------------------------------------------------------------------


def check_ico(data, expected):
    count = struct.unpack("<HHH", data[:6])[2]
    if count != len(expected):
        raise MediaError(f"icon has {count} images, not {len(expected)}")
    for i, (size, bpp) in enumerate(expected):
        w, h, _, _, _, bits, length, offset = struct.unpack("<BBBBHHII", data[6 + 16 * i : 22 + 16 * i])
        hdr = struct.unpack("<IiiHH", data[offset : offset + 16])
        if (w, h, bits) != (size, size, bpp) or hdr != (40, size, size * 2, 1, bpp):
            raise MediaError(f"icon image {i} is not {size}x{size} at {bpp} bits")


def check_jpeg(data):
    markers = list(jpeg_segments(data))
    if markers[0][0] != 0xE1 or markers[0][1][4:10] != b"Exif\0\0":
        raise MediaError("splash.jpg does not open with its Exif block")
    frames = [s for m, s in markers if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC)]
    if len(frames) != 1 or frames[0][1] != 0xC0:
        raise MediaError("splash.jpg is not a baseline JPEG")
    frame = frames[0]
    precision, height, width, components = struct.unpack(">BHHB", frame[4:10])
    sampling = [frame[10 + 3 * i + 1] for i in range(components)]
    if (precision, width, height, components) != (8, 250, 159, 3) or sampling != [0x21, 0x11, 0x11]:
        raise MediaError("splash.jpg has the wrong frame")


def check_outputs(outputs):
    for name, size in EXPECTED_SIZES.items():
        if len(outputs[name]) != size:
            raise MediaError(f"{name} is {len(outputs[name])} bytes, not {size}")
    check_ico(outputs["app.ico"], [(32, 8), (16, 8), (48, 32), (32, 32), (16, 32)])
    check_ico(
        outputs["splash.ico"],
        [(16, 4), (16, 8), (16, 32), (32, 4), (32, 8), (32, 32), (48, 8), (48, 32)],
    )
    check_jpeg(outputs["splash.jpg"])


# --- 8 main -------------------------------------------------------------------------------------


def make_all(workdir):
    with_text = have_font()
    if not with_text:
        print(f"make_media: font {FONT_FAMILY!r} is not installed; pictures get shapes only",
              file=sys.stderr)
    outputs = {
        "app.ico": make_app_ico(),
        "splash.ico": make_splash_ico(),
        "splash.jpg": make_splash_jpg(workdir, with_text),
        "about.bmp": make_about_bmp(workdir, with_text),
        "splash.wav": make_splash_wav(),
    }
    check_outputs(outputs)
    return outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=MEDIA_DIR, help="folder to write into (default: media/)")
    parser.add_argument(
        "--check", action="store_true", help="remake and compare with the files in --out"
    )
    args = parser.parse_args()
    try:
        with tempfile.TemporaryDirectory() as workdir:
            outputs = make_all(workdir)
            if args.check:
                stale = []
                for name, data in outputs.items():
                    path = os.path.join(args.out, name)
                    try:
                        with open(path, "rb") as f:
                            same = f.read() == data
                    except OSError:
                        same = False
                    if not same:
                        stale.append(name)
                if stale:
                    print("make_media: out of date: " + ", ".join(stale), file=sys.stderr)
                    return 1
                return 0
            os.makedirs(args.out, exist_ok=True)
            for name, data in outputs.items():
                with open(os.path.join(args.out, name), "wb") as f:
                    f.write(data)
                print(f"{name}: {len(data)} bytes")
    except MediaError as error:
        print(f"make_media: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
