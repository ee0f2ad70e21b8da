#!/usr/bin/env bash
# Keeps Wine up for the Windows tests: `start <folder>` boots the prefix (WINEPREFIX) and leaves
# one idle program running in it, `stop <folder>` ends that program. Wine starts its server,
# services and desktop (explorer.exe /desktop) from the first program that needs them, and they
# keep that program's output streams open for as long as they run; a test that happened to be
# that program would be held after it ended until its time ran out. Started here, with null
# streams, they are there before any test runs, and the idle program keeps them there between
# tests. <folder> holds the idle program's pipe and process id.
set -euo pipefail
wine=${WINE:-/usr/lib/wine/wine64}
[ $# -eq 2 ] || {
  echo "usage: $0 start|stop <folder>" >&2
  exit 2
}
folder=$2
case $1 in
  start)
    mkdir -p "$folder"
    if [ -s "$folder/keeper.pid" ] && kill -0 "$(cat "$folder/keeper.pid")" 2> /dev/null; then
      exit 0
    fi
    [ -p "$folder/keep" ] || mkfifo "$folder/keep"
    # cmd.exe reads a pipe it holds open for writing too: it waits there for good, a group of
    # its own, so that nothing of the caller reaches it and a signal to the group ends it.
    setsid "$wine" cmd.exe /q /k <> "$folder/keep" > /dev/null 2>&1 &
    echo $! > "$folder/keeper.pid"
    # Returns once the prefix is set up and its services are running.
    "$wine" cmd.exe /c exit < /dev/null > /dev/null 2>&1
    ;;
  stop)
    if [ -s "$folder/keeper.pid" ]; then
      kill -- "-$(cat "$folder/keeper.pid")" 2> /dev/null || true
      rm -f "$folder/keeper.pid"
    fi
    ;;
  *)
    echo "usage: $0 start|stop <folder>" >&2
    exit 2
    ;;
esac
