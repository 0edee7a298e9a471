#!/usr/bin/env python3
"""Reads the sync folder as the WebDAV server stores it and checks that no book document names a
file that is not whole there: for every library/<id>.json, books/<sha-256>.<ext> must exist
with the size and hash the document gives, and so must its cover. Prints the live books, one
JSON line: {title: {"notes": [note ids], "progress": p}}; exits 1 with the broken ones otherwise.

  server-check.py SYNC_FOLDER"""
import hashlib
import json
import os
import sys

folder = sys.argv[1]
library = os.path.join(folder, "library")


def whole(path, want):
    """What is wrong with the file at `path` against {sha256, size}, or None."""
    if not os.path.isfile(path):
        return "absent"
    size = os.path.getsize(path)
    if want.get("size") is not None and size != want["size"]:
        return "%d bytes, the document says %d" % (size, want["size"])
    with open(path, "rb") as f:
        if hashlib.sha256(f.read()).hexdigest() != want["sha256"]:
            return "another hash"
    return None


broken, live = [], {}
for name in sorted(os.listdir(library)) if os.path.isdir(library) else []:
    if not name.endswith(".json") or name.startswith("_") or ".cover." in name:
        continue
    with open(os.path.join(library, name), encoding="utf-8") as f:
        doc = json.load(f)
    if not (doc.get("file") or {}).get("v"):
        continue
    file = doc["file"]["v"]
    trouble = whole(os.path.join(folder, "books", "%s.%s" % (file["sha256"], file["ext"])), file)
    if trouble:
        broken.append("%s names books/%s.%s: %s" % (name, file["sha256"], file["ext"], trouble))
    cover = (doc.get("cover") or {}).get("v")
    if cover:
        trouble = whole(os.path.join(library, "%s.cover.%s" % (name[:-5], cover["ext"])), cover)
        if trouble:
            broken.append("%s names its cover: %s" % (name, trouble))
    if doc.get("deleted"):
        continue
    fields = doc.get("fields") or {}
    title = (fields.get("title") or {}).get("v")
    notes = sorted(k for k, e in (doc.get("annotations") or {}).items() if e and e.get("v"))
    place = (doc.get("place") or {}).get("v") or {}
    live[title] = {"notes": notes, "progress": place.get("progress", 0)}

if broken:
    print("FAIL: the server has documents naming files that are not whole there:\n  " + "\n  ".join(broken), file=sys.stderr)
    sys.exit(1)
print(json.dumps(live, ensure_ascii=False, sort_keys=True, separators=(",", ":")))
