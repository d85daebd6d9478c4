#!/usr/bin/env python3
"""Makes the 33 built-in skins of Tavrin TV (skins/skin01.tvskin ... skin33.tvskin).

The layout written here is the one skinengine/src/skin_format.h documents; keep the two in
step. Every byte is deterministic, so the committed files can be checked against a fresh run:

    make_skins.py [--out DIR]     write the skins (default: ../skins beside this script)
    make_skins.py --check DIR     exit 1 if the files in DIR differ from what this script makes
"""

import argparse
import pathlib
import struct
import sys
import zlib

FORMAT_VERSION = 1
HEADER_LENGTH = 16
DIRECTORY_ENTRY_LENGTH = 12
TEXTURE_WIDTH = 64

# One row per skin, in the program's order: name, window background, window text, 3-D face,
# accent (selection), caption, glass tint, border radius, target size in bytes. The sizes are
# those of the program's original skin blocks; the texture blob takes up what the palette
# leaves, so each file reaches its size exactly.
SKINS = [
    ("Classic Grey", "d4d0c8", "000000", "d4d0c8", "0a246a", "0a246a", "808080", 0, 8321),
    ("Royal Blue", "dfe8f6", "0f1e33", "c4d5ee", "316ac5", "245edb", "3a6ea5", 3, 29572),
    ("Silver", "e3e4ea", "202124", "c8cad3", "7a8799", "9fa6b5", "b0b8c8", 3, 18469),
    ("Graphite", "2b2b2b", "e0e0e0", "3c3c3c", "5a7fa8", "1f1f1f", "606060", 2, 34105),
    ("Forest Green", "e4eee0", "13260f", "bcd3b0", "3f7f2f", "2f6b2a", "4f8f3f", 2, 11895),
    ("Olive", "ebe9d8", "2b2a15", "cfcba4", "7a7530", "6b6a2c", "9a9440", 2, 13443),
    ("Ruby", "f4e4e4", "3a0b0b", "e0b8b8", "a31f2b", "8c1b24", "c03040", 4, 14833),
    ("Amber", "f8efd9", "3b2a05", "eed39a", "d08a10", "b8740c", "e0a030", 4, 32237),
    ("Midnight Silver", "1c2027", "e6e9ee", "a4b0c0", "8fa3bf", "12151a", "9aa7ba", 4, 13192),
    ("Ocean", "dcecf2", "06303f", "a9d1df", "1779a0", "0f5e80", "2f9fc8", 5, 12518),
    ("Lavender", "ece6f4", "2a1d40", "cfc0e6", "7654b0", "5e3f96", "9c7fd0", 5, 41322),
    ("Rose", "f8e6ee", "40152a", "ecbfd2", "c44a82", "a83a6c", "e070a0", 6, 22560),
    ("Teal Night", "14282a", "d8efee", "23484b", "3fb0a8", "0c1a1b", "40a8a0", 4, 11204),
    ("Slate", "d9dee4", "1d252e", "b4bec9", "4a6584", "3b5068", "7d93ab", 3, 14309),
    ("Sand", "f1e9da", "3a2f1c", "dccaa6", "a07838", "8a6a38", "c8a870", 3, 36593),
    ("Chocolate", "2e211b", "f0e2d6", "5a4134", "c08a5a", "1e1511", "a0705a", 3, 35601),
    ("Plum", "241a2c", "eee2f4", "46345a", "b07ad0", "170f1d", "9a70c0", 5, 13278),
    ("Mint", "e4f5ee", "0f3326", "b5e3cf", "2aa878", "1d8a60", "50c898", 6, 24225),
    ("Steel Blue", "dbe3ec", "14202e", "aebccc", "46698f", "33506f", "6688aa", 2, 14614),
    ("Carbon", "121212", "d6d6d6", "2a2a2a", "7a7a7a", "000000", "505050", 1, 36008),
    ("Copper", "f2e3d8", "3a1e0c", "dfb394", "b8622c", "9a4f22", "d08050", 3, 12588),
    ("Arctic", "f4f8fb", "18232d", "dde7ef", "5b9bd5", "8fb8de", "c8e0f4", 6, 16735),
    ("Emerald Night", "0f2419", "d8f0e2", "1f4a33", "3fc07a", "081810", "30a060", 4, 23108),
    ("Sunset", "fbe7dc", "40180a", "f2bfa2", "e0603a", "c84a2a", "f08050", 6, 12765),
    ("Navy", "1a2338", "e0e6f4", "2c3a5c", "5f86d6", "0f1626", "4a6ab0", 3, 34223),
    ("Ash", "e8e8e8", "222222", "cccccc", "666666", "555555", "999999", 2, 11978),
    ("Aurora Glass", "101a24", "e6f4ff", "24384c", "46d0b8", "0a1018", "60e0d0", 8, 44110),
    ("Honey", "faf1d6", "3d2e00", "f0d98a", "c99a00", "a88000", "e8c040", 5, 22969),
    ("Crimson Night", "2a1014", "f6dfe2", "521e27", "d8404f", "1a080b", "c03040", 3, 11786),
    ("Sky", "e8f3fc", "0c2a44", "bcdcf4", "2f8ae0", "4aa0ea", "80c0f0", 7, 17335),
    ("Moss", "dde3d0", "222a14", "b8c49a", "5e7a2a", "4a6020", "88a050", 2, 27361),
    ("Indigo", "e2e4f4", "15183a", "b8bde6", "3f48b0", "2f3790", "6870d0", 4, 35663),
    ("Titanium", "3a3d42", "eceef0", "6b7079", "b8c0cc", "26282c", "a8b0bc", 5, 18045),
]


def rgb(text):
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def mix(a, b, t):
    """a moved a fraction t of the way towards b."""
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def luminance(c):
    return (299 * c[0] + 587 * c[1] + 114 * c[2]) / 1000


def contrast_text(c):
    return (0x10, 0x10, 0x10) if luminance(c) > 140 else (0xf4, 0xf4, 0xf4)


WHITE, BLACK = (255, 255, 255), (0, 0, 0)


def palette(bg_hex, text_hex, face_hex, accent_hex, caption_hex, tint_hex):
    """The named colours of one skin, derived from its six base colours (RGBA tuples)."""
    bg, text, face = rgb(bg_hex), rgb(text_hex), rgb(face_hex)
    accent, caption, tint = rgb(accent_hex), rgb(caption_hex), rgb(tint_hex)
    dark = luminance(bg) < 110
    caption_text = contrast_text(caption)
    inactive = mix(caption, bg, 0.6)
    tooltip = mix(caption, bg, 0.3) if dark else mix(text, caption, 0.25)
    colours = [
        ("window_background", bg),
        ("window_text", text),
        ("button_face", face),
        ("button_text", contrast_text(face)),
        ("highlight", mix(face, WHITE, 0.45)),
        ("shadow", mix(face, BLACK, 0.5)),
        ("menu_background", mix(bg, face, 0.35)),
        ("menu_text", text),
        ("selection_background", accent),
        ("selection_text", contrast_text(accent)),
        ("tooltip_background", tooltip),
        ("tooltip_text", contrast_text(tooltip)),
        ("caption_background", caption),
        ("caption_text", caption_text),
        ("caption_inactive_background", inactive),
        ("caption_inactive_text", mix(contrast_text(inactive), inactive, 0.35)),
        ("field_background", mix(bg, BLACK, 0.3) if dark else mix(bg, WHITE, 0.7)),
        ("field_text", text),
    ]
    out = [(name, c + (255,)) for name, c in colours]
    out.append(("glass_tint", tint + (0xa0,)))
    return out


def name_section(name):
    data = name.encode("ascii")
    assert 1 <= len(data) <= 64
    return data


def colour_section(colours):
    out = bytearray(struct.pack("<H", len(colours)))
    for name, (r, g, b, a) in colours:
        key = name.encode("ascii")
        out += struct.pack("<B", len(key)) + key + bytes((r, g, b, a))
    return bytes(out)


def metric_section(metrics):
    out = bytearray(struct.pack("<H", len(metrics)))
    for name, value in metrics:
        key = name.encode("ascii")
        out += struct.pack("<B", len(key)) + key + struct.pack("<i", value)
    return bytes(out)


def texture_section(number, length):
    """A grey noise tile of TEXTURE_WIDTH columns, `length` bytes including its width field.

    The noise comes from a small linear congruential generator seeded by the skin number, so
    it is the same on every run and every Python; values stay near mid-grey (a subtle grain).
    """
    assert length >= 2 + TEXTURE_WIDTH
    state = 0x9E3779B9 ^ (number * 2654435761 & 0xFFFFFFFF)
    pixels = bytearray()
    for _ in range(length - 2):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        pixels.append(112 + (state >> 16) % 32)
    return struct.pack("<H", TEXTURE_WIDTH) + bytes(pixels)


def assemble(sections):
    """Header, directory, sections in order, then the CRC-32 of all that."""
    body_offset = HEADER_LENGTH + DIRECTORY_ENTRY_LENGTH * len(sections)
    total = body_offset + sum(len(data) for _, data in sections) + 4
    out = bytearray()
    out += b"TVSKIN" + struct.pack("<HHHI", FORMAT_VERSION, HEADER_LENGTH, len(sections), total)
    offset = body_offset
    for tag, data in sections:
        out += tag + struct.pack("<II", offset, len(data))
        offset += len(data)
    for _, data in sections:
        out += data
    out += struct.pack("<I", zlib.crc32(out) & 0xFFFFFFFF)
    assert len(out) == total
    return bytes(out)


def make_skin(number, row):
    name, bg, text, face, accent, caption, tint, radius, size = row
    sections = [
        (b"NAME", name_section(name)),
        (b"COLR", colour_section(palette(bg, text, face, accent, caption, tint))),
        (b"METR", metric_section([("border_radius", radius), ("border_width", 1),
                                  ("padding", 4 + radius // 2)])),
    ]
    without_texture = len(assemble(sections + [(b"TEXR", b"")]))
    sections.append((b"TEXR", texture_section(number, size - without_texture)))
    data = assemble(sections)
    assert len(data) == size, (number, len(data), size)
    return data


def all_skins():
    return {f"skin{n:02d}.tvskin": make_skin(n, row) for n, row in enumerate(SKINS, start=1)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent / "skins")
    parser.add_argument("--check", type=pathlib.Path, metavar="DIR")
    args = parser.parse_args()
    skins = all_skins()
    assert len(skins) == 33
    if args.check:
        stale = [name for name, data in skins.items()
                 if not (args.check / name).is_file() or (args.check / name).read_bytes() != data]
        for name in stale:
            print(f"{args.check / name}: differs from make_skins.py output", file=sys.stderr)
        return 1 if stale else 0
    args.out.mkdir(parents=True, exist_ok=True)
    for name, data in skins.items():
        (args.out / name).write_bytes(data)
    print(f"wrote {len(skins)} skins, {sum(map(len, skins.values()))} bytes, to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
