#!/usr/bin/env bash
# Runs every command of the administrator's guides (docs/admin.md, docs/postgresql.md: the ```sh blocks) in their
# order, as root would on a fresh machine, and checks what they left:
#   adminguide.sh SOURCE_DIR BUILD_DIR
# What a test cannot do on this machine is played so that the guide's own files are what gets used:
#   - the paths the guide names (/etc, /var/lib, /var/backups, /usr/bin, /usr/lib, /usr/share, /root) lie under a
#     scratch root, where `cmake --install` puts the build (DESTDIR) and systemd-sysusers makes the user rnf;
#   - systemctl starts and stops rnf-server from the installed unit (its Environment=, EnvironmentFile= and
#     ExecStart=, in its state directory), on a free loopback port instead of 8211;
#   - db.empresa.lan:5432 is a PostgreSQL cluster of the test's own on loopback, with TLS (its certificate from a
#     CA of the test's, given to the guide as the company's /etc/rnf-server/db-ca.pem) and passwords for TCP;
#     `sudo -u postgres` reaches it as its superuser over its socket;
#   - sudo -u rnf and chown run as root (the user rnf lives in the scratch root's /etc/passwd only); the service's
#     ~/.pgpass is its PGPASSFILE;
#   - the company's CA and the server certificate of /etc/rnf-server come from the test.
set -euo pipefail
source_dir=${1:?source dir}
build=${2:?build dir}
pgbin=/usr/lib/postgresql/15/bin
[ -x "$pgbin/initdb" ] || { echo "SKIP: PostgreSQL 15 is not installed"; exit 0; }
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the guide's commands run as root"; exit 0; }

dir=$(mktemp -d)
chmod 0755 "$dir"  # the cluster runs as postgres
root=$dir/root
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -d "$dir/pg/data" ] && runuser -u postgres -- "$pgbin/pg_ctl" -D "$dir/pg/data" -m fast -w stop >/dev/null 2>&1
  [ -n "${RNF_KEEP:-}" ] && echo "kept $dir" || rm -rf "$dir"
}
trap cleanup EXIT
# A port nothing listens on (nothing answers a connection to it).
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 30000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
port=$(free_port)
pgport=$(free_port)

# The company's CA and what it signed: the database's certificate and the servers'.
mkdir -p "$dir/ca" "$root/etc/rnf-server"
(
  cd "$dir/ca"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=empresa-ca -keyout ca.key -out ca.pem 2>/dev/null
  for name in db server; do
    openssl req -new -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout $name.key -out $name.csr 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1\n' > ext
    openssl x509 -req -in $name.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile ext -out $name.pem 2>/dev/null
  done
)
cp "$dir/ca/ca.pem" "$root/etc/rnf-server/db-ca.pem"
cp "$dir/ca/ca.pem" "$root/etc/rnf-server/ca.pem"
cp "$dir/ca/server.pem" "$dir/ca/server.key" "$root/etc/rnf-server/"

# db.empresa.lan: TLS and scram-sha-256 over TCP, trust on the socket (the superuser postgres).
mkdir -p "$dir/pg" && chown postgres "$dir/pg" && cp "$dir/ca/db.pem" "$dir/ca/db.key" "$dir/pg/"
chown postgres "$dir/pg/db.pem" "$dir/pg/db.key" && chmod 0600 "$dir/pg/db.key"
runuser -u postgres -- "$pgbin/initdb" -D "$dir/pg/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
  -E UTF8 --no-sync >"$dir/pg/initdb.log" 2>&1
runuser -u postgres -- "$pgbin/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/log" -w -t 30 \
  -o "-k $dir/pg -p $pgport -h 127.0.0.1 -c fsync=off -c log_connections=on -c ssl=on -c ssl_cert_file=$dir/pg/db.pem -c ssl_key_file=$dir/pg/db.key" \
  start >/dev/null

# The guide as a script: admin.md up to its part on several servers, postgresql.md, then the rest of admin.md.
blocks() { awk '/^```sh$/ {on=1; next} /^```$/ {on=0} on' "$1"; }
guide=$source_dir/docs/admin.md
split="## Several servers behind HAProxy"
{
  blocks <(sed -n "1,/^$split/p" "$guide")
  blocks "$source_dir/docs/postgresql.md"
  blocks <(sed -n "/^$split/,\$p" "$guide")
} >"$dir/guide.txt"
rewrite() {
  sed -E -e "s#db\.empresa\.lan:5432#127.0.0.1:$pgport#g" -e "s#(127\.0\.0\.1|0\.0\.0\.0):8211#127.0.0.1:$port#g" \
    -e "s#(^|[^A-Za-z0-9_.-])(/etc/|/var/lib/|/var/backups|/usr/bin/|/usr/lib/|/usr/share/|/root/)#\1$root\2#g"
}
rewrite <"$dir/guide.txt" >"$dir/guide.sh"

cat >"$dir/shims.sh" <<EOF
root=$root; build=$build; dir=$dir; port=$port; pgport=$pgport; pgdir=$dir/pg
EOF
cat >>"$dir/shims.sh" <<'EOF'
export HOME=$root/root PGPASSFILE=$root/root/.pgpass PATH=$root/usr/bin:$PATH
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
cmake() {
  [ "$1" = --install ] || { command cmake "$@"; return; }
  shift 2
  DESTDIR=$root command cmake --install "$build" "$@" >/dev/null
}
systemd-sysusers() { command systemd-sysusers --root="$root" "$@"; }
systemd-analyze() { local verb=$1; shift; MANPATH=$root/usr/share/man command systemd-analyze "$verb" --root="$root" "$@"; }
chown() { :; }
sudo() {
  local user=root
  while [ $# -gt 0 ]; do
    case $1 in -E) shift ;; -u) user=$2; shift 2 ;; *) break ;; esac
  done
  case $user in
    postgres) (cd /tmp && runuser -u postgres -- env PGHOST="$pgdir" PGPORT="$pgport" "$@") ;;
    rnf) PGPASSFILE=$root/var/lib/rnf-server/.pgpass "$@" ;;
    *) "$@" ;;
  esac
}
haproxy() {
  local args=() n=0
  while [ $# -gt 0 ]; do
    if [ "$1" = -f ]; then
      n=$((n + 1)); sed "s#/etc/haproxy/#$root/etc/haproxy/#g" "$2" >"$dir/haproxy-$n.cfg"; args+=(-f "$dir/haproxy-$n.cfg"); shift 2
    else
      args+=("$1"); shift
    fi
  done
  command haproxy "${args[@]}"
}
# rnf-server as systemd starts it from the installed unit.
systemctl() {
  local unit=$root/usr/lib/systemd/system/rnf-server.service
  case $1 in
    daemon-reload) ;;
    stop)
      [ -n "${server_pid:-}" ] && kill -TERM "$server_pid" && wait "$server_pid" || true
      server_pid= ;;
    enable|start)
      local line file exec program options vars=()
      while IFS= read -r line; do
        case $line in Environment=*) vars+=("$(printf '%s' "${line#Environment=}" | rewrite_path)") ;; esac
      done <"$unit"
      file=$root$(sed -n 's/^EnvironmentFile=-\?//p' "$unit")
      if [ -f "$file" ]; then
        while IFS= read -r line; do
          case $line in ''|'#'*) ;; *) vars+=("$(printf '%s' "$line" | rewrite_path)") ;; esac
        done <"$file"
      fi
      exec=$(sed -n 's/^ExecStart=//p' "$unit")
      program=${exec%% *}
      [ -x "$root$program" ] || { echo "ExecStart names $program, which the install did not put there"; return 1; }
      [ "${exec#* }" = '$RNF_SERVER_OPTIONS' ] || { echo "unexpected ExecStart: $exec"; return 1; }
      options=$(env -i "${vars[@]}" sh -c 'printf %s "$RNF_SERVER_OPTIONS"')
      : >"$dir/server.out"
      # shellcheck disable=SC2086
      (cd "$root/var/lib/rnf-server" && exec env -i PATH=/usr/bin:/bin ASAN_OPTIONS="$ASAN_OPTIONS" \
         PGPASSFILE="$root/var/lib/rnf-server/.pgpass" "${vars[@]}" "$root$program" $options \
         >>"$dir/server.out" 2>>"$dir/server.log") &
      server_pid=$!
      for _ in $(seq 1 150); do
        if grep -q '^escutando em' "$dir/server.out"; then
          ps -eo args >"$dir/ps.$server_pid"
          return 0
        fi
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
      done
      echo "rnf-server did not start: $(tail -n 3 "$dir/server.log")"; return 1 ;;
    *) echo "systemctl $*: not played by the test"; return 1 ;;
  esac
}
EOF
# The same moves for what the unit and its settings file name.
printf 'rewrite_path() { sed -E -e "s#db\\.empresa\\.lan:5432#127.0.0.1:%s#g" -e "s#(127\\.0\\.0\\.1|0\\.0\\.0\\.0):8211#127.0.0.1:%s#g" -e "s#(^|[^A-Za-z0-9_.-])(/etc/|/var/lib/)#\\\\1%s\\\\2#g"; }\n' \
  "$pgport" "$port" "$root" >>"$dir/shims.sh"
mkdir -p "$root/etc/haproxy" "$root/etc/default" "$root/etc/cron.d" "$root/root"
cp -r /etc/haproxy/. "$root/etc/haproxy/"

fail() { echo "FAIL: $*"; echo "--- script"; cat "$dir/guide.sh"; echo "--- output"; cat "$dir/output"; echo "--- server log"; tail -n 20 "$dir/server.log" 2>/dev/null; exit 1; }
# systemd-analyze verify needs the targets the unit's default dependencies name.
mkdir -p "$root/usr/lib/systemd/system" && cp /usr/lib/systemd/system/*.target "$root/usr/lib/systemd/system/"
bash -c "set -euo pipefail${RNF_TRACE:+ -x}; source '$dir/shims.sh'; source '$dir/guide.sh'; systemctl stop rnf-server" >"$dir/output" 2>&1 \
  || fail "the guide's commands stopped"

# What the commands left.
grep -q '^rnf:x:[0-9]*:[0-9]*:rnf-server:/var/lib/rnf-server:/usr/sbin/nologin$' "$root/etc/passwd" || fail "no user rnf"
grep -q '{"status":"ok"}' "$dir/output" || fail "no health answer"
grep -q 'filial desconhecida: 0099' "$dir/output" || fail "the unknown branch was not refused"
grep -q 'operator disable   DEMO2' "$dir/output" || fail "the audit trail lacks the disable"
grep -Eq 'MARIA +Maria Souza +ativo +sim +0001,0007' "$dir/output" || fail "MARIA is not listed"
[ "$(grep -c '{"status":"ok"}' "$dir/output")" -eq 2 ] || fail "the upgraded server did not answer"
[ "$(stat -c %a "$root/var/lib/rnf-server/.pgpass")" = 600 ] || fail "the service's password file is readable by others"
grep -q 'esquema de postgresql://rnf_owner@127.0.0.1' "$dir/output" || fail "init did not run as the owner"
# The servers ran as rnf_app, over TLS; the passwords never showed on a command line or in a log.
app_pw=$(sed -n 's/.*:rnf_app:\(.*\)$/\1/p' "$root/var/lib/rnf-server/.pgpass")
owner_pw=$(sed -n 's/.*:rnf_owner:\(.*\)$/\1/p' "$root/root/.pgpass")
[ -n "$app_pw" ] && [ -n "$owner_pw" ] || fail "no passwords in the password files"
! grep -qF -e "$app_pw" -e "$owner_pw" "$dir/output" "$dir/server.log" "$dir/guide.sh" || fail "a password was shown"
grep -q 'connection authorized: user=rnf_app database=rnf.*SSL enabled' "$dir/pg/log" || fail "no server connected as rnf_app over TLS"
! grep -qF -e "$app_pw" -e "$owner_pw" "$dir"/ps.* || fail "a password was on a command line"

# The nightly report, as cron runs its line: the fields after the time and the user, every \% a %.
line=$(grep -v '^#' "$root/etc/cron.d/rnf-relatorio" | head -n 1)
# cron ends the command at the first % that is not written \% (what follows goes to its stdin).
command=$(printf '%s\n' "$line" | cut -d' ' -f7- | sed 's/\\%/\x01/g' | cut -d% -f1 | sed 's/\x01/%/g')
case $command in *'+%F'*) ;; *) fail "the cron line's date formats did not reach the command: $command" ;; esac
bash -c "source '$dir/shims.sh'; systemctl start rnf-server; sh -c '$command'; status=\$?; systemctl stop rnf-server; exit \$status" \
  >"$dir/nightly" 2>&1 || { cat "$dir/nightly"; fail "the nightly report failed"; }
pdf=$root/var/lib/rnf-relatorio/inconsistencias-$(date -d yesterday +%F).pdf
[ -s "$pdf" ] || { cat "$dir/nightly"; fail "no report at $pdf"; }
grep -q 'POST /auth/login operator=MARIA .*status=200' "$dir/server.log" || fail "MARIA's login is not in the log"
echo "administrator's guides: ok"
