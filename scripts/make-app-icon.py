#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the application icon: dist/icons/io.github.vure.foc.svg and the PNGs of 16 to 256
pixels beside it. A three-phase rotor (three orange poles round a white hub) inside a white stator
ring, on a blue rounded square. Standard library only; run it again after changing the drawing."""
import math
import os
import struct
import sys
import zlib

NAME = "io.github.vure.foc"
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
SAMPLES = 4  # per axis, for smooth edges

BLUE = (31, 78, 140)
WHITE = (255, 255, 255)
ORANGE = (245, 166, 35)

# The drawing on a unit square, painted in this order: (kind, parameters, colour).
CORNER = 0.18
RING = (0.5, 0.5, 0.33, 0.075)  # centre x, y, radius, thickness
POLE_DISTANCE = 0.17
POLE_RADIUS = 0.085
HUB = 0.065


def poles():
    for k in range(3):
        a = math.radians(90 + 120 * k)
        yield 0.5 + POLE_DISTANCE * math.cos(a), 0.5 - POLE_DISTANCE * math.sin(a)


def colour_at(x, y):
    """The colour at a point of the unit square, or None outside the icon."""
    # Rounded square.
    cx = min(max(x, CORNER), 1 - CORNER)
    cy = min(max(y, CORNER), 1 - CORNER)
    if math.hypot(x - cx, y - cy) > CORNER:
        return None
    colour = BLUE
    if abs(math.hypot(x - RING[0], y - RING[1]) - RING[2]) <= RING[3] / 2:
        colour = WHITE
    for px, py in poles():
        if math.hypot(x - px, y - py) <= POLE_RADIUS:
            colour = ORANGE
    if math.hypot(x - 0.5, y - 0.5) <= HUB:
        colour = WHITE
    return colour


def png(size):
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            r = g = b = a = 0
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    c = colour_at((i + (si + 0.5) / SAMPLES) / size,
                                  (j + (sj + 0.5) / SAMPLES) / size)
                    if c:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            n = SAMPLES * SAMPLES
            row += bytes((r // a, g // a, b // a, 255 * a // n) if a else (0, 0, 0, 0))
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def svg():
    def hexcolour(c):
        return "#%02x%02x%02x" % c
    s = 256
    parts = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (s, s, s, s),
        '  <rect width="%d" height="%d" rx="%g" fill="%s"/>' % (s, s, CORNER * s, hexcolour(BLUE)),
        '  <circle cx="%g" cy="%g" r="%g" fill="none" stroke="%s" stroke-width="%g"/>'
        % (RING[0] * s, RING[1] * s, RING[2] * s, hexcolour(WHITE), RING[3] * s),
    ]
    for px, py in poles():
        parts.append('  <circle cx="%g" cy="%g" r="%g" fill="%s"/>'
                     % (px * s, py * s, POLE_RADIUS * s, hexcolour(ORANGE)))
    parts.append('  <circle cx="%g" cy="%g" r="%g" fill="%s"/>'
                 % (0.5 * s, 0.5 * s, HUB * s, hexcolour(WHITE)))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "dist", "icons")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, NAME + ".svg"), "w") as out:
        out.write(svg())
    for size in SIZES:
        with open(os.path.join(folder, "%s-%d.png" % (NAME, size)), "wb") as out:
            out.write(png(size))
    return 0


if __name__ == "__main__":
    sys.exit(main())
