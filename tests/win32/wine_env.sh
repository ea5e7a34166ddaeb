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
WINESERVER=/usr/lib/wine/wineserver
# Wine writes under HOME too; keep it in the scratch directory.
export HOME="$1/home"
mkdir -p "$HOME"

wine_boot() {
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p || fail "wineserver did not start"
  "$WINE" wineboot -i >/dev/null 2>&1 || fail "wineboot failed"
  # Debian's Wine does not find the fonts of fonts-wine on its own; in the
  # prefix's Fonts folder they are where Windows keeps its own, MS Sans
  # Serif among them.
  ln -sf /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" ||
    fail "no Wine fonts (fonts-wine)"
  # Wine draws the frames itself, caption and all, as Windows does, rather
  # than leaving them to a window manager.
  "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 ||
    fail "could not set up the Wine registry"
}
