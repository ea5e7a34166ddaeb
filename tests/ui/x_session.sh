# Sourced by the tests that drive corvel in a real X server (Xvfb) with
# xdotool, as a person would: the Linux ones and the one of corvel.exe under
# Wine. The caller sets `corvel` (the program) and `src` (the source tree)
# first; this gives it `work`, a temporary directory removed at exit, and
# the helpers below. A caller's own `on_cleanup` runs at exit too.

work="$(mktemp -d)"
# How long a wait for a window, a file or a process may take. A wait that
# succeeds costs nothing, and a busy machine may take many seconds.
patience="${CORVEL_TEST_PATIENCE:-90}"
# Milliseconds since boot: a clock that no change of the date moves.
now_ms() {
  local up
  read -r up _ </proc/uptime
  echo "${up/./}0"
}
# Runs the command until it succeeds, for up to $1 seconds; fails with the
# status of its last try. The pause between tries only paces them.
wait_for() {
  local seconds="$1" deadline
  shift
  deadline=$(($(now_ms) + seconds * 1000))
  until "$@"; do
    (($(now_ms) < deadline)) || return 1
    sleep 0.05
  done
}
xvfb_pid=""
corvel_pid=""
wm_pid=""
cleanup() {
  [[ -n "$corvel_pid" ]] && kill "$corvel_pid" 2>/dev/null || true
  [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
  if declare -F on_cleanup >/dev/null; then on_cleanup; fi
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts a server on a free display and gives each character named in the
# arguments a key of its own. xdotool types a character that has no key by
# mapping a spare key for that one press and putting it back at once; a busy
# program may read the keymap after it was put back and lose the character.
# Every character the test types beyond the keyboard's must be named here.
start_x() {
  # The server writes its display number when ready. It must not reset when
  # its last client leaves: that would drop the keymap between one run of
  # corvel and the next. No key repeats (-r): on a busy machine xdotool's
  # release of a key can come after the repeat delay, and one character typed
  # would arrive twice.
  Xvfb -displayfd 5 -noreset -r -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" \
    2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_for "$patience" test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
  # No session bus, as on a bare X session: corvel must start none itself.
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  (($# == 0)) && return 0
  # The highest key codes that have a name but no symbols, one per character.
  xkbcomp -xkb "$DISPLAY" "$work/keymap.xkb" 2>/dev/null
  mapfile -t spare < <(awk '
    /^xkb_keycodes/ { part = "codes" }
    /^xkb_symbols/ { part = "symbols" }
    part == "codes" && $1 ~ /^<.*>$/ && $2 == "=" { sub(";", "", $3); code[$1] = $3 + 0 }
    part == "symbols" && $1 == "key" { used[$2] = 1 }
    END { for (k in code) if (!(k in used)) print code[k], k }
  ' "$work/keymap.xkb" | sort -rn | head -n "$#" | cut -d' ' -f2)
  ((${#spare[@]} == $#)) || fail "not enough spare keys in the keymap for: $*"
  local i=0 c
  for c in "$@"; do
    # The keysym of a character: U and its code point in hex.
    local sym
    sym="$(LC_ALL=C.UTF-8 printf 'U%04X' "'$c")"
    sed -i "/^xkb_symbols/a\\    key ${spare[$i]} { [ $sym ] };" "$work/keymap.xkb"
    i=$((i + 1))
  done
  xkbcomp -w 0 "$work/keymap.xkb" "$DISPLAY" 2>/dev/null || fail "could not load the keymap"
}

# Puts the keysym group $2 ("eacute, EuroSign") on the existing key named
# $1 (TLDE), in place of what it had: for a program that ignores keys its
# own keyboard layouts do not have, as Wine does.
put_keys() {
  xkbcomp -xkb "$DISPLAY" "$work/keymap.xkb" 2>/dev/null
  sed -i "s/key <$1> {[^}]*};/key <$1> { [ $2 ] };/" "$work/keymap.xkb"
  grep -q "key <$1> { \[ $2 \] };" "$work/keymap.xkb" || fail "no key $1 in the keymap"
  xkbcomp -w 0 "$work/keymap.xkb" "$DISPLAY" 2>/dev/null || fail "could not load the keymap"
}

# The ids of the visible windows with exactly this title.
windows() {
  local pattern
  pattern="^$(printf '%s' "$1" | sed 's/[][\.*^$?+(){}|]/\\&/g')\$"
  xdotool search --onlyvisible --name "$pattern" 2>/dev/null || true
}
# The first visible window with exactly this title, other than $2; fails
# when there is none.
window_other_than() {
  local id
  id="$(windows "$1" | grep -vx "$(printf '%d' "${2:-0}")" | head -n1)"
  [[ -n "$id" ]] && echo "$id"
}
# Waits for the visible window with exactly this title; prints its id.
wait_window() {
  wait_for "$patience" window_other_than "$1" || fail "no window \"$1\" came"
}
# Like wait_window, for a window of that title other than $2 (a box that
# shares its title with the window it sits over).
wait_other_window() {
  wait_for "$patience" window_other_than "$1" "$2" || fail "no other window \"$1\" came"
}
no_window() {
  [[ -z "$(windows "$1")" ]]
}
wait_gone() {
  wait_for "$patience" no_window "$1" || fail "window \"$1\" did not go"
}
# The centre of a window's frame as the window manager draws it (its
# _NET_FRAME_EXTENTS around the client; none without a manager): x y.
frame_centre() {
  local extents
  extents="$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ',')"
  xwininfo -id "$1" | awk -v e="${extents:-0 0 0 0}" '
    BEGIN { split(e, m, " ") }
    /Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
    /^ *Width/ { w = $NF } /^ *Height/ { h = $NF }
    END { printf "%d %d\n", x - m[1] + (w + m[1] + m[2]) / 2, y - m[3] + (h + m[3] + m[4]) / 2 }'
}
# Fails unless the frame of window $1 is centred over that of $2, to 3 px.
expect_centred() {
  local bx by fx fy
  read -r bx by < <(frame_centre "$1")
  read -r fx fy < <(frame_centre "$2")
  (((bx - fx) ** 2 <= 9 && (by - fy) ** 2 <= 9)) ||
    fail "$3 is not centred over the form: its frame centre $bx,$by, the form's $fx,$fy"
}
# Keys to a window, which gets the keyboard first.
keys() {
  local id="$1"
  shift
  xdotool windowfocus --sync "$id"
  sleep 0.2
  xdotool key --delay 80 "$@"
  sleep 0.2
}
type_text() {
  xdotool windowfocus --sync "$1"
  xdotool type --delay 30 "$2"
  sleep 0.2
}
# Types headline $2 into the form $1, Enter (which moves on to the text
# box), then text $3.
type_entry() {
  type_text "$1" "$2"
  keys "$1" Return
  type_text "$1" "$3"
}
# Starts corvel in site directory $1 with the arguments that follow.
start() {
  local site="$1"
  shift
  (cd "$site" && exec "$corvel" "$@") >"$work/corvel.log" 2>&1 &
  corvel_pid=$!
}
ended() {
  ! kill -0 "$1" 2>/dev/null
}
# Waits for corvel to end; checks its exit code.
ended_with() {
  local code=0
  wait_for "$patience" ended "$corvel_pid" || fail "corvel did not end"
  wait "$corvel_pid" || code=$?
  corvel_pid=""
  [[ "$code" == "$1" ]] || fail "exit code $code, not $1; output: $(cat "$work/corvel.log")"
}

form_title="Tamberlo News Updater"
# A copy of the example site in directory $1, and beside it, in $1.before,
# its files as they were.
new_site() {
  mkdir -p "$1" "$1.before"
  cp "$src"/examples/site/*.hpx "$src"/examples/site/news.html "$1"/
  cp "$1"/* "$1.before"/
}
same_files() {
  cmp -s "$1" "$2" ||
    fail "$1 differs from $2:$(printf '\n')$(diff <(od -An -c "$1") <(od -An -c "$2") | head -n 20)"
}
# Site $1 after an update that put the entry in file $2 on top: the page is
# the prefix, the entry and the old postfix; the postfix, the entry and the
# old postfix.
updated_with() {
  cat "$1.before/prefix.hpx" "$2" "$1.before/postfix.hpx" >"$1.before/page-wanted"
  cat "$2" "$1.before/postfix.hpx" >"$1.before/postfix-wanted"
  same_files "$1/news.html" "$1.before/page-wanted"
  same_files "$1/postfix.hpx" "$1.before/postfix-wanted"
}
# Site $1 with its page and postfix as they were.
unchanged() {
  same_files "$1/news.html" "$1.before/news.html"
  same_files "$1/postfix.hpx" "$1.before/postfix.hpx"
}

# A window manager on the server, as a desktop has one: openbox, with a home
# of its own so that its cache stays out of the test's HOME; with $1, the
# configuration file it reads instead of its own.
start_window_manager() {
  mkdir -p "$work/wm-home"
  HOME="$work/wm-home" openbox --sm-disable ${1:+--config-file "$1"} >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  wait_for "$patience" wm_running || fail "openbox did not start: $(cat "$work/openbox.log")"
}
wm_running() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
desktops_are() {
  [[ "$(xdotool get_num_desktops)" == "$1" ]]
}
# Returns once the window manager has handled every event sent before: it
# is asked for one desktop more and then for as many as before, and each
# answer comes after what came before it.
wm_sync() {
  local n
  n="$(xdotool get_num_desktops)"
  xdotool set_num_desktops $((n + 1))
  wait_for "$patience" desktops_are $((n + 1)) || fail "the window manager did not answer"
  xdotool set_num_desktops "$n"
  wait_for "$patience" desktops_are "$n" || fail "the window manager did not answer"
}

# Waits, polling, until the command "$@" succeeds, for up to a minute of the
# system's uptime (a clock that no change of the date moves); 1 if it never
# does.
wait_until() {
  local deadline
  deadline="$(awk '{ print $1 + 60 }' /proc/uptime)"
  until "$@"; do
    awk -v d="$deadline" '{ exit !($1 > d) }' /proc/uptime && return 1
    sleep 0.1
  done
}
