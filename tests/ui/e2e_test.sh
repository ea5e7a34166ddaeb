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

work="$(mktemp -d)"
source "$src/tests/support/x11_session.sh"
start_xvfb
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
# xdotool types a character that has no key by mapping a spare key for that
# one press and putting it back at once; a busy program may read the keymap
# after it was put back and lose the character. So é gets a key of its own.
give_keys "eacute, Eacute"
# Anything the program wrote as settings would land in this empty home.
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
# No session bus: without one, D-Bus would start its own and keep its
# address under HOME (~/.dbus), which is not the program's doing.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# Starts corvel in site directory $1 with the arguments that follow.
start() {
  local site="$1"
  shift
  (cd "$site" && exec "$corvel" "$@") >"$work/corvel.log" 2>&1 &
  corvel_pid=$!
}
form_title="Tamberlo News Updater"

# 1. A headline (Enter moves on to the text box), a three-line text with a
#    blank line; Esc then No keeps both; About then Enter; Tab to Update
#    and press it.
site="$work/site"
new_site "$site"
start "$site"
form="$(wait_window "$form_title")"
type_text "$form" "Café opens on Sundays"
keys "$form" Return
type_text "$form" "First line"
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
keys "$about" Return
wait_gone "About Corvel"

keys "$form" Tab Tab Tab Return  # headline, text box, Update
ended_with 0

printf '<h2>Caf\351 opens on Sundays</h2>\r\n<p>First line<br>\r\n<p>Third line</p>\r\n<hr>\r\n' \
  >"$work/entry"
updated_with "$site" "$work/entry"

# 2. Esc then Yes: the program ends, code 0, nothing written.
site2="$work/site2"
new_site "$site2"
start "$site2" -platform offscreen --style=windows anything
form="$(wait_window "$form_title")"  # the arguments made no difference
type_text "$form" "Never mind"
keys "$form" Escape
quit="$(wait_window "Quit?")"
keys "$quit" Return  # Yes is the default
ended_with 0
unchanged "$site2"

# 3. Two copies at once each show a form of their own.
start "$site2"
first_pid="$corvel_pid"
sleep 0.5
start "$site2"
second_pid="$corvel_pid"
for _ in $(seq 100); do
  count="$(windows "$form_title" | wc -l)"
  [[ "$count" == 2 ]] && break
  sleep 0.1
done
[[ "$count" == 2 ]] || fail "two copies showed $count forms"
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
