#!/usr/bin/env python3
"""A debugger on loopback for a running headless server: hangs up mid-reply
on both servers, then pauses and resumes the machine through DZRP and
through ZQP, checking that a paused machine stands still.

Usage: debug_client.py DZRP_PORT ZQP_PORT. Exits with status 1 and a message
on the first mismatch.
"""

import os
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "debugger", "dzrp"))
import dzrp_client  # noqa: E402

CMD_INIT, CMD_CLOSE, CMD_GET_REGISTERS, CMD_CONTINUE, CMD_PAUSE, CMD_READ_MEM = 1, 2, 3, 6, 7, 8
NTF_PAUSE = 1
TIMEOUT = 120  # a sanitized server is slow


def check(condition, message):
    if not condition:
        print("debug_client: " + message, file=sys.stderr)
        sys.exit(1)


def hang_up(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


# DZRP framing is the DZRP server tests' client; this one keeps the
# notifications that arrive before a reply.
class Dzrp(dzrp_client.Client):
    def __init__(self, port):
        super().__init__(port)
        self.sock.settimeout(TIMEOUT)
        self.notifications = []

    # The reply to `command`; notifications before it are kept.
    def request(self, command, payload=b""):
        sequence = self.send(command, payload)
        while True:
            got, body = self.message()
            if got == 0:
                self.notifications.append(body)
                continue
            check(got == sequence, f"DZRP command {command}: reply sequence {got}, sent {sequence}")
            return body

    def wait_for_pause(self):
        while not self.notifications:
            got, body = self.message()
            check(got == 0, f"DZRP: unexpected reply {got}")
            self.notifications.append(body)
        check(self.notifications.pop(0)[0] == NTF_PAUSE, "DZRP: notification is no pause")


class Zqp:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.buffer = b""
        check(self.block().startswith("Quorlan debug protocol (ZQP)"), "ZQP greeting")

    # One reply: the text up to a blank line.
    def block(self):
        while b"\n\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            check(chunk, "ZQP connection closed")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\n\n", 1)
        return text.decode()

    # The reply to `line`, events (lines starting "*") skipped.
    def run(self, line):
        self.sock.sendall(line.encode() + b"\n")
        while True:
            reply = self.block()
            if not reply.startswith("*"):
                return reply


# The server notices the hung-up client in its own time and refuses a second
# one until then.
def connect_dzrp(port):
    deadline = time.monotonic() + TIMEOUT
    while True:
        dzrp = Dzrp(port)
        try:
            dzrp.request(CMD_INIT, b"\2\1\0debug_client\0")
            return dzrp
        except (OSError, dzrp_client.ConnectionClosed):
            dzrp.sock.close()
            check(time.monotonic() < deadline, "DZRP: the server keeps refusing a new client")
            time.sleep(0.2)


def registers_stand_still(read):
    first = read()
    time.sleep(0.3)
    return read() == first


def main():
    dzrp_port, zqp_port = int(sys.argv[1]), int(sys.argv[2])

    # Clients that hang up before reading their replies.
    rude = Dzrp(dzrp_port)
    rude.send(CMD_READ_MEM, struct.pack("<BHH", 0, 0, 0xFFFF))
    hang_up(rude.sock)
    rude = socket.create_connection(("127.0.0.1", zqp_port), timeout=TIMEOUT)
    rude.sendall(b"help\nhelp\nhelp\n")
    hang_up(rude)

    dzrp = connect_dzrp(dzrp_port)
    registers = lambda: dzrp.request(CMD_GET_REGISTERS)
    check(dzrp.request(CMD_PAUSE) == b"", "DZRP: CMD_PAUSE reply not empty")
    dzrp.wait_for_pause()
    check(registers_stand_still(registers), "DZRP: registers change while paused")
    check(dzrp.request(CMD_CONTINUE, b"\0" * 6) == b"", "DZRP: CMD_CONTINUE reply not empty")
    check(not registers_stand_still(registers), "DZRP: registers stand still after CMD_CONTINUE")
    dzrp.request(CMD_CLOSE)
    dzrp.sock.close()

    zqp = Zqp(zqp_port)
    reply = zqp.run("pause")
    check(reply.startswith("paused pc="), f"ZQP pause: {reply!r}")
    check(registers_stand_still(lambda: zqp.run("frame")), "ZQP: frames run while paused")
    reply = zqp.run("continue")
    check(reply == "running", f"ZQP continue: {reply!r}")
    check(not registers_stand_still(lambda: zqp.run("frame")), "ZQP: no frame runs after continue")
    zqp.sock.close()


if __name__ == "__main__":
    main()
