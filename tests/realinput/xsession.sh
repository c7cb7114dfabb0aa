#!/usr/bin/env bash
# xsession.sh COMMAND...: runs COMMAND in an X session of its own, as a person's desktop has it: a fresh Xvfb on
# a free display with the openbox window manager, so that windows are activated and take the keyboard. Exits
# with COMMAND's status; 77 (skipped) when Xvfb, openbox or xdotool is missing. Both are stopped at the end.
set -uo pipefail
for program in Xvfb openbox xdotool; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "xsession: $program is not installed (./dev installs it); skipped"
    exit 77
  fi
done
dir=$(mktemp -d)
xvfb=; wm=
finish() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}
trap finish EXIT
# bounded wait for a file that a program writes once it is ready
await() {
  local i
  for i in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  echo "xsession: $2 did not start"
  return 1
}
Xvfb -displayfd 3 -screen 0 "${XSESSION_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
await "$dir/display" Xvfb || { cat "$dir/xvfb.log"; exit 1; }
export DISPLAY=":$(tr -dc 0-9 <"$dir/display")"
# openbox runs its start-up command once it manages the screen
openbox --startup "sh -c 'echo up >$dir/wm'" >"$dir/openbox.log" 2>&1 &
wm=$!
await "$dir/wm" openbox || { cat "$dir/openbox.log"; exit 1; }
"$@"
status=$?
exit $status
