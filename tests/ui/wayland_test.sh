#!/usr/bin/env bash
# corvel on a real Wayland compositor: Debian's weston, on its x11 backend
# with the pixman renderer in an Xvfb of its own (the headless backend has
# no seat, and Qt's Wayland client needs one to paint a text box). corvel
# gets WAYLAND_DISPLAY only. The compositor's protocol log shows the form
# and the About box mapped; its screenshots go to OUT.
#
# Usage: wayland_test.sh CORVEL SOURCE_DIR OUT
set -euo pipefail
corvel="$(realpath "$1")"
src="$(realpath "$2")"
out="$3"
mkdir -p "$out"
# shellcheck source=x_session.sh
source "$(dirname "$0")/x_session.sh"
weston_pid=""
debug_pid=""
on_cleanup() {
  [[ -n "$debug_pid" ]] && kill "$debug_pid" 2>/dev/null || true
  [[ -n "$weston_pid" ]] && kill "$weston_pid" 2>/dev/null || true
}
start_x
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME="$work/home"
mkdir -p "$HOME"

# No on-screen keyboard over the windows: the keys come from xdotool. No
# key repeats (rate 0), which clients make themselves after a delay: a busy
# client could take a key still held for one to repeat.
printf '[input-method]\npath=\n[keyboard]\nrepeat-rate=0\n' >"$work/weston.ini"
# --debug lets the screenshooter and weston-debug in.
weston --backend=x11-backend.so --use-pixman --socket=corvel-wayland --width=800 --height=600 \
  --idle-time=0 --debug --config="$work/weston.ini" >"$work/weston.log" 2>&1 &
weston_pid=$!
wait_for "$patience" test -S "$XDG_RUNTIME_DIR/corvel-wayland" ||
  fail "weston did not start: $(cat "$work/weston.log")"
# weston's own X window, which takes the keyboard for its clients.
output_window() {
  sed -n 's/.*x11 output .*window id \([0-9]*\).*/\1/p' "$work/weston.log" | grep .
}
wait_for "$patience" output_window >/dev/null || fail "weston made no output window: $(cat "$work/weston.log")"
output="$(output_window)"
export WAYLAND_DISPLAY=corvel-wayland
# Every request and event the compositor sees, from its side; the first
# line is weston-debug's own, once it listens.
weston-debug proto >"$work/proto.log" 2>&1 &
debug_pid=$!
wait_for "$patience" test -s "$work/proto.log" || fail "weston-debug did not start"

# The toplevel with this title, named since the last wait, once its own
# surface has committed a buffer: mapped, as the compositor sees it. Prints
# the line and the surface ("client wl_surface@N").
proto_seen=0
mapped_line() {
  awk -v t="set_title(\"$1\")" -v from="$proto_seen" '
    { client = $4 }
    match($0, /get_xdg_surface\(new id xdg_surface@[0-9]+, wl_surface@[0-9]+\)/) {
      split(substr($0, RSTART, RLENGTH), w, /[@,)]/); surface[client " " w[2]] = client " wl_surface@" w[4]
    }
    match($0, /xdg_surface@[0-9]+\.get_toplevel\(new id xdg_toplevel@[0-9]+\)/) {
      split(substr($0, RSTART, RLENGTH), w, /[@.)]/); toplevel[client " " w[4]] = surface[client " " w[2]]
    }
    NR > from && index($0, t) && match($0, /xdg_toplevel@[0-9]+\./) {
      want = toplevel[client " " substr($0, RSTART + 13, RLENGTH - 14)]
    }
    want != "" && match($0, /wl_surface@[0-9]+\.attach\(wl_buffer@/) &&
      client " " substr($0, RSTART, index(substr($0, RSTART), ".") - 1) == want {
      print NR, want; found = 1; exit
    }
    END { exit !found }' "$work/proto.log"
}
wait_mapped() {
  wait_for "$patience" mapped_line "$1" >/dev/null ||
    fail "the compositor saw no \"$1\" mapped; titles and keyboard: $(grep -E 'set_title|keyboard@[0-9]+\.enter' "$work/proto.log" | tail -n 12)"
  read -r proto_seen mapped_client mapped_surface < <(mapped_line "$1")
  mapped="$mapped_client $mapped_surface"
}
# Waits until the compositor has given the keyboard to the surface $1
# ("client wl_surface@N"), after the last wait: keys typed before would go
# to another window.
keyboard_line() {
  awk -v from="$proto_seen" -v want="$1" 'NR > from && $4 " " $0 ~ /ev wl_keyboard@[0-9]+\.enter\(/ &&
    index($0, substr(want, index(want, " ") + 1) ",") && $4 == substr(want, 1, index(want, " ") - 1) {
      print NR; found = 1; exit
    }
    END { exit !found }' "$work/proto.log"
}
wait_keyboard() {
  wait_for "$patience" keyboard_line "$1" >/dev/null ||
    fail "the keyboard never came to $1: $(grep -E 'keyboard@[0-9]+\.enter' "$work/proto.log" | tail -n 5)"
  proto_seen="$(keyboard_line "$1")"
}
# From here on, only what the compositor sees after this point counts.
mark() {
  proto_seen="$(wc -l <"$work/proto.log")"
}
# A screenshot of the compositor's output, taken by the compositor.
shoot() {
  sleep 0.5
  rm -f "$work"/shots/*.png
  mkdir -p "$work/shots"
  (cd "$work/shots" && weston-screenshooter) || fail "weston-screenshooter failed"
  mv "$work"/shots/*.png "$out/$1"
}

site="$work/site"
new_site "$site"
(cd "$site" && exec env -u DISPLAY QT_QPA_PLATFORM=wayland "$corvel") >"$work/corvel.log" 2>&1 &
corvel_pid=$!
wait_mapped "$form_title"
form="$mapped"
# The form's grey, as the compositor composed it once it painted the form.
grey_form_shown() {
  shoot wayland-form.png
  local colours
  colours="$(convert "$out/wayland-form.png" -format %c histogram:info:-)"
  grep -q '(192,192,192)' <<<"$colours"
}
wait_for "$patience" grey_form_shown || fail "no grey form on the compositor's output"

# A Wayland window carries no icon of its own: the compositor finds
# corvel's through the desktop entry the form names as its app id.
grep -q "xdg_toplevel@[0-9]*\.set_app_id(\"corvel\")" "$work/proto.log" ||
  fail "the form named no app id \"corvel\" (its desktop entry, whose icon it takes)"

# The keyboard goes to weston's window, and from it to the focused form.
wait_keyboard "$form"
# A headline longer than the page takes, typed: Update says so in a box
# and writes nothing, and the form is back. Under load weston can drop a
# key of a quick run, so the headline is well over the limit and the steps
# after it are few keys, each one waited for.
long_headline="$(printf 'h%.0s' $(seq 300))"
type_text "$output" "$long_headline"
keys "$output" Return
type_text "$output" "Too long first"
mark
keys "$output" Tab Return  # Update
wait_mapped "Too Long!"
wait_keyboard "$mapped"
shoot wayland-too-long.png
keys "$output" Return
wait_keyboard "$form"
unchanged "$site"
[[ "$(ls -A "$site")" == "$(ls -A "$site.before")" ]] || fail "a refused update left $(ls -A "$site")"
mark
keys "$output" Escape
wait_mapped "Quit?"
wait_keyboard "$mapped"
keys "$output" Return  # Yes
ended_with 0
unchanged "$site"

# Then the form again: typed text, About, Update.
(cd "$site" && exec env -u DISPLAY QT_QPA_PLATFORM=wayland "$corvel") >"$work/corvel.log" 2>&1 &
corvel_pid=$!
wait_mapped "$form_title"
form="$mapped"
wait_keyboard "$form"
type_text "$output" "Wayland news"
keys "$output" Return
type_text "$output" "Posted under weston"
keys "$output" Tab Tab Tab Return  # Update, Cancel, About
wait_mapped "About Corvel"
wait_keyboard "$mapped"
shoot wayland-about.png
mark
keys "$output" Return
wait_keyboard "$form"  # the form's again
keys "$output" shift+Tab shift+Tab Return  # Cancel, Update
ended_with 0
grep -qF "Wayland news" "$site/news.html" || fail "the page has no entry: $(cat "$work/corvel.log")"
grep -qF "Posted under weston" "$site/postfix.hpx" || fail "the history has no entry"

# From an empty folder to the first post: the chooser, the new-site box,
# then the form on the new site.
# The folder is typed as a name relative to where the chooser opens: a long
# path pops up the completer at each folder, and under weston a key typed
# while it maps can go astray.
fresh="$HOME/fresh"
mkdir -p "$fresh"
(cd "$HOME" && exec env -u DISPLAY QT_QPA_PLATFORM=wayland "$corvel") >"$work/corvel.log" 2>&1 &
corvel_pid=$!
wait_mapped "Choose Site Folder"
wait_keyboard "$mapped"
keys "$output" ctrl+a
type_text "$output" fresh
sleep 0.5
shoot wayland-chooser.png
keys "$output" Return
wait_mapped "Choose Site Folder" # the box, titled as the chooser
wait_keyboard "$mapped"
shoot wayland-new-site.png
keys "$output" Return  # Yes
wait_mapped "$form_title"
wait_keyboard "$mapped"
type_text "$output" "First post"
keys "$output" Return
type_text "$output" "From an empty folder"
keys "$output" Tab Return  # Update
ended_with 0
grep -qF "First post" "$fresh/news.html" || fail "the new site's page has no entry"
grep -qF 'charset="utf-8"' "$fresh/news.html" || fail "the new site is not UTF-8"
echo "PASS: the form, the About box and a new site under weston; screenshots in $out"
