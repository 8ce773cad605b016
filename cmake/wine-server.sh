#!/bin/sh
# CTest fixture helper: keep one wineserver (and Wine's services) alive for the
# whole test run, so each test process starts in ~0.1 s instead of ~2.6 s.
# Usage: wine-server.sh start|stop   (WINEPREFIX must be set)
set -e
: "${WINEPREFIX:?}"
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
unset DISPLAY WAYLAND_DISPLAY
case "$1" in
  start) mkdir -p "$WINEPREFIX"
         /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
         /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 ;;  # creates the prefix if new
  stop)  /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true ;;
  *) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
