#!/usr/bin/env python3
"""Writes the archives the engine's limits test scans with a daemon whose
scan-size and file-size limits are LIMIT bytes and whose recursion limit is
low:
  make_limit_items.py OUT_DIR LIMIT
torscan_member.zip: one deflated member of LIMIT + 1 bytes (a small archive
whose content runs past the limits); torscan_small_member.zip: the same with
LIMIT / 2 bytes; torscan_nested.zip: archives nested twelve deep."""
import io
import os
import sys
import zipfile


def zipped(name, data, method):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        z.writestr(name, data)
    return out.getvalue()


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    out, limit = argv[0], int(argv[1])
    write(os.path.join(out, "torscan_member.zip"), zipped("figures.txt", b"a" * (limit + 1), zipfile.ZIP_DEFLATED))
    write(os.path.join(out, "torscan_small_member.zip"), zipped("figures.txt", b"a" * (limit // 2), zipfile.ZIP_DEFLATED))
    data, name = b"nothing inside\r\n", "inner.txt"
    for depth in range(12):
        data, name = zipped(name, data, zipfile.ZIP_STORED), "level%d.zip" % depth
    write(os.path.join(out, "torscan_nested.zip"), data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
