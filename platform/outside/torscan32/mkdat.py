#!/usr/bin/env python3
"""Writes a DAT file of the engine stand-in (layout in DatFile.h):
  mkdat.py OUT VERSION [DATABASE]
DATABASE is a ClamAV signature database whose extension names its type;
without it the DAT file carries no database."""
import os
import struct
import sys


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__)
        return 2
    out, version = argv[0], int(argv[1])
    db_type, payload = b"", b""
    if len(argv) == 3:
        db_type = os.path.splitext(argv[2])[1][1:].lower().encode()
        payload = open(argv[2], "rb").read()
    header = b"TSCANDAT" + struct.pack("<I", 1) + db_type.ljust(8, b"\0") + struct.pack("<I", len(payload))
    header += b"\0" * (69 - len(header)) + struct.pack("<I", version)
    assert len(header) == 73
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(header + payload)
    os.replace(tmp, out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
