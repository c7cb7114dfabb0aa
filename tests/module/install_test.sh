#!/bin/bash
# Installs the build into a throwaway prefix: the three programs, the client's libraries, the module's manifest
# and report definitions land in the folders the README and the settings name, and run from there.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/erp-client bin/rnf-server lib/erp/liberp_framework.so lib/erp/modules/librnf_sdx35000.so \
            lib/erp/modules/sdx35000.module.json share/erp/reports/SDX35000.json share/erp/reports/SDX35004.json; do
  [ -f "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
# Nothing of the build tree is needed any more: every library resolves inside the prefix.
for binary in bin/erp-client lib/erp/modules/librnf_sdx35000.so; do
  if env -u LD_LIBRARY_PATH ldd "$prefix/$binary" | grep -E "not found|$build"; then
    echo "$binary needs what is not installed"
    exit 1
  fi
done
"$prefix/bin/erp-client" --help >/dev/null
"$prefix/bin/rnf-server" --help >/dev/null

# Installed, both programs find their module and report definitions in the prefix with no settings at all: the
# server serves the installed definitions' queries, the client loads the module and prints through the server.
work="$prefix/run"
mkdir "$work"
"$prefix/bin/rnf-server" init --db "sqlite:$work/rnf.db" --demo --demo-password instalado >/dev/null
"$prefix/bin/rnf-server" --db "sqlite:$work/rnf.db" --listen 127.0.0.1:0 >"$work/out" 2>"$work/err" &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null; rm -rf "$prefix"' EXIT
for _ in $(seq 100); do grep -q 'escutando em' "$work/out" && break; sleep 0.1; done
port=$(sed -n 's/^escutando em 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")
[ -n "$port" ] || { echo "the installed server did not start"; cat "$work/err"; exit 1; }
grep -q "relatórios servidos: 3 de $prefix/share/erp/reports" "$work/err" || { cat "$work/err"; exit 1; }
: >"$work/erp-client.ini"
echo instalado | ERP_CLIENT_SYSTEM_SETTINGS="$work/nenhum.ini" QT_QPA_PLATFORM=offscreen \
  "$prefix/bin/erp-client" --settings "$work/erp-client.ini" --server "http://127.0.0.1:$port" --operator DEMO \
  --password-stdin --report SDX35001 --output "$work/rnf.txt" --from "$(date -d '-20 days' +%F)" \
  --to "$(date -d '-6 days' +%F)"
grep -q "RNF por status" "$work/rnf.txt"
grep -q "call=getDadosRelatorio rows=[1-9]" "$work/err" || { echo "the report's rows did not come from the server"; exit 1; }
