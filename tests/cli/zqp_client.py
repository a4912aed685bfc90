"""A ZQP text client on loopback for the whole-program tests."""

import socket
import time

TIMEOUT = 120  # a sanitized server is slow
BUSY = "*busy"


class ConnectionClosed(Exception):
    pass


class Zqp:
    # Connects, retrying while the server still serves the client before
    # (it notices a departure in its own time).
    def __init__(self, port):
        deadline = time.monotonic() + TIMEOUT
        while True:
            self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
            self.buffer = b""
            self.events = []
            greeting = self.block()
            if not greeting.startswith(BUSY):
                break
            self.sock.close()
            if time.monotonic() > deadline:
                raise ConnectionClosed("the server keeps refusing a new client")
            time.sleep(0.2)
        if not greeting.startswith("Quorlan debug protocol (ZQP)"):
            raise ConnectionClosed(f"unexpected greeting {greeting!r}")

    # One reply: the text up to a blank line.
    def block(self):
        while b"\n\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionClosed(f"connection closed; unanswered {self.buffer!r}")
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\n\n", 1)
        return text.decode()

    # The reply to `line`; the events (lines starting "*") before it are kept.
    def run(self, line):
        self.sock.sendall(line.encode() + b"\n")
        while True:
            reply = self.block()
            if not reply.startswith("*"):
                return reply
            self.events.append(reply)

    # The first event beginning with `prefix`, waited for.
    def event(self, prefix):
        while True:
            for text in self.events:
                if text.startswith(prefix):
                    return text
            self.events.append(self.block())

    # True when the server has closed the connection with nothing unread.
    def closed(self):
        if self.buffer:
            return False
        return self.sock.recv(4096) == b""

    def close(self):
        self.sock.close()
