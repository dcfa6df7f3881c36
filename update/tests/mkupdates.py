#!/usr/bin/env python3
"""Writes the update archives of the update driver's and service's tests:
  mkupdates.py OUT MKDAT MKZIP SCAN_NDB
dat-NNNN.zip (NNNN 4100, 4102, 4200) each hold Scan.dat, Clean.dat and
Names.dat of version NNNN; the Scan.dat of 4200 carries the shipped
signatures and one more, "Corvane-Update-Test", which matches the text
CORVANE-UPDATE-TEST-PATTERN-4200 (kept beside them as newsig.txt); dat-4300.zip
holds a Scan.dat the engine refuses; hashes.txt lists their SHA-256."""
import os
import subprocess
import sys
import tempfile

PATTERN = b"CORVANE-UPDATE-TEST-PATTERN-4200"


def main(argv):
    out, mkdat, mkzip, scan_ndb = argv
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        shipped = open(scan_ndb, "rb").read().rstrip(b"\n") + b"\n"
        db_new = os.path.join(tmp, "scan.ndb")
        with open(db_new, "wb") as f:
            f.write(shipped + b"Corvane-Update-Test:0:*:" + PATTERN.hex().encode() + b"\n")
        for version in (4100, 4102, 4200):
            folder = os.path.join(tmp, str(version))
            os.makedirs(folder)
            db = db_new if version == 4200 else scan_ndb
            subprocess.check_call([sys.executable, mkdat, os.path.join(folder, "Scan.dat"), str(version), db])
            for stem in ("Clean", "Names"):
                subprocess.check_call([sys.executable, mkdat, os.path.join(folder, stem + ".dat"), str(version)])
            subprocess.check_call([sys.executable, mkzip, "zip", os.path.join(out, "dat-%d.zip" % version)] +
                                  ["%s.dat=%s" % (s, os.path.join(folder, s + ".dat")) for s in ("Scan", "Clean", "Names")])
        # dat-4300.zip: a Scan.dat the engine refuses (its header is damaged).
        bad = os.path.join(tmp, "bad")
        os.makedirs(bad)
        with open(os.path.join(bad, "Scan.dat"), "wb") as f:
            f.write(b"NOTADAT!" + bytes(61) + (4300).to_bytes(4, "little") + b"junk")
        for stem in ("Clean", "Names"):
            subprocess.check_call([sys.executable, mkdat, os.path.join(bad, stem + ".dat"), "4300"])
        subprocess.check_call([sys.executable, mkzip, "zip", os.path.join(out, "dat-4300.zip")] +
                              ["%s.dat=%s" % (s, os.path.join(bad, s + ".dat")) for s in ("Scan", "Clean", "Names")])
    # The archives' SHA-256, as an "ArchiveHashes" list names them.
    import hashlib
    with open(os.path.join(out, "hashes.txt"), "w") as f:
        for version in (4100, 4102, 4200, 4300):
            name = "dat-%d.zip" % version
            f.write("%s=%s\n" % (name, hashlib.sha256(open(os.path.join(out, name), "rb").read()).hexdigest()))
    with open(os.path.join(out, "newsig.txt"), "wb") as f:
        f.write(PATTERN)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
