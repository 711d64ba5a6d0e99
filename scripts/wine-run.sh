#!/usr/bin/env bash
# Runs a Win32 program under Wine in the given prefix, quietly.
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is created on first use, without any prompt.
set -euo pipefail
prefix=$1; shift
export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # Serialise first-time set-up when ctest starts several programs at once.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
  fi
  flock -u 9
fi
exec wine "$@"
