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

# No on-screen keyboard over the windows: the keys come from xdotool.
printf '[input-method]\npath=\n' >"$work/weston.ini"
# --debug lets the screenshooter and weston-debug in.
weston --backend=x11-backend.so --use-pixman --socket=corvel-wayland --width=800 --height=600 \
  --idle-time=0 --debug --config="$work/weston.ini" >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
  [[ -S "$XDG_RUNTIME_DIR/corvel-wayland" ]] && break
  sleep 0.1
done
[[ -S "$XDG_RUNTIME_DIR/corvel-wayland" ]] || fail "weston did not start: $(cat "$work/weston.log")"
# weston's own X window, which takes the keyboard for its clients.
for _ in $(seq 50); do
  output="$(sed -n 's/.*x11 output .*window id \([0-9]*\).*/\1/p' "$work/weston.log")"
  [[ -n "$output" ]] && break
  sleep 0.1
done
[[ -n "$output" ]] || fail "weston made no output window: $(cat "$work/weston.log")"
export WAYLAND_DISPLAY=corvel-wayland
# Every request and event the compositor sees, from its side.
weston-debug proto >"$work/proto.log" 2>&1 &
debug_pid=$!
sleep 0.5

# Waits until a toplevel with this title has committed a buffer after
# taking its title, since the last wait: mapped, as the compositor sees it.
proto_seen=0
wait_mapped() {
  local title="$1"
  for _ in $(seq 300); do
    if awk -v t="set_title(\"$title\")" -v from="$proto_seen" 'NR > from && index($0, t) { seen = 1 }
      seen && /wl_surface@[0-9]+\.attach\(wl_buffer@/ { mapped = 1 } END { exit !mapped }' \
      "$work/proto.log"; then
      proto_seen="$(wc -l <"$work/proto.log")"
      return 0
    fi
    sleep 0.1
  done
  fail "the compositor saw no \"$title\" mapped; protocol: $(grep -c . "$work/proto.log") lines"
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
shoot wayland-form.png
# The form's grey and its text boxes' white, as the compositor composed them.
colours="$(convert "$out/wayland-form.png" -format %c histogram:info:-)"
grep -q '(192,192,192)' <<<"$colours" || fail "no grey form on the compositor's output"

# The keyboard goes to weston's window, and from it to the focused form,
# once that has settled.
sleep 1
type_text "$output" "Wayland news"
keys "$output" Return
type_text "$output" "Posted under weston"
keys "$output" Tab Tab Tab Return  # Update, Cancel, About
wait_mapped "About Corvel"
shoot wayland-about.png
keys "$output" Return
sleep 0.5
keys "$output" shift+Tab shift+Tab Return  # Cancel, Update
ended_with 0
grep -qF "Wayland news" "$site/news.html" || fail "the page has no entry: $(cat "$work/corvel.log")"
grep -qF "Posted under weston" "$site/postfix.hpx" || fail "the history has no entry"

# From an empty folder to the first post: the chooser, the new-site box,
# then the form on the new site.
fresh="$work/fresh"
mkdir -p "$fresh"
(cd "$HOME" && exec env -u DISPLAY QT_QPA_PLATFORM=wayland "$corvel") >"$work/corvel.log" 2>&1 &
corvel_pid=$!
wait_mapped "Choose Site Folder"
keys "$output" ctrl+a
type_text "$output" "$fresh"
sleep 0.5
shoot wayland-chooser.png
keys "$output" Return
wait_mapped "Choose Site Folder" # the box, titled as the chooser
sleep 0.5
shoot wayland-new-site.png
keys "$output" Return  # Yes
wait_mapped "$form_title"
type_text "$output" "First post"
keys "$output" Return
type_text "$output" "From an empty folder"
keys "$output" Tab Return  # Update
ended_with 0
grep -qF "First post" "$fresh/news.html" || fail "the new site's page has no entry"
grep -qF 'charset="utf-8"' "$fresh/news.html" || fail "the new site is not UTF-8"
echo "PASS: the form, the About box and a new site under weston; screenshots in $out"
