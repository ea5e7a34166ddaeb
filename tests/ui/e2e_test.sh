#!/usr/bin/env bash
# corvel in a real X server (Xvfb), driven with xdotool as a person would:
# keys into the form, the quit box and the About box; then the page and
# postfix bytes and the exit codes are checked. Screenshots of the form and
# the About box are saved in OUT.
#
# Usage: e2e_test.sh CORVEL SOURCE_DIR OUT
set -euo pipefail
corvel="$(realpath "$1")"
src="$(realpath "$2")"
out="$3"
mkdir -p "$out"

# shellcheck source=x_session.sh
source "$(dirname "$0")/x_session.sh"
start_x é
# Anything the program wrote as settings would land in this empty home.
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME

# 1. A headline (Enter moves on to the text box), a three-line text with a
#    blank line; Esc then No keeps both; About then Enter; Tab to Update
#    and press it.
site="$work/site"
new_site "$site"
cp "$site/postfix.hpx" "$work/old-postfix"
cp "$site/prefix.hpx" "$work/prefix"
start "$site"
form="$(wait_window "$form_title")"
type_entry "$form" "Café opens on Sundays" "First line"
keys "$form" Return Return
type_text "$form" "Third line"
import -window "$form" "$out/form.png"

keys "$form" Escape
quit="$(wait_window "Quit?")"
keys "$quit" Tab space  # the focus goes from Yes to No
wait_gone "Quit?"

keys "$form" Tab Tab Tab Return  # text box, Update, Cancel, About
about="$(wait_window "About Corvel")"
sleep 0.3
import -window "$about" "$out/about.png"
expect_centred "$about" "$form" "the About box"
keys "$about" Return
wait_gone "About Corvel"

keys "$form" Tab Tab Tab Return  # headline, text box, Update
ended_with 0

entry="$work/entry"
printf '<h2>Caf\351 opens on Sundays</h2>\r\n<p>First line<br>\r\n<p>Third line</p>\r\n<hr>\r\n' \
  >"$entry"
cat "$work/prefix" "$entry" "$work/old-postfix" >"$work/page"
cat "$entry" "$work/old-postfix" >"$work/postfix"
same_files "$site/news.html" "$work/page"
same_files "$site/postfix.hpx" "$work/postfix"

# 2. Esc then Yes: the program ends, code 0, nothing written.
site2="$work/site2"
new_site "$site2"
cp "$site2/news.html" "$work/page2"
cp "$site2/postfix.hpx" "$work/postfix2"
start "$site2" -platform offscreen --style=windows anything
form="$(wait_window "$form_title")"  # the arguments made no difference
type_text "$form" "Never mind"
keys "$form" Escape
quit="$(wait_window "Quit?")"
keys "$quit" Return  # Yes is the default
ended_with 0
same_files "$site2/news.html" "$work/page2"
same_files "$site2/postfix.hpx" "$work/postfix2"

# 3. Two copies at once each show a form of their own.
start "$site2"
first_pid="$corvel_pid"
sleep 0.5
start "$site2"
second_pid="$corvel_pid"
forms_are() {
  [[ "$(windows "$form_title" | wc -l)" == "$1" ]]
}
wait_for "$patience" forms_are 2 || fail "two copies showed $(windows "$form_title" | wc -l) forms"
for id in $(windows "$form_title"); do
  keys "$id" Escape
  keys "$(wait_window "Quit?")" Return
done
for pid in "$first_pid" "$second_pid"; do
  corvel_pid="$pid"
  ended_with 0
done

# 4. Without a display corvel says so and ends with code 1; no core dump.
code=0
(cd "$site2" && env -u DISPLAY "$corvel") >"$work/no-display.log" 2>&1 || code=$?
[[ "$code" == 1 ]] || fail "without a display: exit code $code"
grep -q "no display" "$work/no-display.log" || fail "without a display: $(cat "$work/no-display.log")"

# Nothing was written to the home directory.
leftovers="$(find "$HOME" -mindepth 1 | head)"
[[ -z "$leftovers" ]] || fail "written under HOME: $leftovers"
echo "PASS: the form, the quit box and the About box under X; screenshots in $out"
