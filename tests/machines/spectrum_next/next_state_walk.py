#!/usr/bin/env python3
"""Walks a raw Next savestate file record by record, kept apart from the C++.

Usage: next_state_walk.py SAVESTATE

Reads the header, then every field of the Next's payload in its documented
order with its documented encoding, and checks the sizes of the fixed-size
records. Prints one line per checked record ("name bytes"), the slot lines
("slot N empty" / "slot N idle" / "slot N card"), and "end BYTES" when the
walk stops exactly at the end of the payload. Exits 1 on any mismatch.
"""

import struct
import sys


class Walk:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.lines = []

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError(f"payload ends at {len(self.data)}, needed {self.pos + n}")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, fmt):
        return struct.unpack("<" + fmt, self.take(struct.calcsize("<" + fmt)))

    def u8(self): return self.unpack("B")[0]
    def u16(self): return self.unpack("H")[0]
    def u32(self): return self.unpack("I")[0]
    def u64(self): return self.unpack("Q")[0]

    def boolean(self):
        v = self.u8()
        if v > 1:
            raise ValueError(f"bool {v} at {self.pos - 1}")
        return v

    def tag(self):
        v = self.u8()
        if v > 1:
            raise ValueError(f"option tag {v} at {self.pos - 1}")
        return v

    def enum(self, count):
        v = self.u32()
        if v >= count:
            raise ValueError(f"enum {v} >= {count} at {self.pos - 4}")
        return v

    def bools(self, n):
        for _ in range(n):
            self.boolean()

    def block(self, expected=None):
        n = self.u64()
        if expected is not None and n != expected:
            raise ValueError(f"block of {n}, expected {expected}")
        return self.take(n)

    def opt_u8(self):
        if self.tag():
            self.u8()

    def sized(self, name, sizes, fn):
        start = self.pos
        fn()
        size = self.pos - start
        if size not in sizes:
            raise ValueError(f"{name} took {size} bytes, expected {sizes}")
        self.lines.append(f"{name} {size}")


def bus_cycle(w):
    kind = w.enum(8)
    w.u16()
    if kind in (2, 4):
        w.u8()


def cpu(w):
    if w.tag():
        bus_cycle(w)
    if w.tag():
        bus_cycle(w)
        w.u32()
    w.unpack("III")
    w.unpack("13H")
    w.u8(); w.u8()
    w.enum(3); w.boolean(); w.boolean()     # registers
    w.enum(7); w.u8(); w.enum(2); w.enum(2); w.enum(3)
    w.u8(); w.u8(); w.enum(4); w.u8(); w.u8()
    w.u16(); w.u16(); w.u8(); w.u8(); w.u32(); w.u8()
    w.enum(16); w.u8(); w.u8(); w.enum(2); w.u16()
    if w.tag():
        w.enum(25)
    w.boolean(); w.u32()


def ay(w):
    w.take(16); w.u8(); w.unpack("3H"); w.bools(3); w.u16(); w.u32(); w.boolean()
    w.u32(); w.u8(); w.u8(); w.bools(3); w.unpack("4d")


def tape_player(w):
    for _ in range(w.u64()):
        w.u64(); w.boolean()
    w.unpack("4Q"); w.u64(); w.bools(2)
    if w.tag():  # the tape still to make and the place in it
        if w.enum(2) == 0:
            for _ in range(w.u64()):
                w.u8(); w.block(); w.u8()
        else:
            w.block()
        w.boolean(); w.unpack("2Q")
        for _ in range(w.u64()):
            w.u64(); w.u32()
        for _ in range(w.u64()):
            w.unpack("2Q")
        w.u64(); w.boolean(); w.unpack("2Q"); w.boolean()


def opt_text(w):
    if w.tag():
        w.block().decode("utf-8")


def sd_slot(w, slot):
    start = w.pos
    if not w.tag():
        w.lines.append(f"slot {slot} empty {w.pos - start}")
        return
    phase = w.enum(6)
    if phase == 1:
        count = w.u8()
        if count > 5:
            raise ValueError("collecting count above 5")
        w.take(6)
    elif phase == 2:
        data = w.block()
        if w.u64() > len(data):
            raise ValueError("response position beyond its data")
    elif phase == 3:
        w.u32()
        chunk = w.block()
        if w.u64() > len(chunk):
            raise ValueError("read position beyond its block")
    elif phase in (4, 5):
        w.u32(); w.boolean(); w.block()
    pending = w.enum(4)
    if pending:
        w.u32()
    w.bools(3); w.u32(); w.u32(); w.boolean()
    previous = -1
    for _ in range(w.u64()):
        sector = w.u32()
        if sector <= previous:
            raise ValueError("overlay not in ascending sector order")
        previous = sector
        w.block(512)
    w.take(16)
    w.opt_u8()
    card = w.data[start:w.pos]
    idle = (len(card) == 46 and card[:9] == bytes([1] + [0] * 8) and card[9:12] == bytes(3)
            and card[12:20] == bytes(8) and card[20] == 0 and card[21:29] == bytes(8) and card[45] == 0)
    w.lines.append(f"slot {slot} {'idle' if idle else 'card'} {len(card)}")


def layer2(w):
    w.bools(4); w.take(4); w.u16(); w.u8(); w.take(5)
    if w.u64() != 2048:
        raise ValueError("palette count")
    w.unpack("2048H")
    w.u8(); w.u8(); w.unpack("3Q"); w.boolean(); w.opt_u8(); w.u8(); w.u8()


def uart(w):
    w.u16(); w.u8(); w.u8(); w.take(1024); w.unpack("3Q"); w.opt_u8(); w.bools(3)
    w.take(64); w.unpack("3Q"); w.opt_u8(); w.u32(); w.u32()


def bus(w):
    w.block(4194304); w.u8(); w.take(8); w.enum(3)          # memory
    w.u8(); w.bools(3); w.take(8)                            # ula port
    w.unpack("HHIHHHHIH"); w.boolean(); w.u32()              # ula raster
    w.take(256); w.u8(); w.u8(); w.take(16); w.take(4)       # next regs
    w.u8(); sd_slot(w, 0); sd_slot(w, 1); w.u32(); w.u32()   # spi
    w.bools(2); w.u8(); w.bools(3); w.enum(2); w.boolean()   # divmmc
    w.block(8192); w.block(131072)
    w.sized("multiface", [9], lambda: (w.u8(), w.bools(4), w.enum(2)))
    w.bools(8); w.bools(8)
    w.sized("mouse", [21], lambda: (w.take(4), w.u32(), w.unpack("3i"), w.u8()))
    w.boolean(); w.u16(); w.take(8); w.take(8)
    for i in range(3):
        w.sized(f"ay{i}", [74], lambda: ay(w))
    w.u64(); w.boolean(); w.bools(6)
    w.sized("dac", [12], lambda: (w.u32(), w.u32(), w.take(4)))
    for i in range(4):
        w.sized(f"ctc{i}", [15], lambda: (w.u8(), w.u16(), w.u16(), w.u32(), w.enum(5), w.bools(2)))
    w.sized("copper", [2064], lambda: (w.block(2048), w.u16(), w.u16(), w.u8(), w.u8(), w.boolean(), w.u8()))
    w.u16(); w.boolean(); w.u8()
    w.sized("dma", [35], lambda: (w.boolean(), w.u16(), w.u16(), w.boolean(), w.u8(), w.boolean(), w.take(5),
                                  w.u16(), w.bools(2), w.unpack("3H"), w.bools(5), w.u8(), w.u8(), w.enum(14),
                                  w.u8()))
    w.u32()
    w.sized("dma_stream", [35], lambda: (w.boolean(), w.u16(), w.u16(), w.bools(2), w.u8(), w.u8(), w.u32(),
                                         w.u32(), w.u16(), w.u16(), w.boolean(), w.unpack("3I"), w.u8()))
    w.take(4); w.u8(); w.take(4); w.u8()                     # ula and sprite clips
    w.u8(); w.boolean(); w.take(3); w.bools(8)               # border .. port_1ffd_page
    w.boolean(); w.u8(); w.u8(); w.boolean(); w.take(4)      # nr_03 .. nr_04
    w.block(8192); w.boolean(); w.u8(); w.u8()
    w.sized("layer2", [4150, 4151], lambda: layer2(w))
    w.sized("lores", [6], lambda: (w.bools(3), w.take(3)))
    w.sized("sprites", [17433], lambda: (w.block(1024), w.block(16384), w.u8(), w.u16(), w.u16(), w.u8(),
                                         w.boolean(), w.u8(), w.boolean()))
    w.sized("tilemap", [13], lambda: (w.take(5), w.u16(), w.u8(), w.take(4), w.u8()))
    w.u8(); w.u8(); w.bools(2); w.u8(); w.boolean()
    w.sized("rtc", [81], lambda: (w.take(64), w.bools(3), w.enum(5), w.u8(), w.u8(), w.u32(), w.bools(3), w.u8()))
    for i in range(2):
        w.sized(f"uart{i}", [1153, 1154, 1155], lambda: uart(w))
    w.sized("im2", [112], lambda: [(w.enum(4), w.bools(4)) for _ in range(14)])
    w.u8()


def main():
    data = open(sys.argv[1], "rb").read()
    if data[:4] != b"QRSV":
        raise ValueError("not a savestate")
    creator = data[6]
    marker, flags = data[7 + creator], data[8 + creator]
    if marker != 6 or flags & 1:
        raise ValueError(f"marker {marker} flags {flags}: not a raw Next savestate")
    w = Walk(data[9 + creator:])
    cpu(w)
    bus(w)
    w.u32(); w.boolean(); w.u32(); w.boolean(); w.u32()
    tape_player(w)
    opt_text(w)
    opt_text(w)
    w.boolean(); w.u64(); w.u64()
    for _ in range(2):  # each slot's image file: size and modification time
        if w.tag():
            w.u64(); w.u64()
    if w.pos != len(w.data):
        raise ValueError(f"walk ended at {w.pos} of {len(w.data)}")
    print("\n".join(w.lines))
    print(f"end {w.pos}")


if __name__ == "__main__":
    try:
        main()
    except ValueError as e:
        print(f"error: {e}")
        sys.exit(1)
