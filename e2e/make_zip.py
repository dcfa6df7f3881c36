#!/usr/bin/env python3
"""Writes the zip archives of the end-to-end tests:
  make_zip.py OUT            one member, the EICAR test file
  make_zip.py OUT --files N  N small clean text members (past a daemon whose
                             MaxFiles is lower)"""
import sys
import zipfile

EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    if len(sys.argv) == 4 and sys.argv[2] == "--files":
        for i in range(int(sys.argv[3])):
            z.writestr("page%02d.txt" % i, "Page %d of the minutes.\r\n" % i)
    else:
        z.writestr("eicar.com", EICAR)
