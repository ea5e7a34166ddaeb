#!/usr/bin/env bash
# The Debian package as users get it: built with CPack from the build tree,
# lintian without errors and warnings (pedantic notes are printed), valid
# AppStream metainfo,
# a manual page that man can read, and a hardened program. Leaves the
# package in OUT for the tests that install it.
#
# Usage: package_test.sh BUILD_DIR OUT
set -euo pipefail
build="$(realpath "$1")"
out="$2"
rm -rf "$out"
mkdir -p "$out"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$out/cpack.log")"
deb="$(ls "$out"/corvel_*.deb)"

# No error and no warning; the pedantic notes are listed, not enforced.
# lintian says "running with root privileges is not recommended" as root.
lintian --fail-on error,warning --display-level '>=pedantic' "$deb" >"$out/lintian.log" 2>&1 ||
  fail "lintian reports errors or warnings: $(grep -v 'root privileges' "$out/lintian.log")"
grep -v 'root privileges' "$out/lintian.log" || true

root="$out/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/corvel usr/share/applications/corvel.desktop usr/share/doc/corvel/copyright \
  usr/share/doc/corvel/changelog.gz usr/share/man/man1/corvel.1.gz \
  usr/share/icons/hicolor/scalable/apps/corvel.svg \
  usr/share/metainfo/example.tamberlo.corvel.metainfo.xml usr/share/doc/corvel/README.md \
  usr/share/doc/corvel/docs/form.png; do
  [[ -f "$root/$f" ]] || fail "the package has no $f"
done
# The example sites, whole, to start a site from without the source.
for example in site site-utf8; do
  diff -r "$(dirname "$0")/../../examples/$example" "$root/usr/share/doc/corvel/examples/$example" \
    -x .gitattributes || fail "the package's examples/$example differs"
done
# The user's README and the pictures it shows; the documents for
# maintainers stay in the source tree.
doc="$root/usr/share/doc/corvel"
for picture in $(grep -o '](docs/[^)]*\.png)' "$doc/README.md" | sed 's/^](//; s/)$//'); do
  [[ -f "$doc/$picture" ]] || fail "the README shows $picture, which the package lacks"
done
internals="$(cd "$doc" && find . -name HACKING.md -o -path './docs/*.md' | sort)"
[[ -z "$internals" ]] || fail "the package holds the maintainers' documents: $internals"
# Where the manual page sends a reader, the package has it.
for f in $(zcat "$root/usr/share/man/man1/corvel.1.gz" | grep -o '/usr/share/doc/corvel/[^ ,]*' |
  sed 's/\\-/-/g'); do
  [[ -e "$root$f" ]] || fail "the manual page names $f, which the package lacks"
done
for size in 16 22 24 32 48 64 128 256; do
  [[ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/corvel.png" ]] ||
    fail "no ${size}px icon"
done
appstreamcli validate --no-net "$root/usr/share/metainfo/example.tamberlo.corvel.metainfo.xml" \
  >"$out/appstream.log" 2>&1 || fail "the metainfo does not validate: $(cat "$out/appstream.log")"
# Only the notes on the id and the homepage remain, which are given.
notes="$(grep '^[IWE]:' "$out/appstream.log" |
  grep -v -e 'cid-maybe-not-rdns' -e 'url-not-secure http://www.tamberlo.example/$' || true)"
[[ -z "$notes" ]] || fail "appstream notes: $notes"
grep -q '<screenshot type="default">' \
  "$root/usr/share/metainfo/example.tamberlo.corvel.metainfo.xml" || fail "no screenshot"
desktop-file-validate "$root/usr/share/applications/corvel.desktop" || fail "desktop entry"
grep -q '^Keywords=.' "$root/usr/share/applications/corvel.desktop" || fail "no Keywords"
man --warnings -l "$root/usr/share/man/man1/corvel.1.gz" 2>"$out/man.log" >/dev/null
[[ ! -s "$out/man.log" ]] || fail "man page: $(cat "$out/man.log")"
control="$(dpkg-deb -f "$deb")"
grep -q '^Homepage: ' <<<"$control" || fail "no Homepage"
grep -q '^Recommends: .*qt6-wayland' <<<"$control" || fail "qt6-wayland not recommended"
[[ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 4 ]] || fail "a short Description"

# Hardening of the program: PIE, full RELRO bound at start, fortified calls,
# and stripped.
program="$root/usr/bin/corvel"
# Read whole first: grep -q would end a pipe early.
header="$(readelf -W -h -l -d -S "$program")"
symbols="$(readelf -W --dyn-syms "$program")"
grep -q 'Type:.*DYN' <<<"$header" || fail "not PIE"
grep -q GNU_RELRO <<<"$header" || fail "no RELRO"
grep -q 'BIND_NOW' <<<"$header" || fail "no BIND_NOW"
grep -q '__[a-z]*_chk' <<<"$symbols" || fail "no fortified calls"
! grep -q '\.debug_info' <<<"$header" || fail "not stripped"
echo "PASS: $deb is lintian-clean and hardened"
