#!/usr/bin/env python3
"""Writes ZIP archives for the archive library's tests and the update's:
  mkzip.py cases FOLDER          the test archives of tests/torarchiv_test.cpp
  mkzip.py zip OUT NAME=FILE...  one deflated archive of the given files
  mkzip.py expands OUT           an archive that expands past the bound"""
import io
import os
import struct
import sys
import zipfile
import zlib


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def archive(members):
    """members: (name, bytes, method, level) tuples."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        for name, data, method, level in members:
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data, compress_type=method, compresslevel=level)
    return bytearray(buf.getvalue())


def text(n):
    words = b"scan clean names signature engine update archive member folder "
    return (words * (n // len(words) + 1))[:n]


def noise(n, seed=7):
    out, x = bytearray(), seed
    for _ in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(x >> 16 & 0xFF)
    return bytes(out)


def expands():
    """Five members of 60 MiB of zeros: about 300 KB packed, 300 MiB unpacked."""
    zeros = bytes(60 << 20)
    return archive([("Part%d.dat" % n, zeros, zipfile.ZIP_DEFLATED, 1) for n in range(5)])


def cases(folder):
    os.makedirs(folder, exist_ok=True)
    big = text(300000) + noise(5000)
    write(os.path.join(folder, "good.zip"), archive([
        ("Scan.dat", big, zipfile.ZIP_DEFLATED, 9),          # dynamic blocks
        ("Clean.dat", b"short", zipfile.ZIP_DEFLATED, 1),     # a fixed block
        ("sub/", b"", zipfile.ZIP_STORED, None),              # a folder entry, skipped
        ("Names.dat", noise(3000), zipfile.ZIP_STORED, None),
        ("Empty.dat", b"", zipfile.ZIP_DEFLATED, 6),
    ]))
    # The expected bytes beside them.
    write(os.path.join(folder, "Scan.dat.expected"), big)
    write(os.path.join(folder, "Names.dat.expected"), noise(3000))
    for name, bad in (("parent.zip", "../evil.dat"), ("absolute.zip", "/evil.dat"), ("backslash.zip", "a\\evil.dat"),
                      ("drive.zip", "C:evil.dat"), ("nested.zip", "sub/evil.dat")):
        write(os.path.join(folder, name), archive([("Scan.dat", b"x", zipfile.ZIP_STORED, None),
                                                    (bad, b"evil", zipfile.ZIP_STORED, None)]))
    # A damaged member: its CRC no longer matches the data.
    z = archive([("Scan.dat", text(5000), zipfile.ZIP_DEFLATED, 9)])
    cd = z.rfind(b"PK\x01\x02")
    z[cd + 16] ^= 0xFF
    z[14] ^= 0xFF
    write(os.path.join(folder, "badcrc.zip"), z)
    # An encrypted member (the flag alone).
    z = archive([("Scan.dat", b"secret", zipfile.ZIP_STORED, None)])
    z[z.rfind(b"PK\x01\x02") + 8] |= 1
    z[6] |= 1
    write(os.path.join(folder, "encrypted.zip"), z)
    # A member that claims to be smaller than it inflates to.
    z = archive([("Scan.dat", text(5000), zipfile.ZIP_DEFLATED, 9)])
    cd = z.rfind(b"PK\x01\x02")
    z[cd + 24:cd + 28] = struct.pack("<I", 100)
    write(os.path.join(folder, "bomb.zip"), z)
    # Members each within the bound that expand past the archive's bound together.
    write(os.path.join(folder, "expands.zip"), expands())
    good = archive([("Scan.dat", text(5000), zipfile.ZIP_DEFLATED, 9)])
    write(os.path.join(folder, "truncated.zip"), good[: len(good) // 2])
    write(os.path.join(folder, "notzip.zip"), b"this is not an archive")


def one(out, pairs):
    members = []
    for p in pairs:
        name, path = p.split("=", 1)
        members.append((name, open(path, "rb").read(), zipfile.ZIP_DEFLATED, 9))
    write(out, archive(members))


def main(argv):
    if len(argv) == 2 and argv[0] == "cases":
        cases(argv[1])
    elif len(argv) == 2 and argv[0] == "expands":
        write(argv[1], expands())
    elif len(argv) >= 3 and argv[0] == "zip":
        one(argv[1], argv[2:])
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
