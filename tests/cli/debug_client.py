#!/usr/bin/env python3
"""A debugger on loopback for a running headless server: hangs up mid-reply
on both servers, then pauses and resumes the machine through DZRP and
through ZQP, checking that a paused machine stands still, and ends ZQP
clients with each spelling of quit.

Usage: debug_client.py DZRP_PORT ZQP_PORT; DZRP_PORT 0 leaves DZRP out.
Exits with status 1 and a message on the first mismatch.
"""

import os
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "debugger", "dzrp"))
sys.path.insert(0, HERE)
import dzrp_client  # noqa: E402
from zqp_client import TIMEOUT, ConnectionClosed, Zqp  # noqa: E402

CMD_INIT, CMD_CLOSE, CMD_GET_REGISTERS, CMD_CONTINUE, CMD_PAUSE, CMD_READ_MEM = 1, 2, 3, 6, 7, 8
NTF_PAUSE = 1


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


def check_dzrp(port):
    rude = Dzrp(port)
    rude.send(CMD_READ_MEM, struct.pack("<BHH", 0, 0, 0xFFFF))
    hang_up(rude.sock)
    dzrp = connect_dzrp(port)
    registers = lambda: dzrp.request(CMD_GET_REGISTERS)
    check(dzrp.request(CMD_PAUSE) == b"", "DZRP: CMD_PAUSE reply not empty")
    dzrp.wait_for_pause()
    check(registers_stand_still(registers), "DZRP: registers change while paused")
    check(dzrp.request(CMD_CONTINUE, b"\0" * 6) == b"", "DZRP: CMD_CONTINUE reply not empty")
    check(not registers_stand_still(registers), "DZRP: registers stand still after CMD_CONTINUE")
    dzrp.request(CMD_CLOSE)
    dzrp.sock.close()


def check_zqp(port):
    rude = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    rude.sendall(b"help\nhelp\nhelp\n")
    hang_up(rude)

    zqp = Zqp(port)
    reply = zqp.run("pause")
    check(reply.startswith("paused pc="), f"ZQP pause: {reply!r}")
    check(registers_stand_still(lambda: zqp.run("frame")), "ZQP: frames run while paused")
    reply = zqp.run("continue")
    check(reply == "running", f"ZQP continue: {reply!r}")
    check(not registers_stand_still(lambda: zqp.run("frame")), "ZQP: no frame runs after continue")
    zqp.close()

    # Each spelling of quit says "bye" and closes, freeing the one slot for
    # the next client.
    for line in ["quit", "q", "QUIT", " quit "]:
        zqp = Zqp(port)
        reply = zqp.run(line)
        check(reply == "bye", f"ZQP {line!r}: {reply!r}")
        check(zqp.closed(), f"ZQP {line!r}: the connection stays open")
        zqp.close()


def main():
    dzrp_port, zqp_port = int(sys.argv[1]), int(sys.argv[2])
    try:
        if dzrp_port:
            check_dzrp(dzrp_port)
        check_zqp(zqp_port)
    except (OSError, ConnectionClosed, dzrp_client.ConnectionClosed) as error:
        check(False, str(error))


if __name__ == "__main__":
    main()
