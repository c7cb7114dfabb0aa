#!/usr/bin/env bash
# The manual pages: each renders without a warning, and names every option its program's --help lists.
#   manpages.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=${1:?bin dir}
source_dir=${2:?source dir}
status=0
check() { # PROGRAM PAGE
  local page=$source_dir/docs/man/$2 warnings option text
  text=$(sed 's/\\-/-/g' "$page")
  warnings=$(preconv "$page" | groff -man -Tutf8 -ww -z 2>&1) || true
  [ -z "$warnings" ] || { echo "FAIL: $2: $warnings"; status=1; }
  for option in $(QT_QPA_PLATFORM=offscreen "$bin/$1" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    [[ $text == *"$option"* ]] || { echo "FAIL: $2 does not name $option"; status=1; }
  done
}
check rnf-server rnf-server.8
[ -x "$bin/erp-client" ] && check erp-client erp-client.1
[ "$status" -eq 0 ] && echo "manual pages: ok"
exit "$status"
