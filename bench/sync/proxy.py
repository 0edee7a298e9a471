#!/usr/bin/env python3
"""A counting proxy in front of a WebDAV server, for bench/sync.sh.

    proxy.py UPSTREAM_PORT LOG PORT_FILE     serves on a free port of 127.0.0.1 (written to PORT_FILE)
    proxy.py report LOG                      prints the requests between the marks, as JSON

Every request is passed on to 127.0.0.1:UPSTREAM_PORT unchanged (keep-alive on both sides) and
logged as one line: milliseconds, method, Depth, status, path. A GET of any path with a segment
`bench-mark` is not passed on: it is a mark (the page asks for `bench-mark/<name>` through the
program's own sync transport, the floor measurement through its own connection), answered 404
and logged as `MARK <name>`, so that the log splits into what each pass asked of the server.
"""
import http.client
import json
import socketserver
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer
from urllib.parse import unquote

HOP = {'connection', 'keep-alive', 'proxy-authenticate', 'proxy-authorization', 'te', 'trailers',
       'transfer-encoding', 'upgrade', 'content-length', 'host'}


class Server(socketserver.ThreadingMixIn, HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def serve(upstream_port, log_path, port_file):
    lock = threading.Lock()
    log = open(log_path, 'a', buffering=1, encoding='utf-8')

    def note(*fields):
        with lock:
            log.write(' '.join(str(f) for f in fields) + '\n')

    class Handler(BaseHTTPRequestHandler):
        protocol_version = 'HTTP/1.1'
        # an answer's head and body are two writes: with Nagle's algorithm the body would wait
        # for the client's delayed acknowledgement of the head (some 40 ms a request)
        disable_nagle_algorithm = True
        upstream = None

        def log_message(self, *args):
            pass

        def body(self):
            if self.headers.get('Transfer-Encoding', '').lower() == 'chunked':
                parts = []
                while True:
                    size = int(self.rfile.readline().split(b';')[0], 16)
                    if size == 0:
                        while self.rfile.readline() not in (b'\r\n', b'\n', b''):
                            pass
                        return b''.join(parts)
                    parts.append(self.rfile.read(size))
                    self.rfile.readline()
            n = int(self.headers.get('Content-Length') or 0)
            return self.rfile.read(n) if n else None

        def forward(self):
            path = unquote(self.path)
            data = self.body()
            if self.command == 'GET' and '/bench-mark/' in path:
                note(f'{time.time() * 1000:.1f}', 'MARK', path.rsplit('/bench-mark/', 1)[1])
                self.send_response(404)
                self.send_header('Content-Length', '0')
                self.end_headers()
                return
            headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
            headers['Host'] = f'127.0.0.1:{upstream_port}'
            for attempt in (0, 1):
                if self.upstream is None:
                    self.upstream = http.client.HTTPConnection('127.0.0.1', upstream_port, timeout=120)
                try:
                    self.upstream.request(self.command, self.path, body=data, headers=headers)
                    r = self.upstream.getresponse()
                    answer = r.read()
                    break
                except (http.client.HTTPException, OSError):
                    self.upstream.close()
                    self.upstream = None
                    if attempt:
                        raise
            note(f'{time.time() * 1000:.1f}', self.command, self.headers.get('Depth', '-'), r.status, path)
            self.send_response(r.status, r.reason)
            for k, v in r.getheaders():
                if k.lower() not in HOP:
                    self.send_header(k, v)
            self.send_header('Content-Length', str(len(answer)))
            self.end_headers()
            if self.command != 'HEAD':
                self.wfile.write(answer)

        def __getattr__(self, name):
            if name.startswith('do_'):
                return self.forward
            raise AttributeError(name)

    server = Server(('127.0.0.1', 0), Handler)
    with open(port_file, 'w') as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()


def report(log_path):
    """{mark: {"requests": n, "by": {"PROPFIND 1": n, "PUT": n, ...}, "paths": [...]}} for the
    requests after each mark up to the next."""
    out, current = {}, None
    with open(log_path, encoding='utf-8') as f:
        for line in f:
            fields = line.rstrip('\n').split(' ', 4)
            if fields[1] == 'MARK':
                current = fields[2]
                out[current] = {'requests': 0, 'by': {}, 'paths': []}
                continue
            if current is None:
                continue
            _, method, depth, status, path = fields
            key = f'{method} {depth}' if method == 'PROPFIND' else method
            seg = out[current]
            seg['requests'] += 1
            seg['by'][key] = seg['by'].get(key, 0) + 1
            if len(seg['paths']) < 12:
                seg['paths'].append(f'{key} {status} {path}')
    json.dump(out, sys.stdout, ensure_ascii=False)
    print()


if __name__ == '__main__':
    if sys.argv[1] == 'report':
        report(sys.argv[2])
    else:
        serve(int(sys.argv[1]), sys.argv[2], sys.argv[3])
