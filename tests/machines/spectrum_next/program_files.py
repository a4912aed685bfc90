#!/usr/bin/env python3
"""Writes the .nex, .fxi, SNA and Z80 files the Next's loading tests read.

Usage: program_files.py OUTPUT_DIR

Every 16 KB bank n is filled with bank_byte(n), so a test can tell where each
bank landed.
"""

import struct
import sys
from pathlib import Path

BANK = 16384


def bank_byte(n):
    return (0x10 + n) & 0xFF


def bank(n):
    return bytes([bank_byte(n)]) * BANK


def nex(banks, sp, pc, border, entry_bank, port_ff, screen_flags=0):
    """A .nex file: 512-byte header, loading screens, banks in the order 5, 2, 0, 1, 3, 4, 6..111."""
    header = bytearray(512)
    header[0:4] = b"Next"
    header[4:8] = b"V1.2"
    header[9] = len(banks)
    header[10] = screen_flags
    header[11] = border
    struct.pack_into("<HH", header, 12, sp, pc)
    for b in banks:
        header[18 + b] = 1
    header[138] = port_ff
    header[139] = entry_bank
    screens = b""
    if screen_flags & 0x02:
        screens += bytes([0x38]) * 6912
    order = [5, 2, 0, 1, 3, 4] + list(range(6, 112))
    body = b"".join(bank(b) for b in order if b in banks)
    return bytes(header) + screens + body


def sna_header(im, border, sp, iff2=True):
    """SNA registers: I=0x3F, alternates 0x1111-0x4444, HL 0x5555, DE 0x6666, BC 0x7777, IY 0x5C3A, IX 0x8888, R 0x12, AF 0x9999."""
    return struct.pack(
        "<BHHHHHHHHHBBHHBB",
        0x3F, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x5C3A, 0x8888,
        0x04 if iff2 else 0x00, 0x12, 0x9999, sp, im, border,
    )


def sna48(pc, im):
    ram = bytearray(bank(5) + bank(2) + bank(0))
    sp = 0xFF00
    struct.pack_into("<H", ram, sp - 0x4000, pc)
    return sna_header(im, 5, sp) + bytes(ram)


def sna128(pc, port_7ffd):
    paged = port_7ffd & 7
    assert paged not in (2, 5)
    data = sna_header(1, 2, 0xF000) + bank(5) + bank(2) + bank(paged)
    data += struct.pack("<HBB", pc, port_7ffd, 0)
    data += b"".join(bank(n) for n in range(8) if n not in (2, 5, paged))
    return data


def z80_registers(pc, im):
    """The 30-byte Z80 header, uncompressed data flag clear."""
    h = bytearray(30)
    h[0], h[1] = 0x99, 0x99  # A, F
    struct.pack_into("<HHHH", h, 2, 0x7777, 0x5555, pc, 0xFF00)
    h[10] = 0x3F
    h[11] = 0x12
    h[12] = 3 << 1  # border 3
    struct.pack_into("<HHHH", h, 13, 0x6666, 0x3333, 0x2222, 0x1111)
    h[21], h[22] = 0x44, 0x44
    struct.pack_into("<HH", h, 23, 0x5C3A, 0x8888)
    h[27], h[28] = 1, 1
    h[29] = im
    return h


def z80_48(pc, im):
    return bytes(z80_registers(pc, im)) + bank(5) + bank(2) + bank(0)


def z80_128(pc, port_7ffd, im):
    h = z80_registers(0, im)
    extra = bytearray(54)
    struct.pack_into("<H", extra, 0, pc)
    extra[2] = 4  # 128K under version 3
    extra[3] = port_7ffd
    data = bytes(h) + struct.pack("<H", len(extra)) + bytes(extra)
    for n in range(8):
        data += struct.pack("<HB", 0xFFFF, n + 3) + bank(n)
    return data


CODE, BSS = 0, 2


def fxi_image(entry, regions, page=None, page_address=0):
    """One FXI image, version 3; regions are (kind, data, declared size, address)."""
    entries = b"".join(struct.pack("<BHHH", kind, len(data), size, address) for kind, data, size, address in regions)
    data = b"".join(data for _, data, _, _ in regions)
    total = 17 + len(entries) + len(data)
    header = b"FXI\0" + struct.pack("<BBBHHHBBH", 3, 0, 0, total, entry, page_address,
                                      0xFF if page is None else page, len(regions), 0)
    return header + entries + data


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    files = {
        "game.nex": nex([5, 2, 0, 48], sp=0xFE00, pc=0x8000, border=3, entry_bank=3, port_ff=0x06,
                        screen_flags=0x02),
        "pc0.nex": nex([5], sp=0x7000, pc=0, border=1, entry_bank=0, port_ff=0),
        "48k.sna": sna48(pc=0x8123, im=3),
        "128k.sna": sna128(pc=0xC123, port_7ffd=0x1B),
        "48k.z80": z80_48(pc=0x9000, im=1),
        "128k.z80": z80_128(pc=0xC000, port_7ffd=0x04, im=2),
        # A 16-byte CODE region declared 0x100 long, an empty region over ROM,
        # then an image that brings page 0x20 into slot 5.
        "regions.fxi": fxi_image(0x8000, [(CODE, bytes(range(1, 17)), 0x100, 0x8000), (BSS, b"", 0, 0x0000)])
        + fxi_image(0xA000, [(CODE, b"\xAA\xBB\xCC\xDD", 4, 0xA000)], page=0x20, page_address=0xA000),
        "rom.fxi": fxi_image(0x8000, [(CODE, b"\x01", 0x10, 0x0000)]),
        "past_end.fxi": fxi_image(0x8000, [(CODE, b"", 0x10, 0x4000), (CODE, b"\x01", 0x20, 0xFFF0)]),
        "outside_slot.fxi": fxi_image(0xA000, [(CODE, b"\x01\x02", 4, 0x8000)], page=0x20, page_address=0xA000),
        "second_bad.fxi": fxi_image(0x8000, [(CODE, b"\x11\x22", 2, 0x8000)])
        + fxi_image(0x9000, [(CODE, b"\x01", 1, 0x9000), (CODE, b"\x01", 2, 0x3FFF)]),
        "rom_page.fxi": fxi_image(0x8000, [(CODE, b"\x01\x02", 2, 0x8000)], page=0xE0, page_address=0x8000),
        "page_60.fxi": fxi_image(0xC000, [(CODE, b"\x5A\x5A", 2, 0xC000)], page=0x60, page_address=0xC000),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)


if __name__ == "__main__":
    main()
