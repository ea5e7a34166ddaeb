#!/usr/bin/env bash
# corvel as a desktop starts it: under a window manager (openbox) in a real
# X server, driven with xdotool. The site chooser when started where no site
# is (the installed package's menu entry), a failed update that keeps the
# text and succeeds once mended, the error box kept above the form, the
# real close box and Alt+F4, and a session without D-Bus in which nothing is
# written and no process is left. Screenshots go to OUT.
#
# Usage: desktop_test.sh CORVEL SOURCE_DIR OUT [PACKAGE_ROOT]
# Without PACKAGE_ROOT (a sanitizer build has no package) the menu entry of
# the source tree starts CORVEL.
set -euo pipefail
corvel="$(realpath "$1")"
src="$(realpath "$2")"
out="$3"
package_root="${4:-}"
mkdir -p "$out"
# shellcheck source=x_session.sh
source "$(dirname "$0")/x_session.sh"
start_x
start_window_manager
# Anything the program wrote as settings would land in this empty home.
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
# A login session has a runtime directory of its own, and no bus in it here.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The absolute place and size of a client window: x y width height.
place() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width/ { w = $NF } /^ *Height/ { h = $NF } END { print x, y, w, h }'
}
# A click on the close box that openbox draws at the right of the title.
click_close_box() {
  local x y w h
  read -r x y w h < <(place "$1")
  xdotool mousemove --sync $((x + w - 10)) $((y - 10)) click 1
  sleep 0.3
}
# A click on the form where nothing takes the focus: the address line.
click_form_surface() {
  local x y w h
  read -r x y w h < <(place "$1")
  xdotool mousemove --sync $((x + w * 4 / 10)) $((y + h * 267 / 277)) click 1
  sleep 0.3
}
# The client windows from the bottom of the stack to the top, in decimal.
stacking() {
  xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*#//; s/,/ /g' |
    xargs -n1 printf '%d\n'
}
# The page's new entry for this headline and one-line text.
expect_entry() {
  local site="$1" headline="$2" text="$3"
  grep -qF "$headline" "$site/news.html" || fail "the page has no \"$headline\""
  grep -qF "$text" "$site/news.html" || fail "the page has no \"$text\""
  grep -qF "$headline" "$site/postfix.hpx" || fail "the history has no \"$headline\""
}

# 1. The package's menu entry: the program its Exec names, started in HOME,
#    where no site is.
if [[ -n "$package_root" ]]; then
  entry="$package_root/usr/share/applications/corvel.desktop"
  installed="$package_root/usr/bin"
else
  entry="$src/res/corvel.desktop"
  installed="$(dirname "$corvel")"
fi
exec_line="$(sed -n 's/^Exec=//p' "$entry")"
[[ "$exec_line" == corvel ]] || fail "Exec=$exec_line"
installed="$installed/$exec_line"
from_menu() {
  (cd "$HOME" && exec "$installed") >"$work/corvel.log" 2>&1 &
  corvel_pid=$!
}

# What Ctrl+C in window $1 put on the clipboard ("" when nothing).
copy_from() {
  printf '' | xclip -selection clipboard
  keys "$1" ctrl+c
  sleep 0.3
}
copied() {
  xclip -o -selection clipboard 2>/dev/null || true
}
# The chooser and its refusal box share a title. The chooser is told by
# its path box, which gives back the text typed into it; the box has no
# text to type into (and Qt copies a message box's text on Windows only),
# so it gives back none. Digits, which no button of a box has as its key.
echoes_once() {
  keys "$1" ctrl+a
  type_text "$1" "0123456789"
  keys "$1" ctrl+a
  copy_from "$1"
  # A busy program (the sanitizers' build) fills the clipboard late; keys
  # that came before it had settled are given again.
  wait_for 5 copied_is 0123456789
}
path_box_echoes() {
  wait_for "$patience" echoes_once "$1"
}
copied_is() {
  [[ "$(copied)" == "$1" ]]
}
is_chooser() {
  path_box_echoes "$1"
}
# The box over chooser $2 is a window for it alone: the window manager keeps
# it above the chooser, and the chooser stays up beneath it.
is_refusal() {
  [[ "$(xprop -id "$1" WM_TRANSIENT_FOR)" == *"window id # $(printf '0x%x' "$2")" ]] &&
    [[ -n "$(windows "Choose Site Folder" | grep -x "$(printf '%d' "$2")")" ]]
}

# 1a. Cancel: exit code 0, and no form came.
from_menu
chooser="$(wait_window "Choose Site Folder")"
is_chooser "$chooser" || fail "the first window is not the chooser: $(copied)"
sleep 0.3
import -window "$chooser" "$out/chooser.png"
keys "$chooser" Escape
ended_with 0
[[ -z "$(windows "$form_title")" ]] || fail "a form came after Cancel"

# 1b. A folder without options.hpx: a box offers a new site, No brings the
#     chooser again; then the site, whose form updates the page.
site="$work/site"
new_site "$site"
mkdir -p "$work/not-a-site"
from_menu
chooser="$(wait_window "Choose Site Folder")"
keys "$chooser" ctrl+a
type_text "$chooser" "$work/not-a-site"
keys "$chooser" Return
box="$(wait_other_window "Choose Site Folder" "$chooser")"
[[ "$(xprop -id "$box" WM_CLASS)" == *corvel* ]] || fail "not corvel's box"
is_refusal "$box" "$chooser" || fail "the chooser, not the new-site box, after a folder without options.hpx"
sleep 0.3
import -window "$box" "$out/chooser-no-site.png"
keys "$box" Escape  # No
# The chooser stayed up beneath the box: it is the one left once the box
# has gone.
box_gone() {
  ! windows "Choose Site Folder" | grep -qx "$box"
}
wait_for "$patience" box_gone || fail "the new-site box did not go after No"
[[ -z "$(ls -A "$work/not-a-site")" ]] || fail "No wrote into the folder"
chooser="$(wait_window "Choose Site Folder")"
is_chooser "$chooser" || fail "the chooser did not come again after the refusal: $(copied)"
keys "$chooser" ctrl+a
type_text "$chooser" "$site"
keys "$chooser" Return
form="$(wait_window "$form_title")"
type_entry "$form" "From the menu" "Chosen site"
keys "$form" Tab Return
ended_with 0
expect_entry "$site" "From the menu" "Chosen site"

# 2. A failed update (no postfix.hpx) keeps the form and its texts; the
#    error box stays above the form when the form is clicked; once the
#    file is back, Update posts the entry as typed.
site="$work/site-failing"
new_site "$site"
mv "$site/postfix.hpx" "$work/postfix-aside"
start "$site"
form="$(wait_window "$form_title")"
type_entry "$form" "Kept headline" "Kept text"
keys "$form" Tab Return  # Update
error="$(wait_window "Error!")"
click_form_surface "$form"
# The stacking is read once the window manager has handled the click.
wm_sync
import -window root "$out/error-above-form.png"
order="$(stacking)"
form_at="$(grep -nx "$form" <<<"$order" | cut -d: -f1)"
error_at="$(grep -nx "$error" <<<"$order" | cut -d: -f1)"
[[ -n "$form_at" && -n "$error_at" && "$error_at" -gt "$form_at" ]] ||
  fail "the error box went below the form (stacking: $(tr '\n' ' ' <<<"$order"))"
expect_centred "$error" "$form" "the error box"
keys "$error" Return
wait_gone "Error!"
[[ -n "$(windows "$form_title")" ]] || fail "the form closed after the failed update"
mv "$work/postfix-aside" "$site/postfix.hpx"
keys "$form" Return  # the focus is still on Update
ended_with 0
expect_entry "$site" "Kept headline" "Kept text"

# 3. The real close box and Alt+F4, of the form and of the About box.
site="$work/site-close"
new_site "$site"
cp "$site/news.html" "$work/page-close"
start "$site"
form="$(wait_window "$form_title")"
keys "$form" alt+F4
quit="$(wait_window "Quit?")"
keys "$quit" Tab space  # No
wait_gone "Quit?"
click_close_box "$form"
quit="$(wait_window "Quit?")"
keys "$quit" Tab space
wait_gone "Quit?"
keys "$form" Tab Tab Tab Tab Return  # headline to About
about="$(wait_window "About Corvel")"
keys "$about" alt+F4
wait_gone "About Corvel"
keys "$form" Return  # About has the focus again
about="$(wait_window "About Corvel")"
sleep 0.3
import -window root "$out/about-over-form.png"
click_close_box "$about"
wait_gone "About Corvel"
[[ -z "$(windows "Quit?")" ]] || fail "closing the About box asked to quit"
click_close_box "$form"
quit="$(wait_window "Quit?")"
keys "$quit" Return  # Yes
ended_with 0
same_files "$site/news.html" "$work/page-close"

# 4. No session bus (dbus-x11 installed, no bus in the runtime directory):
#    an update writes the page and the history and nothing else, starts no
#    other program and leaves no process behind.
command -v dbus-launch >/dev/null || fail "dbus-launch is not installed: the case is not real"
site="$work/site-nobus"
new_site "$site"
# LeakSanitizer cannot look at a traced process; the other runs check leaks.
# The files behind descriptors (-y) place every name that a call takes
# relative to one.
(cd "$site" && ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" exec strace -f -y -qq -o "$work/trace" \
  -e trace=execve,fork,vfork,clone,clone3,open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,mknod,mknodat \
  "$corvel") >"$work/corvel.log" 2>&1 &
corvel_pid=$!
form="$(wait_window "$form_title")"
type_entry "$form" "No bus" "Nothing else written"
keys "$form" Tab Return
ended_with 0
expect_entry "$site" "No bus" "Nothing else written"
programs="$(grep -c 'execve(' "$work/trace" || true)"
[[ "$programs" == 1 ]] || fail "other programs started: $(grep 'execve(' "$work/trace")"
# A thread is no process of its own; any other fork or clone is.
processes="$(grep -E '(fork|clone3?)\(' "$work/trace" | grep -v ' = -1 ' |
  grep -v 'CLONE_THREAD' || true)"
[[ -z "$processes" ]] || fail "processes started: $processes"
# Every file that a successful call created or renamed into place, wherever
# its name is relative to, must lie in the site.
outside="$(python3 "$src/tests/ui/created_files.py" "$work/trace" "$site" || echo "unreadable trace")"
[[ -z "$outside" ]] || fail "written outside the site: $outside"
leftovers="$(find "$HOME" "$XDG_RUNTIME_DIR" -mindepth 1 | head)"
[[ -z "$leftovers" ]] || fail "written under HOME or the runtime directory: $leftovers"

# 5. Only Wayland named, with no Qt platform that can show the form: one
#    line and exit code 1, not Qt's abort.
code=0
(cd "$site" && env -u DISPLAY WAYLAND_DISPLAY=corvel-test-none "$corvel") \
  >"$work/wayland.log" 2>&1 || code=$?
[[ "$code" == 1 ]] || fail "Wayland only: exit code $code: $(cat "$work/wayland.log")"
[[ "$(wc -l <"$work/wayland.log")" == 1 ]] || fail "Wayland only: $(cat "$work/wayland.log")"
grep -q "no Qt platform plugin" "$work/wayland.log" || fail "Wayland only: $(cat "$work/wayland.log")"
# The plugin is installed here: the cause is the compositor, not the plugin.
grep -q "no Wayland compositor is listening" "$work/wayland.log" ||
  fail "Wayland only, no compositor: $(cat "$work/wayland.log")"
echo "PASS: chooser, kept text, boxes above the form, close box and Alt+F4, no bus; screenshots in $out"
