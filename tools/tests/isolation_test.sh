#!/usr/bin/env bash
# Two runs at once create the same named mapping and registry key; each run's
# prefix is its own machine, so neither sees the other's.
runner=$1 prog=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
win="Z:${dir//\//\\}"
"$runner" "$prog" "$win" a b & pa=$!
"$runner" "$prog" "$win" b a & pb=$!
wait $pa; ra=$?
wait $pb; rb=$?
[ $ra -eq 0 ] && [ $rb -eq 0 ] || { echo "runs failed: $ra $rb"; exit 1; }
echo "1 passed, 0 failed"
