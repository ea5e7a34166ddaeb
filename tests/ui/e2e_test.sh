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

# Puts $1 on the X clipboard, as another program's copy would, and waits
# until the clipboard gives it back.
copy_text() {
  printf '%s' "$1" | xclip -selection clipboard
  wait_until clipboard_is "$1" || fail "the clipboard never held the text"
}
# Painted: its icon and text give a box many colours, an empty frame few.
painted() { (($(import -window "$1" -format %k info: 2>/dev/null || echo 0) > 16)); }
clipboard_is() { [[ "$(xclip -o -selection clipboard 2>/dev/null)" == "$1" ]]; }
# What the box with the keyboard focus in window $1 holds, copied out of it
# as a person would (Ctrl+A, Ctrl+C).
box_text() {
  printf '' | xclip -selection clipboard
  keys "$1" ctrl+a ctrl+c
  wait_until clipboard_changed || fail "nothing was copied out of the box"
  xclip -o -selection clipboard
}
clipboard_changed() { [[ -n "$(xclip -o -selection clipboard 2>/dev/null)" ]]; }

# 5. Under a window manager: the form carries corvel's icon; a news text of
#    5,000 characters and a headline of three lines are pasted; the headline
#    box shows the lines as the spaces they are posted as, Update says the
#    text is too long and writes nothing, and both texts stay as pasted.
start_window_manager
site5="$work/site5"
new_site "$site5"
start "$site5"
form="$(wait_window "$form_title")"
# The icon the X server holds for the form: every size of res/icons, pixel
# for pixel (_NET_WM_ICON is width, height, then ARGB per pixel).
xprop_has_icon() { xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -q ' = '; }
wait_until xprop_has_icon "$form" || fail "the form has no _NET_WM_ICON"
xprop -notype -id "$form" 32c _NET_WM_ICON | sed 's/^[^=]*= //' >"$work/icon.txt"
for size in 16 32 48; do
  convert "$src/res/icons/hicolor/${size}x${size}/apps/corvel.png" -depth 8 rgba:"$work/icon-$size.rgba"
done
python3 - "$work" <<'PYTHON' || fail "the form's icon is not corvel's: $(head -c 200 "$work/icon.txt")"
import sys
work = sys.argv[1]
values = [int(v) for v in open(work + "/icon.txt").read().replace(",", " ").split()]
icons, at = {}, 0
while at + 2 <= len(values):
    w, h = values[at], values[at + 1]
    icons[(w, h)] = values[at + 2:at + 2 + w * h]
    at += 2 + w * h
# The same pixel, to the rounding that premultiplied alpha costs a
# translucent one.
def same(got, want):
    alpha = want >> 24
    if got >> 24 != alpha:
        return False
    slack = 255 // max(alpha, 1) + 1 if alpha < 255 else 0
    return alpha == 0 or all(abs((got >> s & 255) - (want >> s & 255)) <= slack for s in (0, 8, 16))
for size in (16, 32, 48):
    raw = open("%s/icon-%d.rgba" % (work, size), "rb").read()
    want = [(raw[i + 3] << 24) | (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2]
            for i in range(0, len(raw), 4)]
    got = icons.get((size, size)) or []
    bad = [i for i in range(len(want)) if i >= len(got) or not same(got[i], want[i])]
    if bad:
        sys.exit("the %d x %d icon differs at %d pixels (of %s)" % (size, size, len(bad), sorted(icons)))
PYTHON
import -window "$form" "$out/form-with-icon.png"

long_text="$(printf 'x%.0s' $(seq 5000))"
keys "$form" Tab  # the text box
copy_text "$long_text"
keys "$form" ctrl+v
keys "$form" shift+Tab  # the headline box
copy_text "$(printf 'one\ntwo\nthree')"
keys "$form" ctrl+v
[[ "$(box_text "$form")" == "one two three" ]] ||
  fail "the headline box holds '$(box_text "$form")', not 'one two three'"
keys "$form" Tab Tab Return  # the text box, Update
too_long="$(wait_window "Too Long!")"
wait_until painted "$too_long" || fail "the Too Long! box was never painted"
import -window root "$out/too-long.png"
keys "$too_long" Return
wait_gone "Too Long!"
unchanged "$site5"
keys "$form" shift+Tab  # from Update back to the text box
[[ "$(box_text "$form")" == "$long_text" ]] || fail "the news text did not stay whole in its box"
keys "$form" Escape
keys "$(wait_window "Quit?")" Return
ended_with 0
unchanged "$site5"

# 6. A headline of 254 characters with a line break pasted into it fits:
#    the break is the one space it becomes.
site6="$work/site6"
new_site "$site6"
start "$site6"
form="$(wait_window "$form_title")"
copy_text "$(printf 'a%.0s' $(seq 127))"$'\n'"$(printf 'b%.0s' $(seq 126))"
keys "$form" ctrl+v Return  # Enter moves on to the text box
type_text "$form" "t"
keys "$form" Tab Return  # Update
ended_with 0
printf '<h2>%s %s</h2>\r\n<p>t</p>\r\n<hr>\r\n' "$(printf 'a%.0s' $(seq 127))" \
  "$(printf 'b%.0s' $(seq 126))" >"$work/entry6"
updated_with "$site6" "$work/entry6"

# 7. Started where no site is, corvel asks for the site's folder, its start
#    folder open at the top of the tree; a folder typed that does not exist
#    is said to be missing, never offered a new site, and nothing is made.
nowhere="$work/nowhere"
mkdir -p "$nowhere/alpha" "$nowhere/beta" "$nowhere/mysite"
cp "$src"/examples/site/*.hpx "$nowhere/mysite/"
before_nowhere="$(find "$nowhere" | sort)"
start "$nowhere"
chooser="$(wait_window "Choose Site Folder")"
wait_until painted "$chooser" || fail "the chooser was never painted"
import -window root "$out/chooser-start.png"
keys "$chooser" ctrl+a
type_text "$chooser" "$nowhere/newuser/myn"
keys "$chooser" Return
missing="$(wait_other_window "Choose Site Folder" "$chooser")"
wait_until painted "$missing" || fail "the box over the chooser was never painted"
import -window root "$out/chooser-missing-folder.png"
keys "$missing" Return
keys "$chooser" Escape
ended_with 0
[[ ! -e "$nowhere/newuser" ]] || fail "the chooser made the missing folder"
[[ "$(find "$nowhere" | sort)" == "$before_nowhere" ]] || fail "the chooser wrote into $nowhere"

# Nothing was written to the home directory.
leftovers="$(find "$HOME" -mindepth 1 | head)"
[[ -z "$leftovers" ]] || fail "written under HOME: $leftovers"
echo "PASS: the form, the quit box and the About box under X; screenshots in $out"
