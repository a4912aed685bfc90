#!/usr/bin/env python3
"""Sends ZQP lines to a running server and checks each reply.

Usage: zqp_transcript.py PORT LINE PART [LINE PART ...]: each reply must
contain its PART. Exits with status 1 and a message on the first mismatch.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from zqp_client import ConnectionClosed, Zqp  # noqa: E402


def main():
    port, pairs = int(sys.argv[1]), sys.argv[2:]
    try:
        zqp = Zqp(port)
        for line, part in zip(pairs[::2], pairs[1::2]):
            reply = zqp.run(line)
            if part not in reply:
                print(f"zqp_transcript: {line!r} → {reply!r}, expected {part!r} in it", file=sys.stderr)
                sys.exit(1)
        zqp.close()
    except (OSError, ConnectionClosed) as error:
        print(f"zqp_transcript: {error}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
