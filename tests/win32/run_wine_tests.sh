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
# The stage's own limit (make test-windows) ends it with TERM: clean up then too.
trap 'exit 124' TERM INT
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

# How many cases a suite's log says ran; 0 when none did or it says nothing,
# so that a filter that matches nothing fails its step.
cases_run() {
  sed -n 's/^\[==========\] \([0-9]*\) tests\? from .* ran\..*/\1/p' "$1" | tail -n1 | tr -d '\r'
}
# Runs one suite (its log in $work/$1.log); passes only when it passed and
# ran at least one case.
run_suite() {
  local name="$1" log="$work/$1.log" cases
  shift
  local code=0
  "$@" --gtest_brief=1 >"$log" 2>&1 || code=$?
  cases="$(cases_run "$log")"
  if ((code == 0)) && [[ "${cases:-0}" -gt 0 ]]; then
    echo "wine: $name passed ($cases cases)"
    return 0
  fi
  ((code == 0)) && echo "wine: $name ran no case" || echo "wine: $name FAILED (exit $code)"
  cat "$log"
  return 1
}

failed=0
while read -r suite; do
  [[ -n "$suite" ]] || continue
  run_suite "$suite" wine_run "$build/tests/win32/$suite.exe" || failed=1
done <"$build/tests/win32/suites.txt"
# Names are converted whatever the system's ANSI code page; in 1251, é and
# € are other bytes or none.
run_suite "file_layer_test-cp1251" with_code_page_1251 "$WINE" \
  "$build/tests/win32/file_layer_test.exe" --gtest_filter='*Windows1252*' ||
  failed=1
wine_run "$build/tests/win32/resource_probe.exe" "$build/corvel.exe" >"$work/resources" 2>&1 ||
  fail "resource_probe: $(cat "$work/resources")"
python3 "$src/tests/win32/check_resources.py" "$work/resources" "$src" || failed=1
((failed == 0)) && echo "wine: corvel.exe's icon group and version resource are res/'s"
python3 "$src/tests/win32/check_imports.py" "$build/corvel.exe" || failed=1
"$WINESERVER" -k 2>/dev/null || true
((failed == 0)) || fail "engine suites or resources under Wine"

echo "wine: the suites in $((SECONDS - start)) s"
bash "$src/tests/win32/wine_e2e_test.sh" "$build" "$src" "$out" ||
  fail "corvel.exe under Wine, after $((SECONDS - start)) s"
echo "wine: all stages in $((SECONDS - start)) s"
