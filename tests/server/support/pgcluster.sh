#!/usr/bin/env bash
# Starts or stops the throwaway PostgreSQL 15 cluster that the server tests share.
#   pgcluster.sh start DIR   writes DIR/url (a postgresql:// URL) or, when the cluster cannot start, DIR/skip (why)
#   pgcluster.sh stop DIR    stops the cluster and removes DIR
#   pgcluster.sh halt DIR    stops the server only, as an outage would (resume DIR starts it again)
set -uo pipefail
action=${1:?start or stop}
dir=${2:?directory}
bin=/usr/lib/postgresql/15/bin

as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

skip() {
  echo "$*" > "$dir/skip"
  echo "pgcluster: PostgreSQL tests will be skipped: $*"
  exit 0
}

case "$action" in
  start)
    rm -rf "$dir" && mkdir -p "$dir"
    rm -f "$dir/url" "$dir/skip"
    [ -x "$bin/initdb" ] || skip "PostgreSQL 15 não está instalado ($bin)"
    if [ "$(id -u)" -eq 0 ]; then
      id postgres >/dev/null 2>&1 || skip "usuário postgres não existe"
      chown postgres "$dir"
    fi
    as_owner "$bin/initdb" -D "$dir/data" -A trust -U rnf -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 \
      || skip "initdb falhou: $(tail -n 3 "$dir/initdb.log" | tr '\n' ' ')"
    # A free port: try a few at random; pg_ctl fails at once when the port is taken.
    for attempt in 1 2 3 4 5 6 7 8; do
      port=$(( 20000 + (RANDOM * 7 + $$ + attempt * 131) % 30000 ))
      options="-k $dir -p $port -h 127.0.0.1 -c fsync=off -c full_page_writes=off -c max_connections=200"
      if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 30 -o "$options" start \
           >"$dir/pg_ctl.log" 2>&1; then
        echo "$options" > "$dir/options"
        echo "postgresql://rnf@127.0.0.1:$port/postgres" > "$dir/url"
        echo "pgcluster: started on 127.0.0.1:$port"
        exit 0
      fi
    done
    skip "o servidor não iniciou: $(tail -n 3 "$dir/log" 2>/dev/null | tr '\n' ' ')"
    ;;
  halt)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >>"$dir/pg_ctl.log" 2>&1
    ;;
  resume)
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w -t 30 -o "$(cat "$dir/options")" start >>"$dir/pg_ctl.log" 2>&1
    ;;
  stop)
    if [ -d "$dir/data" ]; then
      as_owner "$bin/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1
    fi
    rm -rf "$dir"
    ;;
  *)
    echo "usage: pgcluster.sh start|stop|halt|resume DIR" >&2
    exit 2
    ;;
esac
