#!/usr/bin/env python3
"""Packs the demo's code (bank 2, from 0x8000) and a generated Layer 2
picture (banks 8 to 10) into a .nex file: make_nex.py CODE.bin OUT.nex"""

import sys

BANK = 16384


def picture():
    """256 x 192 pixels, one RRRGGGBB byte each: colour bands and a diagonal
    weave, never the transparent index 0xE3."""
    pixels = bytearray()
    for y in range(192):
        for x in range(256):
            colour = (x & 0xE0) | ((y >> 3) & 0x1C) | (((x + y) >> 5) & 0x03)
            pixels.append(0xE2 if colour == 0xE3 else colour)
    return pixels


def main(code_path, out_path):
    code = open(code_path, "rb").read()
    if len(code) > BANK:
        sys.exit(f"{code_path}: {len(code)} bytes do not fit in bank 2")
    banks = {2: code.ljust(BANK, b"\0")}
    layer2 = picture()
    for index in range(3):
        banks[8 + index] = bytes(layer2[index * BANK:(index + 1) * BANK])

    header = bytearray(512)
    header[0:8] = b"NextV1.2"
    header[8] = 0                       # 768 KB is enough
    header[9] = len(banks)
    header[12:14] = (0xBFF0).to_bytes(2, "little")  # SP
    header[14:16] = (0x8000).to_bytes(2, "little")  # PC
    for bank in banks:
        header[18 + bank] = 1
    order = [5, 2, 0, 1, 3, 4] + list(range(6, 112))
    body = b"".join(banks[bank] for bank in order if bank in banks)
    with open(out_path, "wb") as out:
        out.write(header + body)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
