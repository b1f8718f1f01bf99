#!/bin/bash
# On-demand product pages through lighttpd and nginx, 16 connections at a time, as CGI and from
# FastCGI workers, alternated in the same rounds with the same page as a static file (what the
# web server and the load client manage with no program at all), for the demo store and the
# benchmark store, each through the text database, SQLite and PostgreSQL (a server of its own,
# Unix socket):
#   - requests per second and the 99th percentile latency of each
#   - one worker's memory over 100,000 requests (VmRSS, and its file-backed part)
# CGI through nginx goes through fcgiwrap, nginx's usual way to run CGI programs.
# The load client is wrk (several threads, keep-alive connections, percentiles to the
# microsecond), each series LOAD_SECONDS long (default 3) on WRK_THREADS threads (4). Without
# wrk, or with LOAD=ab, it is ab: one thread, a connection per request, whole milliseconds, and
# on a fast page its own ceiling.
# Usage: bench/fastcgi.sh [BUILD_DIR] [N] [ROUNDS] [WORKERS]
#   N products in the benchmark store (default 1,000,000), ROUNDS rounds (3), WORKERS FastCGI
#   workers (8), or several counts ("8 15"), each a pool of its own measured in the same rounds.
#   Needs ../shared/bench/make_store.py beside the project. Prints one table; the figures of each
#   cell are the medians of the rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
n=${2:-1000000}
rounds=${3:-3}
workers=${4:-8}
gen="$root/../shared/bench"
[ -f "$gen/make_store.py" ] || gen=/work/shared/bench
"$root/scripts/install-deps.sh" lighttpd nginx-light apache2-utils fcgiwrap libfcgi-bin postgresql python3
load=${LOAD:-wrk}
if [ "$load" = wrk ] && ! command -v wrk >/dev/null; then
  "$root/scripts/install-deps.sh" wrk || true
  command -v wrk >/dev/null || {
    echo "wrk (Debian package wrk) is missing: measuring with ab, whose one thread can be the ceiling" >&2
    load=ab
  }
fi
threads=${WRK_THREADS:-4}
seconds=${LOAD_SECONDS:-3}
work=$(mktemp -d /dev/shm/leafpress-fcgi-bench.XXXXXX)
chmod 755 "$work"  # the PostgreSQL server runs as its own user
pids=()
cleanup() {
  # fcgiwrap's own children do not end with it.
  for p in "${pids[@]}"; do pkill -P "$p" 2>/dev/null || true; kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  sh "$root/plugins/tests/pgserver.sh" stop "$work/pg" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
import="$build/plugins/leafpress-import"
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
conninfo=$(sh "$root/plugins/tests/pgserver.sh" start "$work/pg")
# The pages name the web server's port; the configurations get it once it is known.
lport=$(free_port)
nport=$(free_port)

# config BIN NAME DB: BIN/NAME.cfg, a copy of BIN/tvstore.cfg reading through the plug-in DB at TARGET.
config() {
  cp "$1/tvstore.cfg" "$1/$2.cfg"
  printf 'ProductAPILibrary\t%s\nProductAPILibConfig\t%s\n' "$build/plugins/libleafpress-$2.so" "$3" >>"$1/$2.cfg"
}
# databases NAME DIR PRODUCTS: the SQLite and PostgreSQL copies of a store's products.
databases() {
  "$import" -q import "sqlite:$2/products.sqlite" "$3"
  psql -q "$conninfo" -c "CREATE DATABASE $1" >/dev/null
  local target="${conninfo/dbname=postgres/dbname=$1}"
  "$import" -q import "pgsql:$target" "$3"
  config "$2/bin" sqlite "$2/products.sqlite"
  config "$2/bin" pgsql "$target"
}

# The demo store, as in examples/.
demo="$work/demo"
cp -R "$root/examples/demo-store" "$demo"
mkdir -p "$demo/htdocs/store"
ln -s "$build/leafpress" "$demo/bin/leafpress"
databases demo "$demo" "$demo/data/products.txt"
demo_sku=$(awk -F'\t' 'NR > 1 && $1 != "" { s[++n] = $1 } END { print s[int((n + 1) / 2)] }' "$demo/data/products.txt")

# The benchmark store.
bench="$work/bench"
t0=$(date +%s)
python3 - "$gen" "$bench" "$n" <<'PY'
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import make_store
make_store.write_leafpress(Path(sys.argv[2]), make_store.make_products(int(sys.argv[3])))
PY
mv "$bench/leafpress/"* "$bench/" && rmdir "$bench/leafpress"
sed -i "s|$bench/leafpress|$bench|g" "$bench/tvstore.cfg"
mv "$bench/tvstore.cfg" "$bench/bin/tvstore.cfg"
mkdir -p "$bench/htdocs/store"
ln -s "$build/leafpress" "$bench/bin/leafpress"
databases bench "$bench" "$bench/products.txt"
# The SKU index beside the text database, which any writing run of the store makes.
(cd "$bench/bin" && ./leafpress -c tvstore.cfg -o ../htdocs -s 1 >/dev/null 2>&1) || true
[ -f "$bench/products.txt.lpidx" ] || echo "the benchmark store has no SKU index" >&2
bench_sku=$(awk -F'\t' -v n="$n" 'NR == int(n / 2) + 2 { print $1 }' "$bench/products.txt")
echo "benchmark store: $n products, made and imported in $(($(date +%s) - t0)) s" >&2
for s in "$demo" "$bench"; do
  for c in "$s"/bin/*.cfg; do
    printf 'NonSecureDomain\thttp://127.0.0.1\nSecureDomain\thttp://127.0.0.1\n' >>"$c"
  done
  ln -s ../bin "$s/htdocs/cgi-bin"
done

# The FastCGI workers of each store, a pool for each worker count, both web servers reaching the
# one STORE.sock names (a symbolic link; they connect anew for each request).
# use_pool STORE COUNT: the pool that STORE.sock names from now on.
use_pool() {
  ln -sfn "$work/$1-$2.sock" "$work/$1.sock.new"
  mv -T "$work/$1.sock.new" "$work/$1.sock"
}
for s in demo bench; do
  for w in $workers; do
    "$work/$s/bin/leafpress" --fastcgi "$work/$s-$w.sock" --workers "$w" 2>>"$work/fcgi.log" &
    pids+=($!)
  done
  for w in $workers; do
    for _ in $(seq 50); do [ -S "$work/$s-$w.sock" ] && break; sleep 0.1; done
  done
  use_pool "$s" "${workers%% *}"
done
fcgiwrap -s "unix:$work/fcgiwrap.sock" -c 16 2>>"$work/fcgiwrap.log" &
pids+=($!)

# One lighttpd and one nginx per store; /cgi-bin/leafpress runs the program as CGI, /fcgi/leafpress
# reaches the workers.
declare -A lports nports
for s in demo bench; do
  lp=$(free_port)
  np=$(free_port)
  lports[$s]=$lp
  nports[$s]=$np
  cat >"$work/$s-lighttpd.conf" <<CONF
server.modules = ("mod_access", "mod_cgi", "mod_fastcgi")
server.document-root = "$work/$s/htdocs"
server.bind = "127.0.0.1"
server.port = $lp
server.follow-symlink = "enable"
server.errorlog = "$work/$s-lighttpd-error.log"
server.max-connections = 1024
\$HTTP["url"] =~ "^/cgi-bin/" { cgi.assign = ("/leafpress" => "") }
fastcgi.server = ("/fcgi/leafpress" => (("socket" => "$work/$s.sock", "check-local" => "disable")))
CONF
  lighttpd -D -f "$work/$s-lighttpd.conf" 2>>"$work/lighttpd.log" &
  pids+=($!)
  mkdir -p "$work/$s-nginx/logs" "$work/$s-nginx/tmp"
  cat >"$work/$s-nginx.conf" <<CONF
daemon off;
user root;
worker_processes 4;
pid $work/$s-nginx/nginx.pid;
error_log $work/$s-nginx/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/$s-nginx/tmp/body; fastcgi_temp_path $work/$s-nginx/tmp/fastcgi;
  proxy_temp_path $work/$s-nginx/tmp/proxy; uwsgi_temp_path $work/$s-nginx/tmp/uwsgi;
  scgi_temp_path $work/$s-nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$np;
    root $work/$s/htdocs;
    location /cgi-bin/leafpress {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root/cgi-bin/leafpress;
      fastcgi_pass unix:$work/fcgiwrap.sock;
    }
    location /fcgi/leafpress {
      include /etc/nginx/fastcgi_params;
      fastcgi_pass unix:$work/$s.sock;
    }
  }
}
CONF
  nginx -p "$work/$s-nginx" -c "$work/$s-nginx.conf" 2>>"$work/nginx.log" &
  pids+=($!)
done
sleep 1

# ab_once PORT PATH COUNT: "requests/s p99-ms" of COUNT requests 16 at a time, or "!" and what
# failed when a request failed or an answer was not 2xx.
ab_once() {
  local out failed non2xx
  out=$(ab -q -c 16 -n "$3" "http://127.0.0.1:$1$2" 2>&1) || { echo "ab failed: $out" >&2; exit 1; }
  failed=$(awk '/^Failed requests:/ { print $3 }' <<<"$out")
  non2xx=$(awk '/^Non-2xx responses:/ { print $3 }' <<<"$out")
  if [ "${failed:-0}" = 0 ] && [ -z "$non2xx" ]; then
    echo "$(awk '/^Requests per second:/ { print $4 }' <<<"$out") $(awk '$1 == "99%" { print $2 }' <<<"$out")"
  else
    echo "!$failed failed, ${non2xx:-0} not 2xx"
  fi
}
# wrk_once PORT PATH: the same of LOAD_SECONDS of requests on 16 connections, "!" and what failed
# when an answer was not 2xx or a connection had an error or a time-out.
wrk_once() {
  local out errors
  out=$(wrk -t "$threads" -c 16 -d "${seconds}s" --latency "http://127.0.0.1:$1$2" 2>&1) || {
    echo "wrk failed: $out" >&2
    exit 1
  }
  errors=$(awk '/Non-2xx or 3xx responses:/ { print "not 2xx " $NF }
    /Socket errors:/ { gsub(",", ""); if ($4 + $6 + $8 + $10) print $0 }' <<<"$out")
  if [ -n "$errors" ] || ! grep -q '^Requests/sec:' <<<"$out"; then
    echo "!${errors:-no figures}"
    return
  fi
  awk '/^Requests\/sec:/ { r = $2 }
    $1 == "99%" { v = $2; u = v; sub(/^[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
      p = u == "us" ? v / 1000 : u == "s" ? v * 1000 : u == "m" ? v * 60000 : v }
    END { printf "%s %.2f\n", r, p }' <<<"$out"
}
# series CLIENT PORT PATH COUNT: "requests/s p99-ms" from the load client CLIENT (ab or wrk; ab
# makes COUNT requests), every answer a page. A series with failures is named on standard error
# with the status of a failed request and made once more; a second one with failures ends the
# benchmark.
series() {
  local client=$1 out
  shift
  for try in 1 2; do
    out=$("${client}_once" "$@")
    if [ "${out#!}" = "$out" ]; then
      echo "$out"
      return
    fi
    echo "$2 on port $1 (try $try): ${out#!}; one more:" \
      "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$1$2")" >&2
    tail -n 3 "$work"/*lighttpd-error.log "$work"/*-nginx/logs/error.log 2>/dev/null | tail -n 8 >&2 || true
  done
  exit 1
}

declare -A results
cgi_count=2000
fcgi_count=20000
for s in demo bench; do
  sku=$demo_sku
  [ "$s" = bench ] && sku=$bench_sku
  for db in tvstore sqlite pgsql; do
    query="-p+-c+$db.cfg+$sku"
    # The two answers are the same page.
    a=$(curl -s "http://127.0.0.1:${lports[$s]}/cgi-bin/leafpress?$query" | wc -c)
    b=$(curl -s "http://127.0.0.1:${lports[$s]}/fcgi/leafpress?$query" | wc -c)
    if [ "$a" != "$b" ] || [ "$a" -lt 1000 ]; then
      echo "$s $db: the CGI page has $a bytes, the FastCGI page $b" >&2
      exit 1
    fi
  done
  # The same page as a static file: what the web server and ab manage with no program at all.
  curl -s "http://127.0.0.1:${lports[$s]}/fcgi/leafpress?-p+-c+tvstore.cfg+$sku" >"$work/$s/htdocs/static.html"
done
for r in $(seq "$rounds"); do
  for s in demo bench; do
    sku=$demo_sku
    [ "$s" = bench ] && sku=$bench_sku
    for server in lighttpd nginx; do
      port=${lports[$s]}
      [ "$server" = nginx ] && port=${nports[$s]}
      results[$s,$server,static]+="$(series "$load" "$port" /static.html "$fcgi_count");"
      for db in tvstore sqlite pgsql; do
        query="-p+-c+$db.cfg+$sku"
        results[$s,$server,$db,cgi]+="$(series "$load" "$port" "/cgi-bin/leafpress?$query" "$cgi_count");"
        for w in $workers; do
          use_pool "$s" "$w"
          results[$s,$server,$db,$w]+="$(series "$load" "$port" "/fcgi/leafpress?$query" "$fcgi_count");"
        done
      done
    done
  done
  echo "round $r done" >&2
done

# median FIELD "a b;c d;...": the median of the field (1 or 2) over the rounds.
median() {
  tr ';' '\n' <<<"$2" | awk -v f="$1" 'NF { print $f }' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
echo "load client: $load$([ "$load" = wrk ] && echo ", $threads threads, ${seconds} s a series"), 16 connections; $rounds rounds; $n products"
printf '%-6s %-9s %-8s %7s %10s %10s %7s %9s %9s\n' store server database workers "CGI req/s" "FCGI req/s" ratio "CGI p99" "FCGI p99"
for s in demo bench; do
  for server in lighttpd nginx; do
    printf '%-6s %-9s %-8s %7s %10s %10.0f %7s %9s %6s ms\n' "$s" "$server" "static" "" "" \
      "$(median 1 "${results[$s,$server,static]}")" "" "" "$(median 2 "${results[$s,$server,static]}")"
    for db in tvstore sqlite pgsql; do
      c=${results[$s,$server,$db,cgi]}
      crps=$(median 1 "$c")
      for w in $workers; do
        f=${results[$s,$server,$db,$w]}
        frps=$(median 1 "$f")
        printf '%-6s %-9s %-8s %7s %10.0f %10.0f %6.1fx %6s ms %6s ms\n' "$s" "$server" "${db/tvstore/text}" "$w" \
          "$crps" "$frps" "$(awk -v a="$frps" -v b="$crps" 'BEGIN { print a / b }')" "$(median 2 "$c")" "$(median 2 "$f")"
      done
    done
  done
done

# One worker's memory over 100,000 requests of the benchmark store's product pages, through nginx.
"$bench/bin/leafpress" --fastcgi "$work/one.sock" --workers 1 2>>"$work/fcgi.log" &
one=$!
pids+=($one)
sleep 0.5
worker=$(pgrep -P "$one")
ln -sfn "$work/one.sock" "$work/bench.sock"
rss() {
  awk '/^VmRSS|^RssAnon|^RssFile/ { printf "%s %s kB  ", $1, $2 }' "/proc/$worker/status"
  awk '{ printf "CPU %.1f s", ($14 + $15) / 100 }' "/proc/$worker/stat"
}
for db in tvstore sqlite; do
  series ab "${nports[bench]}" "/fcgi/leafpress?-p+-c+$db.cfg+$bench_sku" 1000 >/dev/null
  before=$(rss)
  series ab "${nports[bench]}" "/fcgi/leafpress?-p+-c+$db.cfg+$bench_sku" 100000 >/dev/null
  echo "one worker, ${db/tvstore/text}: after 1,000 requests: $before"
  echo "one worker, ${db/tvstore/text}: after 101,000 requests: $(rss)"
done
