#!/usr/bin/env bash
# `make install` and `make uninstall` as the README gives them, into a
# DESTDIR: the install puts the program, its desktop entry, icons, metainfo,
# manual page, copyright, the user's README and the example sites under the
# prefix, and the uninstall removes every file it put there and nothing else.
#
# Usage: install_test.sh SOURCE_DIR BUILD_DIR WORK
set -euo pipefail
src="$(realpath "$1")"
build="$(realpath "$2")"
work="$3"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
rm -rf "$work"
mkdir -p "$work/dest"
dest="$(realpath "$work/dest")"
# A file of the user's own under the prefix, which the uninstall must keep.
mkdir -p "$dest/usr/local/share/applications"
echo "mine" >"$dest/usr/local/share/applications/mine.desktop"

# The manifest goes to a copy of the build tree's, so that a real install's
# record stays as it was.
manifest="$build/install_manifest.txt"
saved=""
if [[ -f "$manifest" ]]; then
  saved="$work/install_manifest.saved"
  cp "$manifest" "$saved"
fi
restore() { if [[ -n "$saved" ]]; then cp "$saved" "$manifest"; else rm -f "$manifest"; fi; }
trap restore EXIT

DESTDIR="$dest" cmake --install "$build" --prefix /usr/local --strip >"$work/install.log" 2>&1 ||
  fail "install: $(cat "$work/install.log")"
for f in bin/corvel share/applications/corvel.desktop share/man/man1/corvel.1.gz \
  share/icons/hicolor/scalable/apps/corvel.svg share/icons/hicolor/48x48/apps/corvel.png; do
  [[ -f "$dest/usr/local/$f" ]] || fail "make install put no $f under the prefix"
done
[[ -x "$dest/usr/local/bin/corvel" ]] || fail "the installed program cannot be run"
# The user's documentation and the example sites, not the maintainers' own.
doc="$dest/usr/local/share/doc/corvel"
for f in README.md docs/form.png docs/form-wine.png examples/site/options.hpx \
  examples/site-utf8/options.hpx; do
  [[ -f "$doc/$f" ]] || fail "make install put no share/doc/corvel/$f under the prefix"
done
[[ ! -e "$doc/HACKING.md" && -z "$(find "$doc" -path "$doc/docs/*.md")" ]] ||
  fail "make install put the maintainers' documents in share/doc/corvel"
installed="$(find "$dest" -type f | wc -l)"
[[ "$installed" -gt 5 ]] || fail "only $installed files installed"
# Everything installed lies under the prefix inside DESTDIR.
while read -r f; do
  [[ "$f" == /usr/local/* ]] || fail "installed outside the prefix: $f"
done <"$manifest"

make -s -C "$src" uninstall BUILD="$build" DESTDIR="$dest" >"$work/uninstall.log" 2>&1 ||
  fail "uninstall: $(cat "$work/uninstall.log")"
left="$(find "$dest" -type f -o -type l | sort)"
[[ "$left" == "$dest/usr/local/share/applications/mine.desktop" ]] ||
  fail "after make uninstall: $(printf '%s\n' "$left" | head -20)"
echo "PASS: $((installed - 1)) files installed under the prefix and removed again"
