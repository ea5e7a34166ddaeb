# A Wine of its own for a test: a fresh prefix under $1 (a scratch
# directory), no debug output, and the 64-bit loader, which Debian keeps off
# the PATH. Sourced, not run. wine_boot makes the prefix and keeps its
# server up until `wineserver -k`.
export WINEPREFIX="$1/wineprefix"
export WINEDEBUG=-all
export WINELOADER=/usr/lib/wine/wine64
# No Mono or Gecko installers, no menu entries or file associations written
# to the desktop.
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
WINE=/usr/lib/wine/wine64
wine_scratch="$1"
WINESERVER=/usr/lib/wine/wineserver
# Seconds that any one Wine call may take (the first start in a new locale
# sets up its code pages, which takes longest).
wine_limit="${CORVEL_WINE_TIMEOUT:-300}"
# Wine writes under HOME too; keep it in the scratch directory.
export HOME="$1/home"
mkdir -p "$HOME"

# Runs a Wine program with a time limit: a hung program, or a Wine server
# that waits for something that never comes, fails its step and ends the
# prefix's server, rather than hanging the stage. Gives the program's exit
# status, 124 once it ran over.
wine_bounded() {
  local code=0
  timeout -k 10 "$wine_limit" "$@" || code=$?
  if ((code == 124 || code == 137)); then
    echo "wine: '${*##*/}' ran over $wine_limit s; ending the Wine server" >&2
    "$WINESERVER" -k 2>/dev/null || true
    return 124
  fi
  return "$code"
}
wine_run() {
  wine_bounded "$WINE" "$@"
}

wine_boot() {
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p || fail "wineserver did not start"
  wine_run wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
  # Debian's Wine does not find the fonts of fonts-wine on its own; in the
  # prefix's Fonts folder they are where Windows keeps its own, MS Sans
  # Serif among them.
  ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" ||
    fail "no Wine fonts (fonts-wine)"
  # Wine draws the frames itself, caption and all, as Windows does, rather
  # than leaving them to a window manager.
  wine_run reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 ||
    fail "could not set up the Wine registry"
  # Windows hides a file by its attribute alone; by default Wine hides every
  # name that begins with "." as well, which would hide what the tests check.
  wine_run reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f >/dev/null 2>&1 ||
    fail "could not set up the Wine registry"
}

# Runs a command under a locale whose Windows code page is 1251, not 1252:
# Wine takes the ANSI code page from LC_CTYPE, and file names go through
# the Unix side's character set, so the locale must exist; it is made in
# the scratch directory, the system need not have it.
with_code_page_1251() {
  local dir="$wine_scratch/locale"
  if [[ ! -d "$dir/ru_RU.UTF-8" ]]; then
    mkdir -p "$dir"
    localedef -i ru_RU -f UTF-8 "$dir/ru_RU.UTF-8" >/dev/null 2>&1 ||
      fail "could not make the ru_RU.UTF-8 locale (package locales)"
  fi
  wine_bounded env LOCPATH="$dir" LC_ALL=ru_RU.UTF-8 "$@"
}
