#!/usr/bin/env python3
"""Writes the update archives of the update driver's and service's tests:
  mkupdates.py OUT MKDAT MKZIP SCAN_NDB
dat-NNNN.zip (NNNN 4100, 4102, 4200) each hold Scan.dat, Clean.dat and
Names.dat of version NNNN; the Scan.dat of 4200 carries the shipped
signatures and one more, "Corvane-Update-Test", which matches the text
CORVANE-UPDATE-TEST-PATTERN-4200 (kept beside them as newsig.txt); dat-4300.zip
holds a Scan.dat the engine refuses; dat-4400.zip holds the set 4100;
hashes.txt lists their SHA-256 and the chain's (delta-chain.ini, p4101.zvp,
p4102.zvp).
The patch chain (tools/mkpatch): set-4100/ (the set of dat-4100.zip), set-4102/,
p4101.zvp (4100 to 4101), p4102.zvp (4101 to 4102; 4102 carries the new
signature), delta-chain.ini (DELTA.INI of the two, with their validation
CRCs), pbroken.zvp (a damaged p4101.zvp) and delta-broken.ini naming it first;
extra-bad.dat, an EXTRA.DAT the engine refuses."""
import os
import subprocess
import sys
import tempfile

PATTERN = b"CORVANE-UPDATE-TEST-PATTERN-4200"


def patch_crc(data):
    """The validation CRC of DELTA.INI: reflected CRC-32 without inversions."""
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = 0xEDB88320 ^ (c >> 1) if c & 1 else c >> 1
        table.append(c)
    c = 0
    for b in data:
        c = table[(c ^ b) & 0xFF] ^ (c >> 8)
    return c


def write_chain(out, tmp, mkdat, mkpatch, scan_ndb, db_new):
    sets = {}
    for version, db in ((4100, scan_ndb), (4101, scan_ndb), (4102, db_new)):
        folder = os.path.join(out, "set-%d" % version) if version != 4101 else os.path.join(tmp, "set-4101")
        os.makedirs(folder, exist_ok=True)
        subprocess.check_call([sys.executable, mkdat, os.path.join(folder, "Scan.dat"), str(version), db])
        for stem in ("Clean", "Names"):
            subprocess.check_call([sys.executable, mkdat, os.path.join(folder, stem + ".dat"), str(version)])
        sets[version] = folder
    for old, new in ((4100, 4101), (4101, 4102)):
        subprocess.check_call([sys.executable, mkpatch, os.path.join(out, "p%d.zvp" % new)] +
                              [p for stem in ("Scan", "Clean", "Names")
                               for p in (os.path.join(sets[old], stem + ".dat"), os.path.join(sets[new], stem + ".dat"))])
    good = open(os.path.join(out, "p4101.zvp"), "rb").read()
    broken = bytearray(good)
    broken[len(broken) // 2] ^= 0x5A
    open(os.path.join(out, "pbroken.zvp"), "wb").write(broken)
    crc = {n: patch_crc(open(os.path.join(out, n), "rb").read()) for n in ("p4101.zvp", "p4102.zvp")}
    chain = ("[Contents]\r\nCurrentVersion=4102\r\nLatestIncremental=2\r\n"
             "[Multiple Patch Table]\r\n4100=1\r\n4101=2\r\n"
             "[Incremental Resolver]\r\n1=%s\r\n2=p4102.zvp\r\n"
             "[Patch Validation]\r\np4101.zvp=%d\r\np4102.zvp=%d\r\n")
    open(os.path.join(out, "delta-chain.ini"), "w", newline="").write(chain % ("p4101.zvp", crc["p4101.zvp"], crc["p4102.zvp"]))
    open(os.path.join(out, "delta-broken.ini"), "w", newline="").write(chain % ("pbroken.zvp", crc["p4101.zvp"], crc["p4102.zvp"]))


def main(argv):
    out, mkdat, mkzip, scan_ndb, mkpatch = argv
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
        # dat-4400.zip: an older set (4100) under a newer name.
        subprocess.check_call([sys.executable, mkzip, "zip", os.path.join(out, "dat-4400.zip")] +
                              ["%s.dat=%s" % (s, os.path.join(tmp, "4100", s + ".dat")) for s in ("Scan", "Clean", "Names")])
        write_chain(out, tmp, mkdat, mkpatch, scan_ndb, db_new)
    with open(os.path.join(out, "extra-bad.dat"), "wb") as f:
        f.write(b"NOTADAT!" + bytes(61) + (4101).to_bytes(4, "little") + b"junk")
    # The archives' SHA-256, as an "ArchiveHashes" list names them.
    import hashlib
    with open(os.path.join(out, "hashes.txt"), "w") as f:
        for name in ["dat-%d.zip" % v for v in (4100, 4102, 4200, 4300)] + ["delta-chain.ini", "p4101.zvp", "p4102.zvp"]:
            f.write("%s=%s\n" % (name, hashlib.sha256(open(os.path.join(out, name), "rb").read()).hexdigest()))
    with open(os.path.join(out, "newsig.txt"), "wb") as f:
        f.write(PATTERN)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
