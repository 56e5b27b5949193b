#!/usr/bin/env bash
# The package's texts agree with the program's version and pass their checkers:
#   package_metadata.sh SOURCE_DIR VERSION
set -eu
src=$1 version=$2
fail() { echo "$*" >&2; exit 1; }

debian=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
[ "${debian%-*}" = "$version" ] || fail "debian/changelog is at $debian, the program at $version"
grep -q "^\.TH KOLORICA 1 .*\"kolorica $version\"" "$src/docs/kolorica.1" ||
  fail "docs/kolorica.1 does not name kolorica $version"
grep -q "<release version=\"$version\"" "$src/data/org.kolorica.Kolorica.metainfo.xml" ||
  fail "the metainfo has no release $version"

# man prints its warnings on stderr and still succeeds.
warnings=$(LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$src/docs/kolorica.1" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "docs/kolorica.1: $warnings"
echo "package metadata agree with $version"
