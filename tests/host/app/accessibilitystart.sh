#!/usr/bin/env bash
# The client's main window on the accessibility bus as it starts: on a session bus of its own with the AT-SPI
# bus, erp-client waiting at its login shows a screen reader the window "ERP", its work area by name and the
# login dialog.
#   accessibilitystart.sh BIN_DIR
set -euo pipefail
bin=${1:?bin dir}
if [ -z "${ACCESSIBILITY_START_INSIDE:-}" ]; then
  for tool in dbus-run-session xvfb-run gdbus busctl /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  exec env ACCESSIBILITY_START_INSIDE=1 timeout 120 dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$0" "$@" 2>&1
fi

work=$(mktemp -d)
launcher=
client=
finish() {
  [ -n "$client" ] && kill "$client" 2>/dev/null && wait "$client" 2>/dev/null
  [ -n "$launcher" ] && kill "$launcher" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
launcher=$!
address=
for _ in $(seq 100); do
  address=$(gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
              2>/dev/null | sed -nE "s/^\('(.*)',\)$/\1/p") && [ -n "$address" ] && break
  sleep 0.1
done
[ -n "$address" ] || { echo "FAIL: no accessibility bus"; exit 1; }

# Nothing listens on this port: the client waits at its login for the operator.
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb "$bin/erp-client" --settings "$work/client.ini" \
  --server http://127.0.0.1:9 >"$work/client.log" 2>&1 &
client=$!

name() { # PEER PATH
  gdbus call --address "$address" --dest "$1" --object-path "$2" --method org.freedesktop.DBus.Properties.Get \
    org.a11y.atspi.Accessible Name 2>/dev/null | sed -nE "s/^\(<'(.*)'>,\)$/\1/p"
}
children() { # PEER PATH
  gdbus call --address "$address" --dest "$1" --object-path "$2" --method org.a11y.atspi.Accessible.GetChildren \
    2>/dev/null | grep -oE "/org/a11y/atspi/accessible/[0-9a-z]+" || true
}
# What the client's application object holds, two levels down, one "name" a line ("window/child" for a child).
tree() {
  local peer path child
  for peer in $(busctl --address="$address" list --no-legend 2>/dev/null | awk '$1 ~ /^:/ {print $1}'); do
    for path in $(children "$peer" /org/a11y/atspi/accessible/root); do
      [ "$path" = /org/a11y/atspi/accessible/root ] && continue
      echo "$(name "$peer" "$path")"
      for child in $(children "$peer" "$path"); do
        echo "$(name "$peer" "$path")/$(name "$peer" "$child")"
      done
    done
  done
}
seen=
for _ in $(seq 100); do
  seen=$(tree)
  grep -qx 'ERP/Área de trabalho' <<<"$seen" && grep -qx 'Entrar' <<<"$seen" && break
  kill -0 "$client" 2>/dev/null || break
  sleep 0.2
done
status=0
for wanted in 'ERP' 'ERP/Área de trabalho' 'Entrar'; do
  grep -qx "$wanted" <<<"$seen" || { echo "FAIL: the accessibility bus does not show \"$wanted\""; status=1; }
done
if [ "$status" -ne 0 ]; then
  echo "seen on the bus:"; echo "$seen"; echo "client:"; cat "$work/client.log"
else
  echo "accessibility at the start: ok"
fi
exit "$status"
