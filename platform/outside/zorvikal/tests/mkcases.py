#!/usr/bin/env python3
"""Writes the cases of zorvikal_test: mkcases.py OUT MKPATCH
old/ (Scan.dat, Clean.dat, Names.dat), new/ (Scan.dat and Names.dat changed),
set.zvp (old to new, made by tools/mkpatch), badresult.zvp (set.zvp with the
result CRC of its first file changed), cut.zvp (set.zvp without its last byte)."""
import os
import subprocess
import sys


def main(argv):
    out, mkpatch = argv
    for sub in ("old", "new"):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    body = b"".join(b"signature line %04d of the old set\n" % i for i in range(200))
    files = {"Scan.dat": body, "Clean.dat": b"clean data\n" * 50, "Names.dat": b"names v1\n" * 40}
    new = dict(files)
    new["Scan.dat"] = body[:1000] + b"an inserted signature line\n" + body[1000:].replace(b"old", b"new") + b"tail\n"
    new["Names.dat"] = b"names v2\n" * 41
    for name, data in files.items():
        open(os.path.join(out, "old", name), "wb").write(data)
        open(os.path.join(out, "new", name), "wb").write(new[name])
    patch = os.path.join(out, "set.zvp")
    subprocess.check_call([sys.executable, mkpatch, patch] +
                          [p for n in ("Scan.dat", "Names.dat")
                           for p in (os.path.join(out, "old", n), os.path.join(out, "new", n))])
    data = bytearray(open(patch, "rb").read())
    # First file: magic 4, format 2, count 2, name length 1 + 8, sizes and CRCs.
    crc_at = 8 + 1 + len("Scan.dat") + 12
    bad = bytearray(data)
    bad[crc_at] ^= 0xFF
    open(os.path.join(out, "badresult.zvp"), "wb").write(bad)
    open(os.path.join(out, "cut.zvp"), "wb").write(data[:-1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
