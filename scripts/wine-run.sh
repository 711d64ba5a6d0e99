#!/usr/bin/env bash
# Runs a Win32 program under Wine in the given prefix, quietly.
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# The prefix is created on first use, without any prompt. The program's
# output goes through a file: Wine's background processes (services,
# desktop) inherit the program's descriptors and outlive it, and must not
# hold the caller's pipe open.
set -uo pipefail
prefix=$1; shift
export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Where 32-bit x86 programs run through QEMU's user-mode emulator, Wine
# cannot run threads concurrently; the tests that need that skip.
if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  export KV_X86_EMULATED=1
fi
mkdir -p "$(dirname "$WINEPREFIX")"
(
  # Serialise first-time set-up when several programs start at once. The
  # lock's descriptor is closed for Wine: its background processes outlive
  # wineboot and would otherwise hold the lock, keeping the next program
  # waiting until they end.
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
output=$(mktemp)
wine "$@" </dev/null >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit $status
