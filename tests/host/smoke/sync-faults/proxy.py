#!/usr/bin/env python3
"""A proxy in front of a WebDAV server on 127.0.0.1 that misbehaves on demand, for the sync
fault check (tests/host/smoke/sync-faults.sh).

  proxy.py PORT_FILE UPSTREAM_PORT MODE_FILE

Listens on a free port (written to PORT_FILE) and passes every request on to the server at
UPSTREAM_PORT. Before each request it reads MODE_FILE (one line):

  pass        pass everything on
  cut         the first PUT of a books/ path: its headers and half its body reach the server,
              then both connections are cut; from then on every connection is closed at once
              (the server is gone) until the mode changes
  full        every PUT is answered 507 without reaching the server
  slow S      every answer is delayed by S seconds
  hold TEXT   the first two PUTs of a book document (library/<id>.json) whose body contains
              TEXT are held until both have arrived (at most 60 s), then passed on one right
              after the other: both were checked against the same version, so on a server
              that ignores If-Match the second overwrites the first

Each request is logged to standard error as "TIME METHOD PATH -> STATUS" (or what happened to
it), TIME in seconds since 1970.
Runs until it is killed."""
import http.client
import os
import re
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

UPSTREAM = ("127.0.0.1", 0)
MODE_FILE = ""
HOP = {"connection", "keep-alive", "transfer-encoding", "proxy-connection", "te", "upgrade"}
BOOK_DOC = re.compile(r"/library/[^/_][^/]*\.json$")

lock = threading.Lock()
state = {"mode": None, "down": False, "held": [], "released": 0}
released = threading.Condition(lock)
# held writes reach the server one at a time (rclone refuses one of two at once with 423)
one_by_one = threading.Lock()


def log(text):
    sys.stderr.write("%.2f %s\n" % (time.time(), text))
    sys.stderr.flush()


def current_mode():
    """The mode line; a change of mode brings a cut server back and forgets held writes."""
    try:
        with open(MODE_FILE, encoding="utf-8") as f:
            line = f.read().strip()
    except OSError:
        line = "pass"
    with lock:
        if line != state["mode"]:
            state.update(mode=line, down=False, held=[], released=0)
            log("mode: " + line)
    mode, _, arg = line.partition(" ")
    return mode, arg.strip()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is not None:
            return self.rfile.read(int(length))
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        return b""

    def path_only(self):
        return urllib.parse.unquote(self.path.split("?")[0])

    def handle_one_request(self):
        # a cut server answers nothing: every new request finds its connection closed
        current_mode()
        with lock:
            down = state["down"]
        if down:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        super().handle_one_request()

    def cut(self):
        """Half the PUT's body to the server, then both connections cut."""
        length = int(self.headers.get("Content-Length") or 0)
        half = self.rfile.read(length // 2)
        upstream = socket.create_connection(UPSTREAM)
        head = "%s %s HTTP/1.1\r\n" % (self.command, self.path)
        for k, v in self.headers.items():
            head += "%s: %s\r\n" % (k, v)
        upstream.sendall(head.encode("latin-1") + b"\r\n" + half)
        time.sleep(0.3)  # the server has taken the half before the connection goes
        upstream.close()
        with lock:
            state["down"] = True
        log("%s %s -> cut after %d of %d bytes" % (self.command, self.path_only(), len(half), length))
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def hold(self, what):
        """Waits until a second held write has arrived (or 60 s have passed)."""
        with lock:
            if state["released"] >= 2:
                return
            state["held"].append(what)
            log("held: " + what)
            if len(state["held"]) >= 2:
                state["released"] = len(state["held"])
                log("released %d held writes together" % state["released"])
                released.notify_all()
                return
            released.wait_for(lambda: state["released"] >= 2, timeout=60)
            if state["released"] < 2:
                state["released"] = 2
                log("released a held write alone")

    def forward(self):
        mode, arg = current_mode()
        path = self.path_only()
        if mode == "cut" and self.command == "PUT" and "/books/" in path:
            self.cut()
            return
        body = self.read_body()
        if mode == "full" and self.command == "PUT":
            log("%s %s -> 507" % (self.command, path))
            self.answer(507, [("Content-Type", "text/plain")], b"insufficient storage\n")
            return
        if mode == "slow":
            time.sleep(float(arg or 3))
        held = mode == "hold" and self.command == "PUT" and BOOK_DOC.search(path) and arg.encode() in body
        if held:
            self.hold(path)
            with one_by_one:
                status, out, data = self.exchange(body)
        else:
            status, out, data = self.exchange(body)
        log("%s %s -> %d" % (self.command, path, status))
        self.answer(status, out, data, head=self.command == "HEAD")

    def exchange(self, body):
        """The request, with `body`, sent on to the server: its status, headers and body."""
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
        headers["Content-Length"] = str(len(body))
        conn = http.client.HTTPConnection(*UPSTREAM, timeout=120)
        try:
            conn.request(self.command, self.path, body=body, headers=headers)
            r = conn.getresponse()
            data = r.read()
            out = [(k, v) for k, v in r.getheaders() if k.lower() not in HOP and k.lower() != "content-length"]
        finally:
            conn.close()
        return r.status, out, data

    def answer(self, status, headers, body, head=False):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    do_GET = do_HEAD = do_PUT = do_PROPFIND = do_OPTIONS = do_MKCOL = do_DELETE = do_MOVE = do_COPY = forward


def main():
    global UPSTREAM, MODE_FILE
    UPSTREAM = ("127.0.0.1", int(sys.argv[2]))
    MODE_FILE = sys.argv[3]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
