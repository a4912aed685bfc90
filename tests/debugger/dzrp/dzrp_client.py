#!/usr/bin/env python3
"""A DZRP client that drives the server under test on loopback.

Usage: dzrp_client.py PORT SCENARIO. Written from the framing alone:
request = u32 LE payload length, sequence, command, payload;
reply = u32 LE payload length + 1, sequence, payload; notification = sequence 0.
Exits with status 1 and a message on the first mismatch.
"""

import socket
import struct
import sys

NTF_PAUSE = 1
CAP = 16 * 1024 * 1024


class ConnectionClosed(Exception):
    pass


class Client:
    # Generous: a sanitized server takes many seconds over a 16 MiB payload.
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.sequence = 0

    def send(self, command, payload=b"", length=None):
        self.sequence = self.sequence % 255 + 1
        length = len(payload) if length is None else length
        self.sock.sendall(struct.pack("<IBB", length, self.sequence, command) + payload)
        return self.sequence

    def read_exact(self, count):
        data = bytearray()
        while len(data) < count:
            try:
                chunk = self.sock.recv(min(count - len(data), 1 << 20))
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                raise ConnectionClosed()
            data += chunk
        return bytes(data)

    def message(self):
        (length,) = struct.unpack("<I", self.read_exact(4))
        body = self.read_exact(length)
        return body[0], body[1:]

    def request(self, command, payload=b""):
        sequence = self.send(command, payload)
        got_sequence, reply = self.message()
        check(got_sequence == sequence, f"command {command}: reply sequence {got_sequence}, sent {sequence}")
        return reply

    def notification(self):
        sequence, payload = self.message()
        check(sequence == 0, f"notification with sequence {sequence}")
        check(payload[0] == NTF_PAUSE, f"notification kind {payload[0]}")
        reason, pc, bank = payload[1], struct.unpack("<H", payload[2:4])[0], payload[4]
        check(payload.endswith(b"\0"), "notification text without NUL")
        return reason, pc, bank, payload[5:-1].decode()

    def is_closed(self):
        """True when the server ends the stream with no more data."""
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


def check(condition, message):
    if not condition:
        print("dzrp_client: " + message, file=sys.stderr)
        sys.exit(1)


def scenario_pause(port):
    client = Client(port)
    check(client.request(7) == b"", "CMD_PAUSE reply not empty")
    check(client.notification() == (1, 0x8000, 6, "pause"), "pause notification")


def scenario_cap(port):
    client = Client(port)
    payload = bytes(range(256)) * (CAP // 256)
    check(client.request(15, payload) == payload, "16 MiB loopback")
    client.close()


# Run once the server has seen the previous client go: it takes one at a time.
def scenario_over_cap(port):
    over = Client(port)
    over.send(15, b"\0" * 64, length=CAP + 1)
    check(over.is_closed(), "length 16,777,217 did not close the connection")


# Rows: (command, payload, reply). With a test thread that answers.
ANSWERED = [
    (0, b"", b""),
    (13, b"\1", b""),
    (14, b"", b""),
    (30, b"", b""),
    (44, b"", b""),
    (42, b"\0\x80", b"\1"),
    (43, b"", b"\1"),
    (15, b"echo", b"echo"),
    (1, b"\2\1", b"INIT"),
    (1, b"\2\1\0Ze\x1bGog\0", b"INIT"),
    (3, b"", bytes(range(29))),
    (4, b"\1\2", b""),
    (4, b"\1\x34\x12", b""),
    (5, b"", b"\1\0"),
    (5, b"\5" + b"\0" * 8191, b"\1not 8191 bytes\0"),
    (5, b"\5" + b"\0" * 8192, b"\0\0"),
    (6, b"\1\0\x80\1\0\x90\1", b""),
    (6, b"\1\0\x80\1\0\x90\2\0\x80\xff\x80", b""),
    (8, b"\0\0\x80", b""),
    (8, b"\0\0\x80\3\0", b"\0\1\2"),
    (9, b"\0\0", b""),
    (9, b"\0\0\x80\xaa\xbb", b""),
    (10, b"\3", b"\1"),
    (10, b"\3\5", b"\0"),
    (10, b"\x09\5", b"\1no slot 9\0"),
    (11, b"", b"\0"),
    (11, b"\x07", b"\x08"),
    (12, b"", b""),
    (16, b"", bytes([0x11]) * 512),
    (17, b"", b"\1\2\3\4\5"),
    (18, b"\1", b""),
    (18, b"\1\2", b"\1\2"),
    (19, b"", b""),
    (19, b"\3\1", b"\3"),
    (20, b"\xfe", b"\xff"),
    (20, b"\xfe\xff", b"\x42"),
    (21, b"\xfe\xff", b""),
    (21, b"\xfe\xff\7", b""),
    (22, b"\x3e\x05", b"\0\0\5\0\0\0\0\0\0"),
    (23, b"", b""),
    (23, b"\1", b""),
    (40, b"\0", b"\0\0"),
    (40, b"\0\x80\0", b"\7\0"),
    (40, b"\0\x80\6", b"\7\0"),
    (40, b"\0\x80\0a ==\0junk", b"\7\0"),
    (41, b"\7", b""),
    (41, b"\7\0", b""),
]


def scenario_table(port):
    client = Client(port)
    for command, payload, expected in ANSWERED:
        reply = client.request(command, payload)
        check(reply == expected, f"command {command} payload {payload[:16]!r}: reply {reply[:16]!r}, "
                                 f"expected {expected[:16]!r}")


# Rows: (command, payload, reply, then close). With a test thread that
# drops every request unanswered.
CLOSED = [
    (1, b"\2\1\0", b"", False),
    (3, b"", b"", False),
    (4, b"\1\x34\x12", b"", True),
    (5, b"\5\0", b"\1bank write rejected\0", False),
    (6, b"", b"", True),
    (7, b"", b"", True),
    (8, b"\0\0\x80\3\0", b"", False),
    (9, b"\0\0\x80\1", b"", True),
    (10, b"\3\5", b"\1", False),
    (11, b"\7", b"\0", False),
    (12, b"\2", b"", True),
    (16, b"", bytes(512), False),
    (17, b"", bytes(5), False),
    (18, b"\0\1", b"", False),
    (19, b"\0\1", b"", False),
    (20, b"\xfe\xff", b"", True),
    (21, b"\xfe\xff\1", b"", True),
    (22, b"\0", b"\2" + bytes(8), False),
    (23, b"\1", b"", True),
    (40, b"\0\x80", b"\0\0", False),
    (41, b"\1\0", b"", True),
]


def scenario_closed(port):
    client = Client(port)
    for command, payload, expected, then_close in CLOSED:
        reply = client.request(command, payload)
        check(reply == expected, f"command {command} closed: reply {reply[:16]!r}, expected {expected[:16]!r}")
        if then_close:
            check(client.is_closed(), f"command {command} closed: connection stays open")
            client.close()
            client = Client(port)
        else:
            check(client.request(15, b"open") == b"open", f"command {command} closed: connection ended")


def scenario_second(port):
    first = Client(port)
    check(first.request(15, b"one") == b"one", "first client")
    second = Client(port)
    check(second.is_closed(), "second client got data or stays open")
    check(first.request(15, b"two") == b"two", "first client disturbed")


def scenario_close(port):
    client = Client(port)
    check(client.request(2) == b"", "CMD_CLOSE reply not empty")
    check(client.is_closed(), "CMD_CLOSE left the connection open")
    again = Client(port)
    check(again.request(15, b"back") == b"back", "reconnect after CMD_CLOSE")


def scenario_stops(port):
    client = Client(port)
    # The test thread sends as many stop events as the border colour says
    # (pc 1, 2, …) before it replies.
    check(client.request(12, bytes([65])) == b"", "SET_BORDER reply")
    for pc in range(2, 66):
        check(client.notification() == (255, pc, 0, f"event {pc}"), f"stop event {pc}")
    check(client.request(15, b"after") == b"after", "nothing else pending")


SCENARIOS = {name[len("scenario_"):]: function for name, function in globals().items()
             if name.startswith("scenario_")}

if __name__ == "__main__":
    SCENARIOS[sys.argv[2]](int(sys.argv[1]))
