#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in the build tree's one prefix
# (build/wineprefix, or $KV_WINEPREFIX).
#   wine-run.sh PROGRAM [ARGS...]   64-bit programs through 64-bit Wine, 32-bit ones through 32-bit Wine
#   wine-run.sh --prepare           only create the prefix (and the X display)
#   wine-run.sh --stop              end the prefix's Wine processes and its X display
# The prefix is made once with `wine64 wineboot -i`, without prompts, and
# serves both Windows variants. Programs get an X display: $DISPLAY when set,
# else an Xvfb of the prefix's own, started on first use. The program's
# output goes through a file: Wine's background processes (services,
# desktop) inherit the program's descriptors and outlive it, and must not
# hold the caller's pipe open.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${KV_WINEPREFIX:-$root/build/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
wine32=/usr/lib/wine/wine
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
export WINELOADER=$wine64
unset WINEARCH
mkdir -p "$(dirname "$WINEPREFIX")"

display_file=$WINEPREFIX.display
boot_log=$WINEPREFIX.wineboot.log

stop() {
  WINESERVER=$wineserver "$wineserver" -k 2>/dev/null
  if [ -f "$display_file" ]; then
    read -r _ pid <"$display_file"
    kill "$pid" 2>/dev/null
    rm -f "$display_file"
  fi
  return 0
}

# An X display for windows the programs open: the caller's, or one Xvfb per
# prefix, shared by every program that runs in it (Wine's desktop process
# outlives a program and keeps the display it started on).
ensure_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  command -v Xvfb >/dev/null || return 0
  if [ -f "$display_file" ]; then
    read -r number pid <"$display_file"
    if kill -0 "$pid" 2>/dev/null; then export DISPLAY=:$number; return 0; fi
  fi
  local fifo
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  setsid Xvfb -displayfd 7 -nolisten tcp -screen 0 1024x768x24 7>"$fifo" </dev/null >/dev/null 2>&1 9>&- &
  local pid=$!
  local number
  read -r -t 30 number <"$fifo"
  rm -f "$fifo"
  [ -n "$number" ] || { echo "wine-run: Xvfb did not start" >&2; return 1; }
  echo "$number $pid" >"$display_file"
  export DISPLAY=:$number
}

prepare() {
  # Serialise first-time set-up when several programs start at once. The
  # lock's descriptor is closed for Wine: its background processes outlive
  # wineboot and would otherwise hold the lock, keeping the next program
  # waiting until they end.
  (
    flock 9
    ensure_display || exit 1
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "wine-run: creating the Wine prefix $WINEPREFIX (a few minutes, once; log: $boot_log)" >&2
      local status=0 started=$SECONDS
      # Appended to by every writer: Wine's background processes keep the
      # log open and write on after wineboot has returned.
      : >"$boot_log"
      "$wine64" wineboot -i </dev/null >>"$boot_log" 2>&1 9>&- || status=$?
      echo "wine-run: wineboot -i exited with $status after $((SECONDS - started)) s" >>"$boot_log"
      # wineboot returns before the prefix is on disk: its server writes the
      # registry files only when it shuts down, a few seconds after the last
      # Wine process of the prefix has ended.
      local waited=0
      WINESERVER=$wineserver timeout 900 "$wineserver" -w >>"$boot_log" 2>&1 9>&- || waited=$?
      echo "wine-run: the prefix's Wine server ended $((SECONDS - started)) s after the start" >>"$boot_log"
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        {
          echo "wine-run: could not create the Wine prefix $WINEPREFIX:"
          echo "  wineboot -i exited with $status$([ "$status" -eq 0 ] || echo ' (a failure)')"
          if [ "$waited" -eq 124 ]; then
            echo "  the prefix's Wine server was still running after 15 minutes"
          else
            echo "  the prefix's Wine server ended, but left no system.reg"
          fi
          echo "  the end of wineboot's log ($boot_log):"
          tail -n 20 "$boot_log" | sed 's/^/    /'
        } >&2
        exit 1
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
}

case ${1:-} in
  --stop) stop; exit 0 ;;
  --prepare) prepare; exit $? ;;
  "") echo "usage: wine-run.sh PROGRAM [ARGS...] | --prepare | --stop" >&2; exit 2 ;;
esac

prepare || exit 1
ensure_display

# The machine field of the program's PE header chooses the loader.
loader=$wine64
program=$1
if [ -f "$program" ]; then
  pe=$(od -An -tu4 -j60 -N4 "$program" | tr -d ' ')
  machine=$(od -An -tx2 -j$((pe + 4)) -N2 "$program" | tr -d ' ')
  [ "$machine" = 014c ] && loader=$wine32
fi

output=$(mktemp)
"$loader" "$@" </dev/null >"$output" 2>&1
status=$?
cat "$output"
rm -f "$output"
exit $status
