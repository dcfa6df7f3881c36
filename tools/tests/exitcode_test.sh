#!/usr/bin/env bash
# The runner returns the program's exit code, refuses a missing program, and
# a crash ends the run at once with the fault's address (no crash dialog).
runner=$1 prog=$2
"$runner" "$prog" 42; rc=$?
[ $rc -eq 42 ] || { echo "expected exit code 42, got $rc"; exit 1; }
"$runner" "$prog" 0 || { echo "expected exit code 0"; exit 1; }
"$runner" "$prog.missing" 2>/dev/null; rc=$?
[ $rc -ne 0 ] || { echo "a missing program must fail"; exit 1; }
out=$(timeout 120 "$runner" "$prog" crash 2>&1); rc=$?
[ $rc -ne 0 ] && [ $rc -ne 124 ] || { echo "a crash must end the run with a failure at once, got $rc"; exit 1; }
grep -q "page fault on write access to 0*0 at address" <<<"$out" || { echo "no fault address in the crash's output:"; echo "$out" | head -5; exit 1; }
echo "1 passed, 0 failed"
