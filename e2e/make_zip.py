#!/usr/bin/env python3
"""Writes a zip archive holding the EICAR test file: make_zip.py OUT."""
import sys
import zipfile

EICAR = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + "EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*"
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("eicar.com", EICAR)
