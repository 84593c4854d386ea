#!/usr/bin/env python3
"""Draws the plugin's 160 x 90 RGBA thumbnail and writes it as assets/thumbnail.png.

The picture is a small multiview: four camera tiles on a dark rounded panel,
the first one marked with a red tally border, each with a "CAM n" label.
Only the Python standard library is used (zlib + struct), so the build needs
nothing else: run `python3 assets/make_thumbnail.py` and commit the PNG.
"""
import os
import struct
import zlib

WIDTH, HEIGHT = 160, 90
CORNER_RADIUS = 7
PANEL = (20, 24, 31)
TALLY = (226, 34, 40)
LABEL_BACK = (0, 0, 0)
LABEL_TEXT = (240, 240, 240)

# 3 x 5 glyphs for the labels, one string per row, '#' = lit.
GLYPHS = {
    "C": ["###", "#..", "#..", "#..", "###"],
    "A": [".#.", "#.#", "###", "#.#", "#.#"],
    "M": ["#.#", "###", "#.#", "#.#", "#.#"],
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["##.", "..#", ".#.", "#..", "###"],
    "3": ["##.", "..#", ".#.", "..#", "##."],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
    " ": ["...", "...", "...", "...", "..."],
}


def blend(under, over, alpha):
    return tuple(round(u + (o - u) * alpha) for u, o in zip(under, over))


def panel_coverage(x, y):
    """Share of pixel (x, y) inside the rounded panel, by 4 x 4 supersampling."""
    inside = 0
    for sy in range(4):
        for sx in range(4):
            px = x + (sx + 0.5) / 4
            py = y + (sy + 0.5) / 4
            cx = min(max(px, CORNER_RADIUS), WIDTH - CORNER_RADIUS)
            cy = min(max(py, CORNER_RADIUS), HEIGHT - CORNER_RADIUS)
            if (px - cx) ** 2 + (py - cy) ** 2 <= CORNER_RADIUS ** 2:
                inside += 1
    return inside / 16


def colour_bars(u, v):
    bars = [(235, 235, 235), (235, 235, 16), (16, 235, 235), (16, 235, 16),
            (235, 16, 235), (235, 16, 16), (16, 16, 235)]
    if v > 0.72:
        return (16, 16, 16) if int(u * 6) % 2 else (60, 60, 60)
    return bars[min(int(u * 7), 6)]


def landscape(u, v):
    sky = blend((70, 120, 200), (255, 180, 110), max(0.0, v - 0.15) * 1.4)
    sun = ((u - 0.7) ** 2 + ((v - 0.45) * 0.55) ** 2) ** 0.5
    if sun < 0.09:
        sky = (255, 236, 170)
    ridge = 0.58 + 0.12 * abs(((u * 3.1) % 2.0) - 1.0)
    if v > ridge:
        return blend((40, 70, 52), (22, 40, 30), min(1.0, (v - ridge) * 3))
    return sky


def presenter(u, v):
    back = blend((30, 60, 120), (12, 24, 60), v)
    head = ((u - 0.5) ** 2 + ((v - 0.38) * 0.55) ** 2) ** 0.5
    if head < 0.1:
        return (232, 190, 160)
    shoulders = ((u - 0.5) ** 2 + ((v - 1.02) * 0.62) ** 2) ** 0.5
    if shoulders < 0.27:
        return (45, 45, 52)
    return back


def stage(u, v):
    floor = blend((50, 30, 70), (20, 10, 30), v)
    for centre, colour in ((0.2, (255, 60, 160)), (0.5, (80, 200, 255)), (0.8, (255, 210, 60))):
        beam = abs(u - centre - (v - 0.5) * 0.25 * (centre - 0.5) * 4)
        width = 0.04 + v * 0.08
        if beam < width:
            floor = blend(floor, colour, 0.55 * (1 - beam / width))
    return floor


SCENES = [colour_bars, landscape, presenter, stage]


def draw_text(pixels, text, left, top):
    for i, ch in enumerate(text):
        glyph = GLYPHS[ch]
        for gy, row in enumerate(glyph):
            for gx, cell in enumerate(row):
                if cell == "#":
                    pixels[top + gy][left + i * 4 + gx] = LABEL_TEXT


def make_picture():
    pixels = [[PANEL for _ in range(WIDTH)] for _ in range(HEIGHT)]
    margin, gap = 5, 4
    tile_w = (WIDTH - 2 * margin - gap) // 2
    tile_h = (HEIGHT - 2 * margin - gap) // 2
    for tile in range(4):
        left = margin + (tile % 2) * (tile_w + gap)
        top = margin + (tile // 2) * (tile_h + gap)
        scene = SCENES[tile]
        for y in range(tile_h):
            for x in range(tile_w):
                pixels[top + y][left + x] = scene((x + 0.5) / tile_w, (y + 0.5) / tile_h)
        # Label strip along the bottom-left of the tile.
        text = "CAM %d" % (tile + 1)
        strip_w = len(text) * 4 + 3
        for y in range(tile_h - 9, tile_h):
            for x in range(strip_w):
                under = pixels[top + y][left + x]
                pixels[top + y][left + x] = blend(under, LABEL_BACK, 0.6)
        draw_text(pixels, text, left + 2, top + tile_h - 7)
        if tile == 0:
            for y in range(-2, tile_h + 2):
                for x in range(-2, tile_w + 2):
                    if x < 0 or y < 0 or x >= tile_w or y >= tile_h:
                        pixels[top + y][left + x] = TALLY
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            alpha = round(255 * panel_coverage(x, y))
            row.extend(pixels[y][x])
            row.append(alpha)
        rows.append(bytes(row))
    return rows


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(rows):
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "thumbnail.png")
    with open(out, "wb") as f:
        f.write(encode_png(make_picture()))
    print("wrote %s" % out)


if __name__ == "__main__":
    main()
