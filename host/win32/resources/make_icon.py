#!/usr/bin/env python3
"""Draws app_icon.ico: one 48x48 RGBA image stored as PNG (a white speech bubble on teal)."""
import struct
import zlib
from pathlib import Path

SIZE = 48
SAMPLES = 4  # per axis, for smooth edges


def inside_rounded_square(x, y):
    radius, lo, hi = 10.0, 1.0, SIZE - 1.0
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_bubble(x, y):
    ellipse = ((x - 24) / 15.0) ** 2 + ((y - 22) / 11.5) ** 2 <= 1.0
    # the tail: a triangle below the left of the ellipse
    tail = 30 <= y <= 39 and 13 <= x <= 22 and (x - 13) >= (y - 30) * 0.9 and x <= 22 - (y - 30) * 0.5
    return ellipse or tail


def pixel(px, py):
    teal, white = (0x1F, 0x7A, 0x8C), (0xFF, 0xFF, 0xFF)
    cover = bubble = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x, y = px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES
            if inside_rounded_square(x, y):
                cover += 1
                bubble += inside_bubble(x, y)
    if cover == 0:
        return (0, 0, 0, 0)
    mix = bubble / cover
    rgb = tuple(round(t + (w - t) * mix) for t, w in zip(teal, white))
    return rgb + (round(255 * cover / SAMPLES ** 2),)


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(image):
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


if __name__ == "__main__":
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    Path(__file__).with_name("app_icon.ico").write_bytes(ico(png(SIZE, SIZE, rows)))
