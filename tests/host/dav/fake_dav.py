#!/usr/bin/env python3
"""A small misbehaving WebDAV server for the transport tests, on 127.0.0.1 (port chosen by the
system, written to the file named by the first argument). Under /dav/<folder>/ it answers:
  redir/other-host.json   302 to the same path on another host name (localhost)
  redir/outside.json      302 to /etc/passwd on the same server
  redir/inside.json       301 to target.json in the folder (followed)
  redir/loop.json         302 to itself
  redir/put.json          PUT answered with 302
  target.json             200 with a small JSON document
  big/                    PROPFIND: 207 announcing a body over 16 MiB
  huge.json               GET: 17 MiB without a length, until the connection closes
  full.json               PUT: 507
  evil/                   PROPFIND: 207 naming a member outside the folder
and OPTIONS with "DAV: 1, 2" under /dav/, with no DAV header under /plain/.
It runs until it is killed."""
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOLDER = "/dav/" + urllib.parse.quote("硯舟閣") + "/"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def rel(self):
        path = self.path.split("?")[0]
        return path[len(FOLDER):] if path.startswith(FOLDER) else None

    def answer(self, status, headers=(), body=b""):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def drain(self):
        length = int(self.headers.get("Content-Length") or 0)
        while length > 0:
            chunk = self.rfile.read(min(length, 65536))
            if not chunk:
                break
            length -= len(chunk)

    def redirect(self, status, location):
        self.answer(status, [("Location", location)])

    def do_OPTIONS(self):
        self.drain()
        if self.path.startswith("/plain/"):
            self.answer(200, [("Allow", "GET, HEAD")])
        else:
            self.answer(200, [("DAV", "1, 2"), ("Allow", "OPTIONS, GET, PUT, PROPFIND")])

    def do_GET(self):
        rel = self.rel()
        port = self.server.server_address[1]
        if rel == "redir/other-host.json":
            self.redirect(302, "http://localhost:%d%starget.json" % (port, FOLDER))
        elif rel == "redir/outside.json":
            self.redirect(302, "/etc/passwd")
        elif rel == "redir/inside.json":
            self.redirect(301, FOLDER + "target.json")
        elif rel == "redir/loop.json":
            self.redirect(302, "loop.json")
        elif rel == "target.json":
            self.answer(200, [("ETag", '"t1"'), ("Content-Type", "application/json")], b'{"ok":true}')
        elif rel == "huge.json":
            # no length: the body ends when the connection closes
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            block = b" " * (1 << 20)
            try:
                for _ in range(17):
                    self.wfile.write(block)
            except OSError:
                pass
            self.close_connection = True
        else:
            self.answer(404)

    def do_PUT(self):
        self.drain()
        rel = self.rel()
        if rel == "full.json":
            self.answer(507)
        elif rel == "redir/put.json":
            self.redirect(302, FOLDER + "target.json")
        else:
            self.answer(201, [("ETag", '"new"')])

    def do_PROPFIND(self):
        self.drain()
        rel = self.rel()
        if rel == "big/":
            self.send_response(207)
            self.send_header("Content-Length", str(17 << 20))
            self.end_headers()
            self.close_connection = True
        elif rel == "evil/":
            body = ('<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">'
                    '<D:response><D:href>%sevil/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/>'
                    '</D:resourcetype></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>'
                    '<D:response><D:href>/dav/other/secret.json</D:href><D:propstat><D:prop><D:resourcetype/>'
                    '</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>'
                    '</D:multistatus>') % FOLDER
            self.answer(207, [("Content-Type", "application/xml")], body.encode())
        else:
            self.answer(404)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(sys.argv[1], "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == "__main__":
    main()
