#!/usr/bin/env bash
# Runs the generation example of the administrator's guide (docs/admin.md) against a fresh demo server on a free loopback port and checks what
# each command answers.
#   readmegeneration.sh BIN_DIR GUIDE
set -euo pipefail
bin=${1:?bin dir}
readme=${2:?guide}
dir=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

"$bin/rnf-server" init --db "sqlite:$dir/rnf.db" --demo --demo-password 'choose-one' >/dev/null
: >"$dir/out"  # there before the server opens it: the wait below reads it at once
"$bin/rnf-server" --db "sqlite:$dir/rnf.db" --listen 127.0.0.1:0 >"$dir/out" 2>"$dir/log" &
server_pid=$!
port=
for _ in $(seq 1 150); do
  port=$(sed -n 's/^escutando em 127\.0\.0\.1:\([0-9]\+\)$/\1/p' "$dir/out" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "rnf-server did not start: $(cat "$dir/log")"; exit 1; }

# The login and the rpc function of the calls from the shell, then the example, on this server's port.
{
  sed -n '/^TOKEN=\$(curl/,/; echo; }$/p' "$readme"
  sed -n '/<!-- generation example/,/<!-- end of generation example/p' "$readme" | sed '1,2d;$d' | sed '$d'
} | sed "s/127\.0\.0\.1:8211/127.0.0.1:$port/g" >"$dir/example.sh"
bash "$dir/example.sh" >"$dir/answers"

fail() { echo "FAIL: $*"; echo "--- script"; cat "$dir/example.sh"; echo "--- answers"; cat "$dir/answers"; exit 1; }
[ "$(wc -l <"$dir/answers")" -eq 4 ] || fail "four answers expected"
answer() { sed -n "${1}p" "$dir/answers"; }
[ "$(answer 1)" = '{"jsonrpc":"2.0","id":1,"result":{"value":null,"out":["T"]}}' ] || fail "the clean day did not generate"
for branch in 0001 0002 0003 0004; do
  answer 2 | grep -q "\"$branch\"" || fail "no RNF of $branch"
done
answer 2 | grep -q '"0005"' && fail "0005 did not sell that day"
day=$(date -d '-3 days' +%d/%m/%Y)
answer 3 | grep -q "Geração recusada: a filial 0001 tem inconsistências em $day\." || fail "the refusal does not name 0001 and $day"
[ "$(answer 4)" = '{"jsonrpc":"2.0","id":1,"result":{"value":null,"out":["0001,0002,0003,0004"]}}' ] \
  || fail "the last day without 0005 did not generate"
echo "the guide's generation example: ok"
