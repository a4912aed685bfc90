#!/usr/bin/env python3
"""Local HTTPS servers for the HTTPS client tests, on 127.0.0.1 only.

usage: https_server.py <cert dir> <docroot>

Prints "ports MAIN OTHER_HOST OTHER_CA PLAIN" once every server listens:
MAIN serves the localhost certificate of the test CA, OTHER_HOST a
certificate of the test CA for another host name, OTHER_CA a localhost
certificate of another CA, and PLAIN is `openssl s_server -WWW` over the
docroot (HTTP/1.0 without Content-Length). Runs until stdin closes.

The first path component picks the behaviour, the rest names a file in the
docroot: files/, slow/ (16 KiB pieces, 10 ms apart), status404/, status500/,
redirectN/ (N redirects before the file), tohttp/ (a redirect to http://),
stall/ (1000 bytes, then nothing), gated/ (16 KiB, then the rest once a file
named like the served one plus ".release" exists).
"""
import http.server
import os
import socket
import ssl
import subprocess
import sys
import threading
import time


def make_handler(docroot):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            mode, _, rest = self.path.lstrip("/").partition("/")
            if mode == "status404":
                return self.send_error(404)
            if mode == "status500":
                return self.send_error(500)
            if mode.startswith("redirect") and mode != "redirect0":
                return self.redirect("/redirect%d/%s" % (int(mode[8:]) - 1, rest))
            if mode == "tohttp":
                return self.redirect("http://localhost:%d/files/%s" % (self.server.server_port, rest))
            path = os.path.join(docroot, rest)
            if not os.path.isfile(path):
                return self.send_error(404)
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/zip")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                if mode == "slow":
                    for i in range(0, len(body), 16384):
                        self.wfile.write(body[i:i + 16384])
                        self.wfile.flush()
                        time.sleep(0.01)
                elif mode == "gated":
                    self.wfile.write(body[:16384])
                    self.wfile.flush()
                    deadline = time.monotonic() + 60
                    while not os.path.exists(path + ".release") and time.monotonic() < deadline:
                        time.sleep(0.01)
                    self.wfile.write(body[16384:])
                elif mode == "stall":
                    self.wfile.write(body[:1000])
                    self.wfile.flush()
                    time.sleep(60)
                else:
                    self.wfile.write(body)
            except OSError:
                pass

        def redirect(self, location):
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()

    return Handler


def serve(certs, docroot, name):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(certs, name + ".pem"), os.path.join(certs, name + ".key"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(docroot))
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_port


def start_s_server(certs, docroot):
    """Starts `openssl s_server -WWW` on a port it picks itself and returns
    (process, port): picking a free port first would race other test runs."""
    process = subprocess.Popen(
        ["openssl", "s_server", "-WWW", "-accept", "127.0.0.1:0",
         "-cert", os.path.join(certs, "localhost.pem"), "-key", os.path.join(certs, "localhost.key")],
        cwd=docroot, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    for line in process.stdout:
        if line.startswith("ACCEPT "):
            port = int(line.rsplit(":", 1)[1])
            break
    else:
        raise SystemExit("openssl s_server did not start")
    # Keep draining what it prints so it never blocks on a full pipe.
    threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
    return process, port


def main():
    certs, docroot = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    ports = [serve(certs, docroot, name) for name in ("localhost", "other-host", "other-ca-localhost")]
    s_server, plain = start_s_server(certs, docroot)
    try:
        print("ports %d %d %d %d" % (ports[0], ports[1], ports[2], plain), flush=True)
        sys.stdin.read()
    finally:
        s_server.terminate()
        s_server.wait()


if __name__ == "__main__":
    main()
