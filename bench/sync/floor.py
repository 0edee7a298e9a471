#!/usr/bin/env python3
"""The floor of an unchanged sync pass, for bench/sync.sh: the three bare PROPFINDs (Depth 1,
the same body the host sends) of library/, books/ and devices/ in the sync folder, one after
another on one kept-alive connection, RUNS times; the answers are read whole and not parsed.
Prints {"median": ms, "runs": [ms...], "bytes": answer bytes of one round} as JSON.

    floor.py PORT FOLDER_PATH USER PASSWORD [RUNS=7]     (FOLDER_PATH e.g. /硯舟閣/ or /dav/硯舟閣/)
"""
import base64
import http.client
import json
import statistics
import sys
import time
from urllib.parse import quote

BODY = ('<?xml version="1.0" encoding="utf-8"?>\n'
        '<d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/><d:getetag/><d:getcontentlength/>'
        '<d:getlastmodified/></d:prop></d:propfind>\n').encode()


def main():
    port, folder, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 7
    auth = 'Basic ' + base64.b64encode(f'{user}:{password}'.encode()).decode()
    c = http.client.HTTPConnection('127.0.0.1', port, timeout=60)
    # the floor's own requests are set apart in the proxy's log
    c.request('GET', quote(f'{folder}bench-mark/floor'), headers={'Authorization': auth})
    c.getresponse().read()
    times, size = [], 0
    for _ in range(runs):
        t0 = time.perf_counter()
        size = 0
        for d in ('library/', 'books/', 'devices/'):
            c.request('PROPFIND', quote(folder + d), body=BODY, headers={
                'Authorization': auth, 'Depth': '1', 'Content-Type': 'application/xml; charset=utf-8'})
            r = c.getresponse()
            size += len(r.read())
            if r.status != 207:
                sys.exit(f'PROPFIND {d}: {r.status}')
        times.append((time.perf_counter() - t0) * 1000)
    print(json.dumps({'median': round(statistics.median(times), 1), 'runs': [round(t, 1) for t in times], 'bytes': size}))


if __name__ == '__main__':
    main()
