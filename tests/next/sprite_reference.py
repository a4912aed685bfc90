#!/usr/bin/env python3
"""Reference renderer for the Next's sprites, kept apart from the C++.

Usage: sprite_reference.py SEED OUTPUT

Builds a seeded random scene (attribute table, pattern memory, sprite
palette, transparent index, clip window, NextREG 0x15, sprite mask, line
range and a background image), draws the sprites over the background and
computes the sprite status byte. OUTPUT holds, in order:

  attributes 1024 | patterns 16384 | palette 256 x u16 LE | transparent 1 |
  clip 4 | control 1 | first 1 (u16 LE: 2 bytes) | end (u16 LE: 2 bytes) |
  mask 256*192 | background 640*256*3 | expected image 640*256*3 | status 1
"""

import random
import struct
import sys

WIDTH, LINES = 640, 256


def rgb_of(colour9):
    def widen(v):
        return ((v << 5) | (v << 2) | (v >> 1)) & 0xFF
    return (widen((colour9 >> 6) & 7), widen((colour9 >> 3) & 7), widen(colour9 & 7))


def to_signed9(v8):
    return v8 - 256 if v8 & 0x80 else v8


def resolve(attr):
    """The visible sprites in sprite order, as dicts."""
    shown = []
    anchor = None          # the last visible anchor's resolved values
    anchor_visible = False
    for n in range(128):
        b0, b1, b2, b3, b4 = attr[n * 8:n * 8 + 5]
        if not (b3 & 0x40):
            b4 = 0
        is_relative = (b3 & 0x40) and (b4 >> 6) == 1
        if not is_relative:
            anchor_visible = bool(b3 & 0x80)
            if not anchor_visible:
                continue
            four = bool(b4 & 0x80)
            anchor = {
                "n": n,
                "x": ((b2 & 1) << 8) | b0,
                "y": ((b4 & 1) << 8) | b1,
                "four": four,
                "half": (b3 & 0x3F) * 2 + ((b4 >> 6) & 1 if four else 0),
                "pal": b2 >> 4,
                "rot": bool(b2 & 2), "mx": bool(b2 & 8), "my": bool(b2 & 4),
                "xs": (b4 >> 3) & 3, "ys": (b4 >> 1) & 3,
                "unified": bool(b4 & 0x20),
            }
            shown.append(dict(anchor))
            continue
        if anchor is None or not anchor_visible or not (b3 & 0x80):
            continue
        a = anchor
        if a["unified"]:
            rot, mx, my, xs, ys = a["rot"], a["mx"], a["my"], a["xs"], a["ys"]
        else:
            rot = mx = my = False
            xs = ys = 0
        ox, oy = b0, b1
        if rot:
            ox, oy = oy, ox
        if rot != mx:
            ox = (-ox) & 0xFF
        if my:
            oy = (-oy) & 0xFF
        dx = to_signed9(ox) << xs if to_signed9(ox) >= 0 else -((-to_signed9(ox)) << xs)
        dy = to_signed9(oy) << ys if to_signed9(oy) >= 0 else -((-to_signed9(oy)) << ys)
        pal = b2 >> 4
        if b2 & 1:
            pal = (pal + a["pal"]) % 16
        if a["unified"]:
            r1 = bool(b2 & 2)
            s_rot = r1 != a["rot"]
            s_mx = ((bool(b2 & 4) != r1) if a["rot"] else bool(b2 & 8)) != a["mx"]
            s_my = ((bool(b2 & 8) != r1) if a["rot"] else bool(b2 & 4)) != a["my"]
            s_xs, s_ys = a["xs"], a["ys"]
        else:
            s_rot, s_mx, s_my = bool(b2 & 2), bool(b2 & 8), bool(b2 & 4)
            s_xs, s_ys = (b4 >> 3) & 3, (b4 >> 1) & 3
        half = (b3 & 0x3F) * 2 + ((b4 >> 5) & 1 if a["four"] else 0)
        if b4 & 1:
            half = (a["half"] + half) & 0x7F
        shown.append({
            "n": n, "x": (a["x"] + dx) & 0x1FF, "y": (a["y"] + dy) & 0x1FF,
            "four": a["four"], "half": half, "pal": pal,
            "rot": s_rot, "mx": s_mx, "my": s_my, "xs": s_xs, "ys": s_ys,
        })
    return shown


def pattern_index(s, r, c, patterns, transparent):
    """Palette index of source pixel (r, c), or None when transparent."""
    cx = 15 - c if s["mx"] else c
    ry = 15 - r if s["my"] else r
    if s["rot"]:
        row, col = 15 - cx, ry
    else:
        row, col = ry, cx
    if s["four"]:
        byte = patterns[s["half"] * 128 + row * 8 + col // 2]
        nib = (byte & 0x0F) if col % 2 else (byte >> 4)
        if nib == transparent & 0x0F:
            return None
        return (nib | (s["pal"] << 4)) & 0xFF
    byte = patterns[(s["half"] * 128 & ~0xFF) + row * 16 + col]
    if byte == transparent:
        return None
    return (byte + (s["pal"] << 4)) & 0xFF


def draw(image, mask, attr, patterns, palette, transparent, clip, control, first, end):
    x1, x2, y1, y2 = clip
    if not control & 2:
        lines = set(range(y1 + 32, y2 + 33)) - set(range(224, 512))
        pixels = range(x1 * 2 + 64, x2 * 2 + 66)
    elif control & 0x20:
        lines = set(range(y1, y2 + 1))
        pixels = range(x1 * 4, x2 * 4 + 4)
    else:
        lines = set(range(256))
        pixels = range(640)
    lines = {y for y in lines if first <= y < end and y < 256}
    pixel_set = set(pixels)
    order = resolve(attr)
    if control & 0x40:
        order = order[::-1]
    for s in order:
        for r in range(16):
            out_lines = [(s["y"] + (r << s["ys"]) + k) & 0x1FF for k in range(1 << s["ys"])]
            out_lines = [y for y in out_lines if y in lines]
            if not out_lines:
                continue
            for c in range(16):
                idx = pattern_index(s, r, c, patterns, transparent)
                if idx is None:
                    continue
                colour = rgb_of(palette[idx] & 0x1FF)
                for i in range(1 << s["xs"]):
                    q = (s["x"] + (c << s["xs"]) + i) & 0x1FF
                    if q > 319:
                        continue
                    for y in out_lines:
                        if 32 <= y <= 223 and 32 <= q < 288 and mask[(y - 32) * 256 + q - 32] & 8:
                            continue
                        for p in (2 * q, 2 * q + 1):
                            if p in pixel_set:
                                o = (y * WIDTH + p) * 3
                                image[o:o + 3] = bytes(colour)


def status(attr, patterns, transparent, tstates_per_line):
    shown = resolve(attr)
    taken = set()
    collision = 0
    for s in shown:
        for r in range(16):
            for c in range(16):
                if pattern_index(s, r, c, patterns, transparent) is None:
                    continue
                for j in range(1 << s["ys"]):
                    y = ((r << s["ys"]) + s["y"] + j) & 0x1FF
                    if y > 255:
                        continue
                    for i in range(1 << s["xs"]):
                        x = ((c << s["xs"]) + s["x"] + i) & 0x1FF
                        if x > 319:
                            continue
                        if (x, y) in taken:
                            collision = 1
                        taken.add((x, y))
    load = [129] * 256
    for s in shown:
        for k in range(16 << s["ys"]):
            y = (s["y"] + k) & 0x1FF
            if y < 256:
                load[y] += 16 << s["xs"]
    overflow = 1 if any(v > 8 * tstates_per_line for v in load) else 0
    return collision | (overflow << 1)


def scene(seed):
    rnd = random.Random(seed)
    transparent = rnd.choice([0xE3, 0x00, 0x5A])
    attr = bytearray(1024)
    for n in range(128):
        kind = rnd.random()
        b = [rnd.randrange(256) for _ in range(5)]
        b[3] = (b[3] & 0x3F) | (0x80 if rnd.random() < 0.85 else 0)
        if kind < 0.25:        # plain four-byte anchor
            b[4] = 0
        elif kind < 0.55:      # extended anchor
            b[3] |= 0x40
            b[4] &= 0xBF if rnd.random() < 0.5 else 0xFF
            if (b[4] >> 6) == 1:
                b[4] |= 0x80
        else:                  # relative sprite
            b[3] |= 0x40
            b[4] = 0x40 | (b[4] & 0x3F)
            b[0] = rnd.randrange(256) if rnd.random() < 0.5 else rnd.choice([0xF0, 0x10, 0x00, 0xE0, 0x80])
            b[1] = rnd.randrange(256) if rnd.random() < 0.5 else rnd.choice([0xF0, 0x10, 0x00, 0x20, 0x80])
        attr[n * 8:n * 8 + 5] = bytes(b)
    patterns = bytearray(rnd.randbytes(16384))
    for i in range(16384):
        if rnd.random() < 0.4:
            patterns[i] = rnd.choice([transparent, (transparent & 0x0F) * 0x11])
    palette = [rnd.randrange(0x800) for _ in range(256)]
    clip = [rnd.randrange(0, 120), rnd.randrange(130, 256), rnd.randrange(0, 100), rnd.randrange(100, 256)]
    if rnd.random() < 0.3:
        clip = [0, 255, 0, 191]
    control = [0x01, 0x03, 0x23, 0x41, 0x43, 0x63][seed % 6]
    first = rnd.choice([0, 0, 10, 100])
    end = rnd.choice([256, 256, 150, 224])
    mask = bytearray(256 * 192)
    for _ in range(6):
        x0, y0 = rnd.randrange(256), rnd.randrange(192)
        for y in range(y0, min(192, y0 + 40)):
            for x in range(x0, min(256, x0 + 60)):
                mask[y * 256 + x] = rnd.choice([8, 9, 1, 0])
    background = bytearray(rnd.randbytes(WIDTH * LINES * 3))
    return attr, patterns, palette, transparent, clip, control, first, end, mask, background


def main():
    seed, output = int(sys.argv[1]), sys.argv[2]
    attr, patterns, palette, transparent, clip, control, first, end, mask, background = scene(seed)
    image = bytearray(background)
    draw(image, mask, attr, patterns, palette, transparent, clip, control, first, end)
    with open(output, "wb") as f:
        f.write(attr)
        f.write(patterns)
        f.write(b"".join(struct.pack("<H", e) for e in palette))
        f.write(bytes([transparent]))
        f.write(bytes(clip))
        f.write(bytes([control]))
        f.write(struct.pack("<HH", first, end))
        f.write(mask)
        f.write(background)
        f.write(image)
        f.write(bytes([status(attr, patterns, transparent, 228)]))


if __name__ == "__main__":
    main()
