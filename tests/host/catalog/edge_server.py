#!/usr/bin/env python3
"""A catalog server that misbehaves, for the host's catalog tests, on a free 127.0.0.1 port
(written to the file named by the first argument):
  /feed            a small Atom feed
  /redirect/N      302 to /redirect/N-1, /redirect/1 to /feed (a chain of N redirects)
  /to-http         302 to the same feed over http on another loopback origin (127.0.0.2)
  /huge            an Atom feed of 9 MiB without a length (chunked)
  /huge-length     the same announcing its length
  /binary          application/octet-stream
  /big.epub        20 MiB sent slowly (64 KiB every 50 ms), with its length
"""
import http.server
import socketserver
import sys
import time

FEED = ('<?xml version="1.0" encoding="utf-8"?>\n<feed xmlns="http://www.w3.org/2005/Atom">'
        '<title>邊緣</title><id>urn:edge</id></feed>\n').encode()
HUGE = 9 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def send(self, status, body=b'', ctype='application/atom+xml;charset=utf-8', headers=()):
        self.send_response(status)
        self.send_header('Content-Type', ctype)
        self.send_header('Content-Length', str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path.split('?')[0]
        port = self.server.server_address[1]
        if path == '/feed':
            self.send(200, FEED)
        elif path.startswith('/redirect/'):
            n = int(path.rsplit('/', 1)[1])
            self.send(302, b'', 'text/plain', [('Location', f'/redirect/{n - 1}' if n > 1 else '/feed')])
        elif path == '/to-http':
            self.send(302, b'', 'text/plain', [('Location', f'http://127.0.0.2:{port}/feed')])
        elif path == '/huge':
            self.send_response(200)
            self.send_header('Content-Type', 'application/atom+xml')
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            chunk = b'<!-- ' + b'x' * 65520 + b' -->\n'
            sent = 0
            try:
                while sent < HUGE:
                    self.wfile.write(b'%x\r\n%s\r\n' % (len(chunk), chunk))
                    sent += len(chunk)
                self.wfile.write(b'0\r\n\r\n')
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif path == '/huge-length':
            self.send_response(200)
            self.send_header('Content-Type', 'application/atom+xml')
            self.send_header('Content-Length', str(HUGE))
            self.end_headers()
            try:
                self.wfile.write(b' ' * HUGE)
            except (BrokenPipeError, ConnectionResetError):
                pass
        elif path == '/binary':
            self.send(200, b'\x00\x01\x02', 'application/octet-stream')
        elif path == '/big.epub':
            size = 20 << 20
            self.send_response(200)
            self.send_header('Content-Type', 'application/epub+zip')
            self.send_header('Content-Length', str(size))
            self.end_headers()
            block = b'PK' + b'\0' * (65536 - 2)
            try:
                for _ in range(size // len(block)):
                    self.wfile.write(block)
                    self.wfile.flush()
                    time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError):
                pass
        else:
            self.send(404, b'not here', 'text/plain')


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(('127.0.0.1', 0), Handler)
    with open(sys.argv[1], 'w') as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()


if __name__ == '__main__':
    main()
