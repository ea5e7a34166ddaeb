#!/usr/bin/env bash
# The Windows build's tests under Wine, in a fresh prefix of their own: the
# engine's GoogleTest suites and the Windows file layer's, then corvel.exe
# in Xvfb driven with xdotool (wine_e2e_test.sh). Screenshots go to OUT.
#
# Usage: run_wine_tests.sh BUILD_WIN SOURCE_DIR OUT
set -euo pipefail
build="$(realpath "$1")"
src="$(realpath "$2")"
out="$3"
mkdir -p "$out"

work="$(mktemp -d)"
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

. "$src/tests/win32/wine_env.sh" "$work"
start=$SECONDS
wine_boot
echo "wine: a fresh prefix in $((SECONDS - start)) s"

# Links for the file layer's suite, which Wine follows as Windows follows
# symbolic links and junctions but cannot make itself: a site folder with
# links into the folder beside it.
links="$work/links"
mkdir -p "$links/site" "$links/outside/.hidden"
printf '<html>' >"$links/outside/page.html"
printf 'not the site' >"$links/outside/postfix.hpx"
printf 'own' >"$links/site/own.hpx"
ln -s own.hpx "$links/site/link-in.hpx"
ln -s ../outside/postfix.hpx "$links/site/link-out.hpx"
ln -s ../outside "$links/site/dir-out"
ln -s ../outside/.hidden "$links/site/plain-name"
ln -s ../outside/page.html "$links/site/page-link.html"
export CORVEL_WINE_LINKS="Z:${links//\//\\}"

failed=0
while read -r suite; do
  [[ -n "$suite" ]] || continue
  if "$WINE" "$build/tests/win32/$suite.exe" --gtest_brief=1 >"$work/$suite.log" 2>&1; then
    echo "wine: $suite passed ($(grep -o '[0-9]* tests\? from' "$work/$suite.log" | head -n1 | cut -d' ' -f1) cases)"
  else
    echo "wine: $suite FAILED"
    cat "$work/$suite.log"
    failed=1
  fi
done <"$build/tests/win32/suites.txt"
# Names are converted whatever the system's ANSI code page; in 1251, é and
# € are other bytes or none.
if with_code_page_1251 "$WINE" "$build/tests/win32/file_layer_test.exe" --gtest_brief=1 \
  --gtest_filter='*Windows1252*' >"$work/cp1251.log" 2>&1; then
  echo "wine: file_layer_test passed with the ANSI code page 1251"
else
  echo "wine: file_layer_test FAILED with the ANSI code page 1251"
  cat "$work/cp1251.log"
  failed=1
fi
"$WINE" "$build/tests/win32/resource_probe.exe" "$build/corvel.exe" >"$work/resources" 2>&1 ||
  fail "resource_probe: $(cat "$work/resources")"
python3 "$src/tests/win32/check_resources.py" "$work/resources" "$src" || failed=1
((failed == 0)) && echo "wine: corvel.exe's icon group and version resource are res/'s"
python3 "$src/tests/win32/check_imports.py" "$build/corvel.exe" || failed=1
"$WINESERVER" -k 2>/dev/null || true
((failed == 0)) || fail "engine suites or resources under Wine"

bash "$src/tests/win32/wine_e2e_test.sh" "$build" "$src" "$out"
echo "wine: all stages in $((SECONDS - start)) s"
