#!/usr/bin/env bash
# A PostgreSQL server for the tests, from Debian's postgresql package:
# initdb into a fresh temporary directory, the server listening only on a
# Unix socket in that directory (listen_addresses='', no TCP at all).
#
#   pg_server.sh start STATE   starts it; STATE (a file) then holds the directory
#   pg_server.sh stop STATE    stops it and removes the directory
#
# CTest runs start and stop as the fixture around the server tests, stop
# also when tests fail. initdb and the server refuse to run as root: as
# root, they run as the package's unprivileged user postgres, which owns
# the directory. A watchdog stops a server that nobody stopped after
# fifteen minutes (a test run killed half-way); it ends by itself within a
# second once the directory is gone.
set -euo pipefail

command=${1:?usage: pg_server.sh start|stop STATE}
state=${2:?usage: pg_server.sh start|stop STATE}

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
if [ -z "$bindir" ] || [ ! -x "$bindir/pg_ctl" ]; then
  echo "pg_server.sh: no PostgreSQL server (Debian's postgresql package)" >&2
  exit 1
fi

as_server=()
if [ "$(id -u)" -eq 0 ]; then
  as_server=(runuser -u postgres --)
fi

stop() {
  local dir=$1
  if [ -f "$dir/data/postmaster.pid" ]; then
    "${as_server[@]}" "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null 2>&1 ||
      "${as_server[@]}" "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

case $command in
  start)
    if [ -f "$state" ]; then
      stop "$(cat "$state")"
      rm -f "$state"
    fi
    dir=$(mktemp -d /tmp/de4-pg.XXXXXX)
    [ ${#as_server[@]} -eq 0 ] || chown postgres: "$dir"
    if ! "${as_server[@]}" "$bindir/initdb" -D "$dir/data" -U postgres --auth=trust \
        -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1; then
      cat "$dir/initdb.log" >&2
      rm -rf "$dir"
      exit 1
    fi
    # Only the socket in the directory; durability is of no use here.
    if ! "${as_server[@]}" "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-c listen_addresses='' -c unix_socket_directories='$dir' -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
        start >/dev/null; then
      cat "$dir/server.log" >&2 || true
      stop "$dir"
      exit 1
    fi
    echo "$dir" >"$state"
    (
      for _ in $(seq 900); do
        [ -d "$dir" ] || exit 0
        sleep 1
      done
      rm -f "$state"
      stop "$dir"
    ) </dev/null >/dev/null 2>&1 &
    echo "PostgreSQL at $dir (socket only)"
    ;;
  stop)
    if [ -f "$state" ]; then
      stop "$(cat "$state")"
      rm -f "$state"
    fi
    ;;
  *)
    echo "usage: pg_server.sh start|stop STATE" >&2
    exit 2
    ;;
esac
