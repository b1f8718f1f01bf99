#!/bin/sh
# A throw-away PostgreSQL server for the tests, from Debian's packages.
#
#   pgserver.sh start DIR [peer]
#                           initdb into DIR/data and start the server, listening only on the
#                           Unix socket in DIR (no TCP), for the user leafpress, whose
#                           password is in the password file DIR/pgpass; returns once it
#                           accepts connections and prints the libpq connection string.
#                           With peer, the user running this script may also connect over
#                           the socket as the role of its own name, without a password
#                           (peer authentication), and read every table; the printed
#                           string is then that role's
#   pgserver.sh stop DIR    stops the server by the pid in DIR/data/postmaster.pid
#   pgserver.sh restart DIR starts the stopped server of DIR again
#
# PostgreSQL refuses to run as root: as root the server runs as Debian's postgres user,
# which then owns DIR.
set -eu
action=${1:?start or stop}
dir=${2:?directory}
bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/initdb" ] || { echo "pgserver.sh: no PostgreSQL server (apt-get install postgresql)" >&2; exit 1; }

as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

case "$action" in
start)
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  if [ "$(id -u)" -eq 0 ]; then
    chown postgres "$dir"
    runuser -u postgres -- test -w "$dir" || { echo "pgserver.sh: the postgres user cannot reach $dir" >&2; exit 1; }
  fi
  umask 077
  printf 'pw-%s-%s\n' "$$" "$(date +%s%N)" >"$dir/password"
  [ "$(id -u)" -eq 0 ] && chown postgres "$dir/password"
  as_server "$bindir/initdb" -D "$dir/data" -U leafpress --pwfile="$dir/password" -A scram-sha-256 \
    -E UTF8 --locale=C >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
  printf '%s:5432:*:leafpress:%s\n' "$dir" "$(cat "$dir/password")" >"$dir/pgpass"
  chmod 600 "$dir/pgpass"
  cat >>"$dir/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$dir'
port = 5432
fsync = off
max_connections = 100
CONF
  as_server "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null ||
    { cat "$dir/server.log" >&2; exit 1; }
  conninfo="host=$dir port=5432 dbname=postgres user=leafpress passfile=$dir/pgpass"
  if [ "${3:-}" = peer ]; then
    me=$(id -un)
    psql -q "$conninfo" -c "CREATE ROLE \"$me\" LOGIN" -c "GRANT pg_read_all_data TO \"$me\"" >/dev/null
    { printf 'local all %s peer\n' "$me"; cat "$dir/data/pg_hba.conf"; } >"$dir/pg_hba.new"
    as_server sh -c "cat >'$dir/data/pg_hba.conf'" <"$dir/pg_hba.new"
    as_server "$bindir/pg_ctl" -D "$dir/data" reload >/dev/null
    conninfo="host=$dir port=5432 dbname=postgres user=$me"
  fi
  echo "$conninfo"
  ;;
restart)
  as_server "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 start >/dev/null ||
    { cat "$dir/server.log" >&2; exit 1; }
  ;;
stop)
  pidfile="$dir/data/postmaster.pid"
  [ -s "$pidfile" ] || exit 0
  pid=$(head -n 1 "$pidfile")
  # SIGINT: the fast shutdown, which does not wait for clients to leave.
  kill -INT "$pid" 2>/dev/null || exit 0
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    [ $i -le 300 ] || { kill -KILL "$pid" 2>/dev/null || true; break; }
    sleep 0.1
  done
  ;;
*) echo "usage: pgserver.sh start|stop|restart DIR" >&2; exit 2 ;;
esac
