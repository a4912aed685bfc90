#!/usr/bin/python3
"""Reference for the icon renderer: reads a PNG and writes the RGBA bytes of
its alpha-weighted box-filter rendering at EDGE x EDGE.
Usage: box_filter.py PNG EDGE OUT"""
import sys
from PIL import Image


def render(img, n):
    w, h = img.size
    src = img.load()

    def cover(i, s):
        first = s * i // n
        end = max(first + 1, min(s, -(-s * (i + 1) // n)))
        return range(first, end)

    out = bytearray()
    for y in range(n):
        rows = cover(y, h)
        for x in range(n):
            a = r = g = b = c = 0
            for sy in rows:
                for sx in cover(x, w):
                    pr, pg, pb, pa = src[sx, sy]
                    a += pa
                    r += pr * pa
                    g += pg * pa
                    b += pb * pa
                    c += 1
            if a:
                out += bytes((r // a, g // a, b // a, a // c))
            else:
                out += bytes((0, 0, 0, a // c))
    return bytes(out)


if __name__ == "__main__":
    image = Image.open(sys.argv[1])
    assert image.mode == "RGBA"
    with open(sys.argv[3], "wb") as f:
        f.write(render(image, int(sys.argv[2])))
