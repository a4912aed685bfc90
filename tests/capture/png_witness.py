"""Independent checks of the PNG and APNG writers' files.

  png_witness.py image FILE EXPECTED.rgb WIDTH HEIGHT
  png_witness.py apng FILE EXPECTED.rgb WIDTH HEIGHT FRAMES

EXPECTED.rgb holds the RGB bytes of the image, or of every video frame one
after another. Prints what differs and exits with 1, else prints "ok".
"""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from PIL import Image, ImageSequence

SIGNATURE = b"\x89PNG\r\n\x1a\n"
ANIMATION_CHUNKS = {b"IHDR", b"acTL", b"fcTL", b"IDAT", b"fdAT", b"IEND"}
problems = []


def check(condition, text):
    if not condition:
        problems.append(text)


def chunks(data):
    check(data[:8] == SIGNATURE, "bad signature")
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        check(zlib.crc32(kind + body) == crc, f"bad CRC in {kind}")
        yield kind, body
        at += 12 + length


def pil_frames(path, width, height):
    image = Image.open(path)
    check(image.size == (width, height), f"PIL size {image.size}")
    check(image.mode == "RGB", f"PIL mode {image.mode}")
    return image, [frame.convert("RGB").tobytes() for frame in ImageSequence.Iterator(image)]


def check_image(path, expected, width, height):
    kinds = [kind for kind, _ in chunks(open(path, "rb").read())]
    check(kinds[0] == b"IHDR" and kinds[-1] == b"IEND", f"chunk order {kinds}")
    check(set(kinds) == {b"IHDR", b"IDAT", b"IEND"}, f"chunks {sorted(set(kinds))}")
    _, frames = pil_frames(path, width, height)
    check(frames == [expected], "PIL pixels differ")


def walk_animation(data, frame_count):
    sequence = []
    kinds = []
    for kind, body in chunks(data):
        check(kind in ANIMATION_CHUNKS, f"unexpected chunk {kind}")
        kinds.append(kind)
        if kind == b"acTL":
            check(struct.unpack(">II", body) == (frame_count, 0), f"acTL {struct.unpack('>II', body)}")
        if kind in (b"fcTL", b"fdAT"):
            sequence.append(struct.unpack(">I", body[:4])[0])
        if kind == b"fcTL":
            delay = struct.unpack(">HH", body[20:24])
            check(delay == (1, 50) and body[24:26] == b"\0\0", f"fcTL delay {delay}, ops {body[24:26]}")
    check(sequence == list(range(len(sequence))), f"sequence numbers {sequence}")
    check(kinds[:3] == [b"IHDR", b"acTL", b"fcTL"] and kinds[3] == b"IDAT", f"header chunks {kinds[:4]}")
    check(kinds[-1] == b"IEND", "IEND not last")
    check(kinds.count(b"fcTL") == frame_count, f"{kinds.count(b'fcTL')} fcTL chunks")


def apngdis_frames(path):
    folder = tempfile.mkdtemp()
    try:
        copy = os.path.join(folder, "video.png")
        shutil.copy(path, copy)
        subprocess.run(["apngdis", copy], cwd=folder, check=True, capture_output=True)
        names = glob.glob(os.path.join(folder, "apngframe*.png"))
        names.sort(key=lambda name: int(re.search(r"(\d+)\.png$", name).group(1)))
        delays = [open(name[:-4] + ".txt").read().strip() for name in names]
        check(all(delay == "delay=1/50" for delay in delays), f"apngdis delays {set(delays)}")
        return [Image.open(name).convert("RGB").tobytes() for name in names]
    finally:
        shutil.rmtree(folder)


def check_apng(path, expected, width, height, frame_count):
    frame_size = width * height * 3
    wanted = [expected[i:i + frame_size] for i in range(0, len(expected), frame_size)]
    walk_animation(open(path, "rb").read(), frame_count)
    image, frames = pil_frames(path, width, height)
    check(image.n_frames == frame_count, f"PIL counts {image.n_frames} frames")
    check(image.info.get("loop") == 0, f"PIL loop {image.info.get('loop')}")
    durations = [frame.info.get("duration") for frame in ImageSequence.Iterator(image)]
    check(all(duration == 20 for duration in durations), f"PIL durations {durations}")
    check(frames == wanted, "PIL frames differ: " + str([i for i, (a, b) in enumerate(zip(frames, wanted)) if a != b]))
    extracted = apngdis_frames(path)
    check(len(extracted) == frame_count, f"apngdis extracts {len(extracted)} frames")
    check(extracted == wanted, "apngdis frames differ")


def main():
    mode, path, expected_path = sys.argv[1:4]
    numbers = [int(value) for value in sys.argv[4:]]
    expected = open(expected_path, "rb").read()
    if mode == "image":
        check_image(path, expected, *numbers)
    else:
        check_apng(path, expected, *numbers)
    print("\n".join(problems) if problems else "ok")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
