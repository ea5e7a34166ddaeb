#!/usr/bin/env bash
# corvel.exe under Wine in a real X server (Xvfb), driven with xdotool as a
# person would: keys into the form, the quit box, the warning box, an error
# box and the About box; then the page and postfix bytes and the exit codes
# are checked, and the geometry of the form and the About box is held
# against their dialog units. A screenshot of the form is saved in OUT.
#
# Usage: wine_e2e_test.sh BUILD_WIN SOURCE_DIR OUT
set -euo pipefail
build="$(realpath "$1")"
src="$(realpath "$2")"
out="$3"
mkdir -p "$out"
corvel="$build/corvel.exe"
probe="$build/tests/win32/geometry_probe.exe"
window_probe="$build/tests/win32/window_probe.exe"

# shellcheck source=../ui/x_session.sh
source "$src/tests/ui/x_session.sh"
on_cleanup() {
  [[ -n "${WINEPREFIX:-}" ]] && /usr/lib/wine/wineserver -k 2>/dev/null || true
}
start_x
# A window manager, as a desktop has one: Wine draws the frames itself, but
# focus and stacking go through the manager. Its key bindings are left
# out: it would take Alt+F4 from Wine's windows, which it does not manage,
# where on Windows the window itself gets it.
cat >"$work/openbox-rc.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <keyboard/>
</openbox_config>
XML
start_window_manager "$work/openbox-rc.xml"
# xdotool types a character without a key by mapping a spare key for that
# one press; a busy program may read the keymap after it was put back. Wine
# also ignores keys that its keyboard layouts do not have, so é and € go on
# the key left of 1, which no scenario types.
put_keys TLDE "eacute, EuroSign"
# With a window manager, X's focus falls back to the manager's own window
# when a box closes, and Wine no longer takes keys for the window the focus
# then returns to; a click on the caption, as a user gives, makes it
# Wine's active window again. Keys and text go to a window only then.
activate() {
  local WIDTH HEIGHT X Y SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove --window "$1" $((WIDTH / 2)) 8 click 1
  xdotool windowfocus --sync "$1"
  sleep 0.2
}
keys() {
  local id="$1"
  shift
  activate "$id"
  xdotool key --delay 80 "$@"
  sleep 0.2
}
type_text() {
  activate "$1"
  xdotool type --delay 30 "$2"
  sleep 0.2
}

. "$src/tests/win32/wine_env.sh" "$work"
wine_boot

# The platform's dialogs from inside: buttons drawn once and in the dialog
# colours, the keyboard cues, High Contrast, Enter and Esc.
wine_run "$build/tests/win32/dialog_paint_test.exe" --gtest_brief=1 >"$work/dialog_paint.log" 2>&1 ||
  fail "dialog_paint_test: $(tr -d '\r' <"$work/dialog_paint.log")"
grep -q 'PASSED' "$work/dialog_paint.log" || fail "dialog_paint_test ran no case"
echo "wine: dialog_paint_test passed"

# Whether the form takes input while a box is up: "enabled" or "disabled".
form_is() {
  local state
  state="$(wine_run "$window_probe" "$form_title" | tr -d '\r')"
  [[ "$state" == "$1" ]] || fail "the form is $state while $2 is up, not $1"
}

# The owner of the window with caption $1 ("none" without), and its DPI and
# DPI awareness.
owner_of() { wine_run "$window_probe" "$1" owner | tr -d '\r'; }
dpi_of() { wine_run "$window_probe" "$1" dpi | tr -d '\r'; }

# OK in the About box, then Esc and Yes in the form: the program ends, code 0.
close_about_and_quit() {
  keys "$about" Return
  wait_gone "About Corvel"
  keys "$form" Escape
  quit="$(wait_window "Quit?")"
  keys "$quit" Return
  ended_with 0
}

# Starts corvel.exe in site directory $1.
start() {
  (cd "$1" && wine_run "$corvel") >"$work/corvel.log" 2>&1 &
  corvel_pid=$!
}

entry() {
  printf '<h2>%s</h2>\r\n<p>%b</p>\r\n<hr>\r\n' "$1" "$2"
}

# 1. A headline with é and €, Enter (which moves on to the text box), a
#    text of three lines; Esc then No keeps both; About then Enter; Tab to
#    Update and press it. The geometry is read while the form and the About
#    box are up.
site="$work/site"
new_site "$site"
start "$site"
form="$(wait_window "$form_title")"
type_entry "$form" "Café costs €5" "First line"
keys "$form" Return Return
type_text "$form" "Third line"
import -window "$form" "$out/form-wine.png"
# The manifest makes it aware of each monitor's DPI (2: per monitor), at
# 96 DPI here.
[[ "$(dpi_of "$form_title")" == "dpi 96 awareness 2"* ]] ||
  fail "the form's DPI and awareness: $(dpi_of "$form_title")"
# The form carries corvel's icon: Wine hands the window's icons to the X
# server as its _NET_WM_ICON, 32 and 16 pixels at this DPI.
xprop -notype -id "$form" 32c _NET_WM_ICON >"$work/form-icon.txt" 2>&1 || true
grep -Eq '(= |, )32, 32,' "$work/form-icon.txt" && grep -Eq '(= |, )16, 16,' "$work/form-icon.txt" ||
  fail "the form's X window has no 32 and 16 pixel _NET_WM_ICON: $(head -c 120 "$work/form-icon.txt"); the probe reads $(wine_run "$window_probe" "$form_title" windowicon)"

# The X window is the whole frame, which Wine draws itself: it must be where
# the dialog manager put the frame, whose client area the probe checks
# against the dialog units.
wine_run "$probe" 101 >"$work/geometry-form" 2>&1 || fail "form geometry: $(cat "$work/geometry-form")"
x11_frame() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /Width:/ { w = $NF } /Height:/ { h = $NF } END { print "frame", x, y, w, h }'
}
[[ "$(x11_frame "$form")" == "$(grep '^frame' "$work/geometry-form" | tr -d '\r')" ]] ||
  fail "the X window $(x11_frame "$form") is not the form's $(grep '^frame' "$work/geometry-form")"
# A point of the Update button (the template's first button) in the frame,
# for a click later.
read -r update_x update_y < <(grep -m1 '^sample button' "$work/geometry-form" | tr -d '\r' |
  cut -d' ' -f3-)
# And one of About, the third.
read -r about_x about_y < <(grep '^sample button' "$work/geometry-form" | sed -n 3p | tr -d '\r' |
  cut -d' ' -f3-)
[[ -n "$about_x" ]] || fail "the probe gave no point of the About button"
grep -q '^font MS Sans Serif' "$work/geometry-form" ||
  fail "the form's font is not MS Sans Serif: $(head -n1 "$work/geometry-form")"
# The colours: surface, static texts and buttons light grey, the edit boxes
# in the system's window colour (white).
# Every kind must be sampled: a probe that stops printing samples checks
# nothing.
samples="$(grep '^sample' "$work/geometry-form" | tr -d '\r')" || true
for kind in surface static edit button; do
  grep -q "^sample $kind " <<<"$samples" || fail "the probe gave no $kind sample"
done
while read -r _ kind x y; do
  want="192,192,192"
  [[ "$kind" == edit ]] && want="255,255,255"
  got="$(convert "$out/form-wine.png" -format \
    "%[fx:round(255*p{$x,$y}.r)],%[fx:round(255*p{$x,$y}.g)],%[fx:round(255*p{$x,$y}.b)]" info:)"
  [[ "$got" == "$want" ]] || fail "the $kind at $x,$y is $got, not $want"
done <<<"$samples"

# The buttons are drawn once per change, never by the system first and
# again over it: while the mouse moves over Update, every frame of the
# buttons' row is the same.
button_row() {
  import -window "$form" -crop "${frame_w}x40+0+$((update_y - 20))" +repage "$1"
}
frame_w="$(xwininfo -id "$form" | awk '/Width:/ { print $NF }')"
button_row "$out/buttons-still.png"
for i in $(seq 12); do
  xdotool mousemove --window "$form" $((update_x - 20 + i * 3)) "$update_y"
  button_row "$work/buttons-$i.png"
  [[ "$(compare -metric AE "$out/buttons-still.png" "$work/buttons-$i.png" null: 2>&1)" == 0 ]] ||
    { cp "$work/buttons-$i.png" "$out/buttons-flicker.png"; fail "the buttons changed under a moving mouse (frame $i)"; }
done
cp "$work/buttons-12.png" "$out/buttons-hover.png"

keys "$form" Escape
quit="$(wait_window "Quit?")"
# Each box opens centred over the form, not on the screen.
expect_centred "$quit" "$form" "the quit box"
import -window root "$out/quit-over-form-wine.png"
# Esc never quits: Windows' Yes/No box ignores it, Wine's takes it for No.
keys "$quit" Escape
if ! wait_for "$patience" no_window "Quit?"; then
  keys "$quit" Tab space  # the focus goes from Yes to No
fi
wait_gone "Quit?"
[[ -n "$(windows "$form_title")" ]] || fail "Esc in the quit box quit"

keys "$form" Tab Tab Tab Return  # Update, Cancel, About
about="$(wait_window "About Corvel")"
form_is enabled "the About box, which the form owns,"
[[ "$(owner_of "About Corvel")" == "$form_title" ]] ||
  fail "the About box's owner is $(owner_of "About Corvel"), not the form"
# A second About brings the box forward; no second box comes.
xdotool mousemove --window "$form" "$about_x" "$about_y" click 1
about_in_front() {
  [[ "$(wine_run "$window_probe" "About Corvel" front | tr -d '\r')" == front ]]
}
wait_for "$patience" about_in_front || fail "the About box is not in front after a second About"
[[ "$(windows "About Corvel" | wc -l)" == 1 ]] || fail "a second About box"
wine_run "$probe" 100 >"$work/geometry-about" 2>&1 ||
  fail "About box geometry: $(cat "$work/geometry-about")"
# Centred on the form, with the system's 32-pixel icon at 96 DPI.
expect_centred "$about" "$form" "the About box"
[[ "$(wine_run "$window_probe" "About Corvel" icon | tr -d '\r')" == "icon 32x32" ]] ||
  fail "the About box's icon at 96 DPI: $(wine_run "$window_probe" "About Corvel" icon)"
[[ "$(x11_frame "$about")" == "$(grep '^frame' "$work/geometry-about" | tr -d '\r')" ]] ||
  fail "the X window $(x11_frame "$about") is not the About box's"
import -window "$about" "$out/about-wine.png"
keys "$about" Return
wait_gone "About Corvel"

keys "$form" Tab Tab Tab Return  # headline, text box, Update
ended_with 0

entry "Caf$(printf '\351') costs $(printf '\200')5" "First line<br>\r\n<p>Third line" >"$work/entry"
updated_with "$site" "$work/entry"

# 2. Update with an empty headline: the warning box, and the form stays;
#    Alt+F4 then No keeps it; Esc then Yes ends the program, code 0,
#    nothing written.
site2="$work/site2"
new_site "$site2"
start "$site2"
form="$(wait_window "$form_title")"
keys "$form" Tab
type_text "$form" "A text without a headline"
keys "$form" Tab Return  # Update
warning="$(wait_window "Type Something!")"
expect_centred "$warning" "$form" "the warning box"
form_is disabled "its own warning box"
keys "$warning" Return
wait_gone "Type Something!"
[[ -n "$(windows "$form_title")" ]] || fail "the form went with the warning box"
keys "$form" alt+F4  # the system menu's Close asks too
quit="$(wait_window "Quit?")"
keys "$quit" Tab space  # No
wait_gone "Quit?"
keys "$form" Escape
quit="$(wait_window "Quit?")"
keys "$quit" Return  # Yes is the default
ended_with 0
unchanged "$site2"

# 3. No postfix.hpx: the error box, above the form, which stays enabled;
#    after it the form keeps both texts, and once the file is back Update
#    posts the entry as typed.
site3="$work/site3"
new_site "$site3"
mv "$site3/postfix.hpx" "$work/postfix3-aside"
start "$site3"
form="$(wait_window "$form_title")"
type_entry "$form" "Headline" "Text"
keys "$form" Tab Return  # Update
error="$(wait_window "Error!")"
import -window "$error" "$out/error-wine.png"
expect_centred "$error" "$form" "the error box"
# The engine's box has no owner: the form stays enabled, and Update does
# nothing while the run waits in the box.
form_is enabled "the engine's error box"
[[ "$(owner_of "Error!")" == "$form_title" ]] ||
  fail "the error box's owner is $(owner_of "Error!"), not the form"
xdotool mousemove --window "$form" "$update_x" "$update_y" click 1
# Then a click into the text box, in the middle of the form: the form's
# thread takes the clicks in turn, so once the text box has the focus the
# click on Update has been handled, and a second run's box would exist.
eval "$(xdotool getwindowgeometry --shell "$form")"
xdotool mousemove --window "$form" $((WIDTH / 2)) $((HEIGHT / 2)) click 1
text_box_focused() {
  [[ "$(wine_run "$window_probe" "$form_title" focus | tr -d '\r')" == Edit ]]
}
wait_for "$patience" text_box_focused ||
  fail "the text box did not take the focus: $(wine_run "$window_probe" "$form_title" focus)"
boxes="$(wine_run "$window_probe" "Error!" count | tr -d '\r')"
[[ "$boxes" == 1 ]] || fail "Update started a second run: $boxes error boxes"
# Windows keeps an owned box above its owner; Wine, placing its windows
# itself, puts the clicked form above it in X, so the box comes forward
# as a user would bring it.
xdotool windowraise "$error"
# OK is clicked, in the middle of the box, 22 pixels above its bottom edge.
eval "$(xdotool getwindowgeometry --shell "$error")"
xdotool mousemove --window "$error" $((WIDTH / 2)) $((HEIGHT - 22)) click 1
wait_gone "Error!"
[[ -n "$(windows "$form_title")" ]] || fail "the form closed after the failed update"
same_files "$site3/news.html" "$site3.before/news.html"
[[ "$(ls -A "$site3" | sort | tr '\n' ' ')" == "news.html options.hpx prefix.hpx " ]] ||
  fail "files left in the site: $(ls -A "$site3")"
mv "$work/postfix3-aside" "$site3/postfix.hpx"
xdotool mousemove --window "$form" "$update_x" "$update_y" click 1
ended_with 0
entry "Headline" "Text" >"$work/entry3"
updated_with "$site3" "$work/entry3"

# 4. The same text under another ANSI code page (1251): the boxes still give
#    Windows-1252, so é and € reach the page as the bytes 0xE9 and 0x80.
site4="$work/site4"
new_site "$site4"
with_code_page_1251 true  # the locale is made before the clock runs
(cd "$site4" && with_code_page_1251 "$WINE" "$corvel") >"$work/corvel.log" 2>&1 &
corvel_pid=$!
# Wine sets up the new locale's code pages on its first start in it.
form="$(wait_window "$form_title")"
type_entry "$form" "Café costs €5" "€"
keys "$form" Tab Return  # Update
ended_with 0
entry "Caf$(printf '\351') costs $(printf '\200')5" "$(printf '\200')" >"$work/entry4"
updated_with "$site4" "$work/entry4"

# 5. A UTF-8 site: Update onto the warning, then About. The About box shows
#    its own Windows-1252 texts whatever the site (its copyright sign).
site5="$work/site5"
mkdir -p "$site5"
cp "$src"/examples/site-utf8/*.hpx "$site5"/
start "$site5"
form="$(wait_window "$form_title")"
xdotool mousemove --window "$form" "$update_x" "$update_y" click 1  # both boxes empty
warning="$(wait_window "Type Something!")"
keys "$warning" Return
wait_gone "Type Something!"
# Update has the focus from the mouse alone, for the eye: the keyboard
# cues as the system keeps them then.
import -window "$form" "$out/form-focus-mouse.png"
xdotool mousemove --window "$form" "$about_x" "$about_y" click 1
about="$(wait_window "About Corvel")"
wine_run "$window_probe" "About Corvel" texts | tr -d '\r' >"$work/about-texts"
grep -q 'Copyright © 1995' "$work/about-texts" ||
  fail "the About box after an update in a UTF-8 site: $(cat "$work/about-texts")"
close_about_and_quit

# 6. Started where no site is, corvel asks for the site's folder; the path
#    of a folder named "Café é" is typed into the chooser's name box.
site6="$work/Café é"
new_site "$site6"
mkdir -p "$work/nowhere"
start "$work/nowhere"
chooser="$(wait_window "Choose Site Folder")"
# The shell's folder dialog takes keys once its name box has the focus.
name_box_focused() {
  [[ "$(wine_run "$window_probe" "Choose Site Folder" focus | tr -d '\r')" == Edit ]]
}
wait_for "$patience" name_box_focused ||
  fail "the chooser's name box did not take the focus: $(wine_run "$window_probe" "Choose Site Folder" focus)"
type_text "$chooser" "Z:${site6//\//\\}"
import -window "$chooser" "$out/chooser-wine.png"
keys "$chooser" Return
form="$(wait_window "$form_title")"
type_entry "$form" "Headline" "Text"
keys "$form" Tab Return  # Update
ended_with 0
updated_with "$site6" "$work/entry3"

# 6b. Tab round the form and back into the text box, then a key: the text
#     keeps its caret at the end and nothing is selected, so the key is
#     added, not typed over the whole text.
site6b="$work/site6b"
new_site "$site6b"
start "$site6b"
form="$(wait_window "$form_title")"
type_text "$form" "Round"
keys "$form" Return  # on to the text box
type_text "$form" "one"
keys "$form" Return
type_text "$form" "two"
keys "$form" Tab Tab Tab Tab Tab  # Update, Cancel, About, headline, text box
type_text "$form" "x"
keys "$form" Tab Return  # Update
ended_with 0
entry "Round" "one<br>\r\ntwox" >"$work/entry6b"
updated_with "$site6b" "$work/entry6b"

# 6c. Pasted with Ctrl+V from another program's copy, as a person pastes: a
#     headline of three lines shows as the one line it is posted as, and a
#     text of 5,000 characters is not cut: Update says that it is too long
#     and by how much, writes nothing, and both boxes keep what was pasted.
site6c="$work/site6c"
new_site "$site6c"
start "$site6c"
form="$(wait_window "$form_title")"
# Puts $1 on the X clipboard (xclip serves it until another copy takes it)
# and waits until Wine's clipboard gives $2 units of text.
copy() {
  printf '%s' "$1" | xclip -selection clipboard
  clipboard_holds() {
    [[ "$(wine_run "$window_probe" - clipboard | tr -d '\r')" == "$1" ]]
  }
  wait_for "$patience" clipboard_holds "$2" ||
    fail "Wine's clipboard holds $(wine_run "$window_probe" - clipboard) units, not $2"
}
# The box texts as the probe gives them: headline, text, then the rest.
box_text() { wine_run "$window_probe" "$form_title" texts | tr -d '\r' | sed -n "$1p"; }
headline_is() { [[ "$(box_text 2)" == "$1" ]]; }
copy $'one\ntwo\nthree' 15  # each line break a CR LF on Windows' clipboard
keys "$form" ctrl+v
wait_for "$patience" headline_is "one two three" ||
  fail "the pasted headline shows as \"$(box_text 2)\", not as posted"
keys "$form" Return  # on to the text box
long_text="$(head -c 5000 /dev/zero | tr '\0' 'w')"
copy "$long_text" 5000
keys "$form" ctrl+v
text_is_long() { [[ "$(box_text 4 | wc -c)" == 5001 ]]; }
wait_for "$patience" text_is_long || fail "the text box holds $(box_text 4 | wc -c) bytes after a paste of 5000"
keys "$form" Tab Return  # Update
too_long="$(wait_window "Too Long!")"
expect_centred "$too_long" "$form" "the too-long box"
[[ "$(wine_run "$window_probe" "Too Long!" texts | tr -d '\r' | tr '\n' ' ')" == *"The news text is 905 characters too long for the page."* ]] ||
  fail "the too-long box says: $(wine_run "$window_probe" "Too Long!" texts)"
import -window root "$out/too-long-wine.png"
keys "$too_long" Return
wait_gone "Too Long!"
[[ "$(box_text 2)" == "one two three" && "$(box_text 4)" == "$long_text" ]] ||
  fail "after the too-long box the form holds \"$(box_text 2)\" and $(box_text 4 | wc -c) bytes of text"
unchanged "$site6c"
keys "$form" Escape
quit="$(wait_window "Quit?")"
keys "$quit" Return
ended_with 0

# 7. At 192 DPI (Wine's LogPixels) the form and its font are drawn at that
#    DPI, not stretched: twice the pixels of each dialog unit, give or take
#    the font's rounding.
wine_run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1 ||
  fail "could not set the DPI"
"$WINESERVER" -k 2>/dev/null || true
site7="$work/site7"
new_site "$site7"
start "$site7"
form="$(wait_window "$form_title")"
at_192_dpi() {
  [[ "$(dpi_of "$form_title")" == "dpi 192 awareness 2"* ]]
}
wait_for "$patience" at_192_dpi ||
  fail "the form's DPI and awareness at 192: $(dpi_of "$form_title")"
width="$(xwininfo -id "$form" | awk '/Width:/ { print $NF }')"
((width * 10 >= frame_w * 14)) || fail "the form is $width pixels wide at 192 DPI, $frame_w at 96"
import -window "$form" "$out/form-192dpi.png"
# The mouse over Update, then the keyboard's focus on it, for the eye.
xdotool mousemove --window "$form" $((update_x * 3 / 2)) $((update_y * 3 / 2))
sleep 0.3
import -window "$form" "$out/form-hover-192dpi.png"
keys "$form" Tab Tab  # the text box, Update
import -window "$form" "$out/form-focus-keyboard-192dpi.png"
keys "$form" Tab Tab Return  # Cancel, About
about="$(wait_window "About Corvel")"
sleep 0.5
import -window root "$out/about-192dpi.png"
# The icon of the window's DPI, twice the pixels, and the box centred on
# the form at this DPI too.
[[ "$(wine_run "$window_probe" "About Corvel" icon | tr -d '\r')" == "icon 64x64" ]] ||
  fail "the About box's icon at 192 DPI: $(wine_run "$window_probe" "About Corvel" icon)"
expect_centred "$about" "$form" "the About box at 192 DPI"
close_about_and_quit

echo "PASS: the form, its boxes and the About box under Wine; screenshots in $out"
