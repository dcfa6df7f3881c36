#!/usr/bin/env bash
# A message file written through OpenIMsgOnIStg under Wine is read by
# msgconvert (Debian libemail-outlook-message-perl): subject, sender,
# recipients, body and the attachments' names and bytes.
# Usage: msgconvert_check.sh WINE-RUN MSGFILE-WRITE.EXE
set -euo pipefail
runner=$1 writer=$2
dir=$(mktemp -d /tmp/cvx-msgconvert.XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$runner" "$writer" "Z:$(echo "$dir/sample.msg" | tr / '\\')"
(cd "$dir" && msgconvert --outfile sample.eml sample.msg)
eml="$dir/sample.eml"
fail() { echo "msgconvert_check: $*" >&2; sed -n 1,60p "$eml" >&2; exit 1; }
grep -q '^Subject: Quarterly figures' "$eml" || fail "subject missing"
grep -q '^From: .*administrator@lab.corvane.example' "$eml" || fail "sender missing"
grep -q '^To: .*Alice Example.*alice@lab.corvane.example' "$eml" || fail "To recipient missing"
grep -q '^Cc: .*Bob Example.*bob@lab.corvane.example' "$eml" || fail "Cc recipient missing"
grep -q 'Numbers attached.' "$eml" || fail "body missing"
grep -q 'filename="\?figures.csv' "$eml" || fail "first attachment missing"
grep -q 'filename="\?notes.txt' "$eml" || fail "second attachment missing"
# The second attachment's bytes, base64 in the MIME part.
grep -q "$(printf 'remember the milk\n' | base64)" "$eml" || fail "second attachment's bytes differ"
echo "msgconvert_check: ok"
