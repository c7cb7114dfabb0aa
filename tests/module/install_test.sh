#!/bin/bash
# Installs the build into a throwaway root and runs the programs from there: the three programs, the client's
# libraries, the module's manifest and report definitions land in the folders the guides and the settings name.
#   install_test.sh BUILD          cmake --install into a prefix of its own
#   install_test.sh BUILD deb      the build's two Debian packages (cpack), unpacked with dpkg -x into a root of
#                                  its own: together they hold exactly what cmake --install puts in place
set -euo pipefail
build=$1
mode=${2:-cmake}
dir=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill $server 2>/dev/null && wait $server 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

if [ "$mode" = deb ]; then
  (cd "$dir" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$dir/packages" >"$dir/cpack.log" 2>&1) ||
    { cat "$dir/cpack.log"; fail "cpack failed"; }
  client_deb=$(ls "$dir"/packages/erp-client_*.deb)
  server_deb=$(ls "$dir"/packages/rnf-server_*.deb)
  [ "$(ls "$dir"/packages/*.deb | wc -l)" -eq 2 ] || fail "not two packages: $(ls "$dir"/packages/*.deb)"
  root=$dir/root
  dpkg -x "$client_deb" "$root"
  dpkg -x "$server_deb" "$root"
  prefix=$root/usr

  # Each installed file in exactly one package, and nothing that cmake --install does not put in place.
  files_of() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's#^\./#/#' | sort; }
  files_of "$client_deb" >"$dir/client.list"
  files_of "$server_deb" >"$dir/server.list"
  sort "$dir/client.list" "$dir/server.list" >"$dir/packaged"
  DESTDIR=$dir/installed cmake --install "$build" --prefix /usr >/dev/null
  (cd "$dir/installed" && find . -type f -o -type l) | sed 's#^\.##' | sort >"$dir/installed.list"
  diff "$dir/installed.list" "$dir/packaged" || fail "the packages differ from the install (< install, > packages)"
  [ -z "$(uniq -d "$dir/packaged")" ] || fail "in both packages: $(uniq -d "$dir/packaged")"
  grep -qx /usr/lib/erp/modules/librnf_sdx35000.so "$dir/client.list" || fail "the module is not the client's"
  grep -qx /usr/lib/systemd/system/rnf-server.service "$dir/server.list" || fail "the unit is not the server's"
  ! grep -q rnf-server "$dir/client.list" || fail "the client's package holds the server's files"
  ! grep -q erp "$dir/server.list" || fail "the server's package holds the client's files"

  # Installed from the package, the unit runs the installed server; the administrator's settings survive an
  # upgrade; installing makes the service's user.
  grep -qx 'ExecStart=/usr/bin/rnf-server $RNF_SERVER_OPTIONS' "$root/usr/lib/systemd/system/rnf-server.service" ||
    fail "the unit does not start /usr/bin/rnf-server"
  grep -qx 'EnvironmentFile=-/etc/default/rnf-server' "$root/usr/lib/systemd/system/rnf-server.service" ||
    fail "the unit does not read /etc/default/rnf-server"
  dpkg-deb -e "$server_deb" "$dir/control"
  grep -qx '/etc/default/rnf-server' "$dir/control/conffiles" || fail "/etc/default/rnf-server is no conffile"
  for package in "$client_deb" "$server_deb"; do
    depends=$(dpkg-deb -f "$package" Depends)
    [[ $depends == *libqt6sql6-psql* ]] || fail "$package: no Qt PostgreSQL driver in Depends: $depends"
    [[ $depends == *libqt6core6* ]] || fail "$package: its libraries' packages are not in Depends: $depends"
  done
  mkdir "$dir/shims"
  printf '#!/bin/sh\necho "$*" >>"%s/sysusers"\n' "$dir" >"$dir/shims/systemd-sysusers"
  chmod +x "$dir/shims/systemd-sysusers"
  PATH=$dir/shims:$PATH sh "$dir/control/postinst" configure
  [ "$(cat "$dir/sysusers")" = /usr/lib/sysusers.d/rnf-server.conf ] || fail "postinst did not make the user rnf"
else
  prefix=$dir/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi

for file in bin/erp-client bin/rnf-server lib/erp/liberp_framework.so lib/erp/modules/librnf_sdx35000.so \
            lib/erp/modules/sdx35000.module.json share/erp/reports/SDX35000.json share/erp/reports/SDX35004.json; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
# Nothing of the build tree is needed any more: every library resolves inside the prefix.
for binary in bin/erp-client lib/erp/modules/librnf_sdx35000.so; do
  if env -u LD_LIBRARY_PATH ldd "$prefix/$binary" | grep -E "not found|$build"; then
    fail "$binary needs what is not installed"
  fi
done
help=$("$prefix/bin/erp-client" --help) && [[ $help == *--report* ]] || fail "erp-client --help: $help"
help=$("$prefix/bin/rnf-server" --help) && [[ $help == *--listen* ]] || fail "rnf-server --help: $help"

# Installed, both programs find their module and report definitions in the prefix with no settings at all: the
# server serves the installed definitions' queries, the client loads the module and prints through the server.
work="$dir/run"
mkdir "$work"
"$prefix/bin/rnf-server" init --db "sqlite:$work/rnf.db" --demo --demo-password instalado >/dev/null
"$prefix/bin/rnf-server" --db "sqlite:$work/rnf.db" --listen 127.0.0.1:0 >"$work/out" 2>"$work/err" &
server=$!
for _ in $(seq 100); do grep -q 'escutando em' "$work/out" && break; sleep 0.1; done
port=$(sed -n 's/^escutando em 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/out")
[ -n "$port" ] || { cat "$work/err"; fail "the installed server did not start"; }
grep -q "relatórios servidos: 3 de $prefix/share/erp/reports" "$work/err" || { cat "$work/err"; fail "reports"; }
: >"$work/erp-client.ini"
echo instalado | ERP_CLIENT_SYSTEM_SETTINGS="$work/nenhum.ini" QT_QPA_PLATFORM=offscreen \
  "$prefix/bin/erp-client" --settings "$work/erp-client.ini" --server "http://127.0.0.1:$port" --operator DEMO \
  --password-stdin --report SDX35001 --output "$work/rnf.txt" --from "$(date -d '-20 days' +%F)" \
  --to "$(date -d '-6 days' +%F)"
grep -q "RNF por status" "$work/rnf.txt" || fail "the report was not written"
grep -q "call=getDadosRelatorio rows=[1-9]" "$work/err" || fail "the report's rows did not come from the server"
