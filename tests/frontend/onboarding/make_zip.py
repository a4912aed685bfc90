#!/usr/bin/env python3
"""Writes a ZIP archive with entries named exactly as given.

usage: make_zip.py <out.zip> [--stored] ENTRY...
ENTRY is NAME=TEXT (the text as content), NAME@SIZE (SIZE bytes of a
repeating pattern) or NAME/ (a folder entry). NAME%DECLARED=TEXT writes the
text but declares DECLARED bytes of uncompressed size in both headers.
"""
import struct
import sys
import zipfile


def main():
    out = sys.argv[1]
    args = sys.argv[2:]
    method = zipfile.ZIP_DEFLATED
    if args and args[0] == "--stored":
        method = zipfile.ZIP_STORED
        args = args[1:]
    patches = []
    with zipfile.ZipFile(out, "w", method) as archive:
        for arg in args:
            if arg.endswith("/") and "=" not in arg and "@" not in arg:
                archive.writestr(zipfile.ZipInfo(arg), b"")
                continue
            if "=" in arg:
                name, text = arg.split("=", 1)
                data = text.encode()
            else:
                name, size = arg.rsplit("@", 1)
                data = bytes(i % 251 for i in range(int(size)))
            declared = None
            if "%" in name:
                name, declared = name.split("%", 1)
                patches.append((name, int(declared)))
            info = zipfile.ZipInfo(name)
            info.compress_type = method
            archive.writestr(info, data)
    for name, declared in patches:
        patch_size(out, name, declared)


def patch_size(path, name, declared):
    """Rewrites the uncompressed size of NAME in the local and central headers."""
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        encoded = name.encode()
        at = 0
        while True:
            at = data.find(b"PK\x03\x04", at)
            if at < 0:
                break
            if data[at + 30:at + 30 + len(encoded)] == encoded:
                struct.pack_into("<I", data, at + 22, declared)
            at += 4
        at = 0
        while True:
            at = data.find(b"PK\x01\x02", at)
            if at < 0:
                break
            if data[at + 46:at + 46 + len(encoded)] == encoded:
                struct.pack_into("<I", data, at + 24, declared)
            at += 4
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    main()
