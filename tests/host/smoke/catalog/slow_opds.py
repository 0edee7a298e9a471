#!/usr/bin/env python3
"""A catalog whose one book arrives slowly: a tiny OPDS feed on 127.0.0.1 with one entry whose
EPUB is SIZE bytes sent at RATE bytes a second (with or without a Content-Length), so a picture
can catch a download in progress. Prints the port, serves until killed.
Usage: slow_opds.py [--size N] [--rate N] [--no-length]"""
import argparse
import http.server
import socketserver
import time

FEED = """<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom" xmlns:opds="http://opds-spec.org/2010/catalog">
  <title>慢慢來書庫</title>
  <id>urn:velmora:slow</id>
  <updated>2026-01-01T00:00:00Z</updated>
  <link rel="self" type="application/atom+xml;profile=opds-catalog;kind=acquisition" href="/opds"/>
  <entry>
    <title>很大的一本書</title>
    <author><name>慢郵差</name></author>
    <id>urn:velmora:slow:1</id>
    <updated>2026-01-01T00:00:00Z</updated>
    <summary>一本很大的書，下載要一點時間。</summary>
    <link rel="http://opds-spec.org/acquisition" type="application/epub+zip" href="/book.epub"/>
  </entry>
</feed>
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--size', type=int, default=6 * 1024 * 1024)
    ap.add_argument('--rate', type=int, default=256 * 1024)
    ap.add_argument('--no-length', action='store_true')
    args = ap.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'

        def log_message(self, *a):
            pass

        def do_GET(self):
            if self.path.startswith('/opds'):
                body = FEED.encode()
                self.send_response(200)
                self.send_header('Content-Type', 'application/atom+xml;profile=opds-catalog;kind=acquisition')
                self.send_header('Content-Length', str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if self.path == '/book.epub':
                self.send_response(200)
                self.send_header('Content-Type', 'application/epub+zip')
                if args.no_length:
                    self.send_header('Connection', 'close')
                else:
                    self.send_header('Content-Length', str(args.size))
                self.end_headers()
                chunk = b'\0' * (args.rate // 10)
                sent = 0
                try:
                    while sent < args.size:
                        part = chunk[:args.size - sent]
                        self.wfile.write(part)
                        self.wfile.flush()
                        sent += len(part)
                        time.sleep(0.1)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.close_connection = True
                return
            self.send_error(404)

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    with Server(('127.0.0.1', 0), Handler) as srv:
        print(srv.server_address[1], flush=True)
        srv.serve_forever()


if __name__ == '__main__':
    main()
