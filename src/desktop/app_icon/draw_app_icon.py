#!/usr/bin/python3
"""Draws the program's icon, app_icon.png: a dark rounded tile with four
diagonal colour bands and a white Q, 256 x 256 8-bit RGBA."""
import sys
from PIL import Image, ImageDraw

SIZE = 256
SCALE = 4  # drawn large, then reduced for smooth edges


def draw():
    big = SIZE * SCALE
    tile = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(tile)
    m = 12 * SCALE
    d.rounded_rectangle((m, m, big - m, big - m), radius=44 * SCALE, fill=(28, 30, 38, 255))

    # Colour bands rising to the right, clipped to the tile.
    bands = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    b = ImageDraw.Draw(bands)
    colours = [(226, 48, 44, 255), (246, 170, 32, 255), (90, 190, 70, 255), (40, 150, 220, 255)]
    w = 22 * SCALE
    for i, c in enumerate(colours):
        x = 150 * SCALE + i * w
        b.polygon([(x, big), (x + w, big), (x + w + big // 3, 0), (x + big // 3, 0)], fill=c)
    mask = Image.new("L", (big, big), 0)
    ImageDraw.Draw(mask).rounded_rectangle((m, m, big - m, big - m), radius=44 * SCALE, fill=255)
    clip = Image.new("L", (big, big), 0)
    clip.paste(mask, (0, 0), bands.split()[3])
    tile.paste(bands, (0, 0), clip)

    q = ImageDraw.Draw(tile)
    cx, cy, r = 112 * SCALE, 116 * SCALE, 62 * SCALE
    q.ellipse((cx - r, cy - r, cx + r, cy + r), outline=(245, 245, 245, 255), width=20 * SCALE)
    q.line((cx + 20 * SCALE, cy + 20 * SCALE, cx + 78 * SCALE, cy + 78 * SCALE), fill=(245, 245, 245, 255),
           width=22 * SCALE)
    return tile.resize((SIZE, SIZE), Image.LANCZOS)


if __name__ == "__main__":
    draw().save(sys.argv[1] if len(sys.argv) > 1 else "app_icon.png", optimize=True)
