#!/usr/bin/env bash
# The page as a browser shows it. For each kind of site (Windows-1252,
# UTF-8 by <meta charset>, UTF-8 by its byte order mark alone, nothing
# declared, iso-8859-15 by http-equiv) corvel runs in a real X server and a
# headline and a two-line text with é, €, “ ”, an emoji and a CJK character
# are typed into its form with xdotool; the options' fragments hold â and ア,
# whose UTF-8 bytes contain 0xA2. Then chromium loads the page and its DOM
# must hold exactly the typed characters, the fragments, and the fragments'
# line breaks where the cent signs were. A screenshot of each filled form
# and each page are saved in OUT.
#
# Usage: browser_test.sh CORVEL OUT
set -euo pipefail
corvel="$(realpath "$1")"
out="$2"
mkdir -p "$out"

# shellcheck source=x_session.sh
source "$(dirname "$0")/x_session.sh"
start_x é € “ ” 😀 中
# chromium would start a session bus of its own.
export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent"
export HOME="$work/home"
mkdir -p "$HOME"

headline="Café €5 “today” 😀 中"
line1="Tea “é” €2"
line2="😀 中 é"

# Writes a site in directory $1 whose files are in Python's encoding $2
# (a character it lacks as a reference), its prefix starting with $3.
write_site() {
  mkdir -p "$1"
  python3 - "$@" <<'PY'
import sys
site, encoding, declaration = sys.argv[1:4]
def write(name, text):
    with open(f"{site}/{name}", "wb") as f:
        f.write(text.encode(encoding, errors="xmlcharrefreplace"))
# Lines 3 to 5 span lines by their cent signs.
write("options.hpx", "news.html\r\n<p>\r\n<div class=\"entry\">¢<h2>\r\n"
      "</h2>¢<p class=\"frag\">âア</p>¢<p>\r\n</p>¢</div>¢\r\n")
write("prefix.hpx", declaration + "<html><head>\r\n<title>Tamberlo Café</title></head>\r\n"
      "<body>\r\n<h1>Tamberlo Café News</h1>\r\n")
write("postfix.hpx", "<p>Older news</p>\r\n</body></html>\r\n")
PY
}

sandbox=()
[[ "$(id -u)" == 0 ]] && sandbox=(--no-sandbox)  # chromium refuses root otherwise
# The page's DOM as chromium builds it from the file, on standard output.
dump_dom() {
  local profile
  profile="$(mktemp -d "$work/chromium.XXXXXX")"
  timeout 60 chromium --headless "${sandbox[@]}" --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --dump-dom "file://$1" 2>"$work/chromium.log" ||
    fail "chromium could not load $1: $(tail -n 5 "$work/chromium.log")"
}

check_site() {
  local kind="$1" encoding="$2" declaration="$3"
  local site="$work/$kind"
  write_site "$site" "$encoding" "$declaration"
  start "$site"
  local form
  form="$(wait_window "$form_title")"
  type_text "$form" "$headline"
  keys "$form" Return  # on to the text box
  type_text "$form" "$line1"
  keys "$form" Return
  type_text "$form" "$line2"
  import -window "$form" "$out/browser-$kind.png"
  keys "$form" Tab space  # Update
  ended_with 0
  cp "$site/news.html" "$out/browser-$kind.html"
  dump_dom "$site/news.html" >"$work/$kind.dom"
  if python3 - "$work/$kind.dom" "$kind" "$headline" "$line1" "$line2" <<'PY'
import sys
path, kind, headline, line1, line2 = sys.argv[1:6]
dom = open(path, encoding="utf-8").read()
entry = (f'<div class="entry">\n<h2>{headline}</h2>\n<p class="frag">âア</p>\n'
         f'<p>{line1}<br>\n{line2}</p>\n</div>\n<p>Older news</p>')
problems = []
if entry not in dom:
    problems.append(f"the entry is not in the page as typed:\n  wanted {entry!r}")
if "<h1>Tamberlo Café News</h1>" not in dom:
    problems.append("the prefix's heading is not intact")
if "\ufffd" in dom:
    problems.append("the page shows U+FFFD")
if problems:
    start = dom.find("<h1>")
    print(f"FAIL: {kind} site: " + "; ".join(problems) + f"\n  page: {dom[start:start + 400]!r}",
          file=sys.stderr)
    sys.exit(1)
PY
  then
    echo "ok: $kind site"
  else
    failed+=("$kind")
  fi
}

failed=()
check_site windows-1252 cp1252 '<meta charset="windows-1252">'
check_site utf-8 utf-8 '<meta charset="utf-8">'
check_site utf-8-bom utf-8 $'\ufeff'
check_site undeclared cp1252 ''
check_site iso-8859-15 iso8859_15 \
  '<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-15">'
((${#failed[@]} == 0)) || fail "the page is wrong in chromium for: ${failed[*]}"
echo "PASS: what was typed shows in chromium for every kind of site; screenshots in $out"
