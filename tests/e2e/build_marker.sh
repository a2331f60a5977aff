#!/usr/bin/env bash
# The build marker of the built index.html stands, the same and only once, in the program's bytes.
set -u
exe=$1
html=$2
export LC_ALL=C
prefix=VEXO_KI_BUILD_FINGERPRINT=
fail() { echo "$*"; exit 1; }

page=$(sed -n 's/.*<meta name="ruva-di-build-fingerprint" content="\([^"]*\)".*/\1/p' "$html")
[[ $page == "$prefix"?* ]] || fail "no build marker in $html (found '$page')"

# A C string in the executable: the marker runs to the first control byte (its NUL).
program=$(grep -a -o "$prefix[^[:cntrl:]]*" "$exe" | sort -u)
[ -n "$program" ] || fail "no build marker in $exe"
[ "$(wc -l <<<"$program")" -eq 1 ] || fail "different build markers in $exe: $program"
[ "$program" = "$page" ] || fail "the program's marker '$program' differs from the page's '$page'"
echo "both carry $page"
