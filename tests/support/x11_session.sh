# Shell helpers of the tests that drive a real window in Xvfb with xdotool,
# for bash scripts that set $src (the source tree) and $work (their scratch
# directory) and, while a program runs, $corvel_pid. Sourced, not run; it
# sets the trap that ends the session (end_session) on exit.

xvfb_pid=""
corvel_pid=""
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Stops the program and the server, runs the script's own on_cleanup if it
# has one, and removes $work.
end_session() {
  [[ -n "$corvel_pid" ]] && kill "$corvel_pid" 2>/dev/null || true
  if declare -F on_cleanup >/dev/null; then on_cleanup; fi
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap end_session EXIT

# A server on a free display number; it writes the number when ready. It
# must not reset when its last client leaves: that would drop the keymap
# set up by give_keys between one run and the next. Sets DISPLAY.
start_xvfb() {
  Xvfb -displayfd 5 -noreset -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" \
    2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
  done
  [[ -s "$work/display" ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
}

# Gives each keysym group ("eacute, Eacute") a key of its own: the highest
# key codes that have a name but no symbols.
give_keys() {
  local dir="$work" sym spare
  xkbcomp -xkb "$DISPLAY" "$dir/keymap.xkb" 2>/dev/null
  for sym in "$@"; do
    spare="$(awk '
      /^xkb_keycodes/ { part = "codes" }
      /^xkb_symbols/ { part = "symbols" }
      part == "codes" && $1 ~ /^<.*>$/ && $2 == "=" { sub(";", "", $3); code[$1] = $3 + 0 }
      part == "symbols" && $1 == "key" { used[$2] = 1 }
      END { for (k in code) if (!(k in used) && code[k] > best) { best = code[k]; name = k }; print name }
    ' "$dir/keymap.xkb")"
    [[ -n "$spare" ]] || fail "no spare key for $sym in the keymap"
    sed -i "/^xkb_symbols/a\\    key $spare { [ $sym ] };" "$dir/keymap.xkb"
  done
  xkbcomp -w 0 "$dir/keymap.xkb" "$DISPLAY" 2>/dev/null || fail "could not load the keymap"
}

# Puts the keysym group $2 ("eacute, EuroSign") on the existing key named
# $1 (TLDE), in place of what it had.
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
# Waits for the visible window with exactly this title, up to $2 tenths of
# a second (100); prints its id.
wait_window() {
  local id
  for _ in $(seq "${2:-100}"); do
    id="$(windows "$1" | head -n1)"
    if [[ -n "$id" ]]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  fail "no window \"$1\" came"
}
wait_gone() {
  for _ in $(seq 100); do
    [[ -z "$(windows "$1")" ]] && return 0
    sleep 0.1
  done
  fail "window \"$1\" did not go"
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
# Waits for the program started as $corvel_pid to end; checks its exit code.
ended_with() {
  local code=0
  for _ in $(seq 100); do
    kill -0 "$corvel_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$corvel_pid" 2>/dev/null && fail "the program did not end"
  wait "$corvel_pid" || code=$?
  corvel_pid=""
  [[ "$code" == "$1" ]] || fail "exit code $code, not $1; output: $(cat "$work/corvel.log")"
}
# A copy of the example site in directory $1, and beside it, in $1.before,
# its files as they were.
new_site() {
  mkdir -p "$1" "$1.before"
  cp "$src"/examples/site/*.hpx "$src"/examples/site/news.html "$1"/
  cp "$1"/* "$1.before"/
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
same_files() {
  cmp -s "$1" "$2" ||
    fail "$1 differs from $2:$(printf '\n')$(diff <(od -An -c "$1") <(od -An -c "$2") | head -n 20)"
}
