#!/usr/bin/env bash
# The runner returns the program's exit code, and refuses a missing program.
runner=$1 prog=$2
"$runner" "$prog" 42; rc=$?
[ $rc -eq 42 ] || { echo "expected exit code 42, got $rc"; exit 1; }
"$runner" "$prog" 0 || { echo "expected exit code 0"; exit 1; }
"$runner" "$prog.missing" 2>/dev/null; rc=$?
[ $rc -ne 0 ] || { echo "a missing program must fail"; exit 1; }
echo "1 passed, 0 failed"
