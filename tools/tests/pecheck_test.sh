#!/usr/bin/env bash
# tools/pecheck passes the linked binaries, and fails a copy of the extension
# whose delay slot is zero and a library exporting decorated names only.
pecheck=$1 bin=$2
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
"$pecheck" "$bin/ZytSAdm.dll" "$bin/security.dll" || { echo "the built binaries must pass"; exit 1; }
"$pecheck" --zero-delay-slot "$bin/ZytSAdm.dll" "$tmp/ZytSAdm.dll" || exit 1
out=$("$pecheck" "$tmp/ZytSAdm.dll") && { echo "a zero delay slot must fail"; exit 1; }
grep -q "delay-import entry Vantol5.dll!#1 has a zero slot" <<<"$out" || { echo "unexpected: $out"; exit 1; }
cp "$bin/Ese.Dll" "$tmp/Other.dll"
out=$("$pecheck" "$tmp/Other.dll") && { echo "decorated-only exports must fail"; exit 1; }
grep -q "export JetSetColumn@28 is stdcall-decorated" <<<"$out" || { echo "unexpected: $out"; exit 1; }
echo "1 passed, 0 failed"
