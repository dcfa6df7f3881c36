#!/usr/bin/env bash
# tools/arrows passes on the tree, and fails on a copy of it with one wrong
# arrow (an include, a CMake link) while the two exceptions stay allowed, or
# with one name of a names.list spelled again in a product file.
#   arrows_test.sh SOURCE-ROOT
set -uo pipefail
src=$1
arrows=$src/tools/arrows
tmp=$(mktemp -d /tmp/cvx-arrows.XXXXXX) || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0 passed=0

"$arrows" "$src" >"$tmp/out" || { cat "$tmp/out"; echo "FAIL: the tree itself"; exit 1; }

# One copy of the tracked sources (no build folders); each case changes one
# file of it and puts it back.
mkdir "$tmp/tree"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) | tar -xf - -C "$tmp/tree"
else
    (cd "$src" && tar --exclude='./build*' --exclude='./.wine' -cf - .) | tar -xf - -C "$tmp/tree"
fi

# CASE NAME, FILE (in the copy), TEXT appended, expected result (wrong|fine).
check() {
    local name=$1 file=$2 text=$3 want=$4
    local had=0
    [ -e "$tmp/tree/$file" ] && had=1 && cp "$tmp/tree/$file" "$tmp/saved"
    printf '%s\n' "$text" >>"$tmp/tree/$file"
    "$arrows" "$tmp/tree" >"$tmp/out" 2>&1
    local rc=$?
    if [ $had -eq 1 ]; then cp "$tmp/saved" "$tmp/tree/$file"; else rm -f "$tmp/tree/$file"; fi
    if { [ "$want" = wrong ] && [ $rc -eq 1 ] && grep -q "^$file:" "$tmp/out"; } ||
       { [ "$want" = fine ] && [ $rc -eq 0 ]; }; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name (exit $rc, expected $want)"
        cat "$tmp/out"
    fi
}

check "a product folder includes another's header" monitor/tests/arrows_probe.cpp '#include "ServiceTestConfig.h"' wrong
check "shared includes a product folder's header" shared/arrows_probe.cpp '#include "BlockRules.h"' wrong
check "a stand-in includes the product's code" platform/exchange/store/arrows_probe.cpp '#include "ConfigObject.h"' wrong
check "a stand-in's CMake links a product library" platform/cluster/CMakeLists.txt 'target_link_libraries(clusapi PRIVATE cvxshared)' wrong
check "a stand-in's CMake names a product folder" platform/eventlog/CMakeLists.txt 'include_directories(${CVX_SOURCE_ROOT}/service)' wrong
check "the import DLL's stand-in includes the configuration object" platform/outside/imporra/arrows_probe.cpp '#include "ConfigObject.h"' wrong
check "the store's scan DLL uses the body-scan DLL's code" platform/outside/cvxvs/arrows_probe.cpp '#include "BlockRules.h"' fine
check "a stand-in includes a format's one definition" platform/exchange/store/arrows_probe.cpp '#include "OnAccessBlock.h"' fine
check "a product folder includes shared and platform" monitor/arrows_probe.cpp '#include "ConfigObject.h"
#include "TestKit.h"' fine

# Names with one home (names.list): a product file may not spell them again.
check "a product file spells a listed key again" service/arrows_probe.cpp 'const char k[] = "SOFTWARE\\Torvane\\Corvane Exchange";' wrong
check "a product file spells a path below a listed key, in other case" admin/arrows_probe.cpp 'const char k[] = "software\\torvane\\corvane exchange\\Sub";' wrong
check "a product file spells a listed number again" scandll/arrows_probe.cpp 'const unsigned kMask = 0x54540;' wrong
check "a listed name defined twice" installer/arrows_probe.h '#define CVX_UPDATE_KEY "SOFTWARE\\Torvane\\Corvane Exchange\\Update"' wrong
check "a test spells a listed key" service/tests/arrows_probe.cpp 'const char k[] = "SOFTWARE\\Torvane\\Corvane Exchange";' fine
check "a comment spells a listed key" service/arrows_probe.cpp '// under "SOFTWARE\\Torvane\\Corvane Exchange"' fine
check "a listed name its header does not define" shared/names.list 'ProductKey.h CVX_NO_SUCH_NAME' wrong

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
