#!/bin/bash
# Measures the database plug-ins on the benchmark store, on a tmpfs:
#   - an on-demand product page of a store of BIG products (default 1,000,000) through
#     leafpress-sqlite and leafpress-pgsql (PostgreSQL on this machine, Unix socket), each
#     request a fresh CGI process; the text reader for comparison, on fewer requests
#   - the same page while the BIG products are imported again, through each plug-in
#   - a full run of a store of FULL products (default 100,000) through leafpress-sqlite
#     against the text reader, runs alternated, and through leafpress-pgsql
# Usage: bench/db_bench.sh [BUILD_DIR] [BIG] [FULL]
# LEAFPRESS_IMPORT names another leafpress-import to measure (an older build, say).
# Needs ../shared/bench/make_store.py (the benchmark store generator) beside the project.
set -euo pipefail
declare -A targets
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
big=${2:-1000000}
full=${3:-100000}
gen="$root/../shared/bench"
[ -f "$gen/make_store.py" ] || gen=/work/shared/bench
work=$(mktemp -d /dev/shm/leafpress-db-bench.XXXXXX)
chmod 755 "$work"  # the PostgreSQL server runs as its own user
cleanup() {
  sh "$root/plugins/tests/pgserver.sh" stop "$work/pg" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
import=${LEAFPRESS_IMPORT:-$build/plugins/leafpress-import}

# store DIR N: the benchmark store's leafpress form with N products in DIR, configured from bin/.
store() {
  python3 - "$gen" "$1" "$2" <<'PY'
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import make_store
root = Path(sys.argv[2])
make_store.write_leafpress(root, make_store.make_products(int(sys.argv[3])))
PY
  mv "$1/leafpress/"* "$1/" && rmdir "$1/leafpress"
  sed -i "s|$1/leafpress|$1|g" "$1/tvstore.cfg"
  mv "$1/tvstore.cfg" "$1/bin/tvstore.cfg"
  ln -s "$build/leafpress" "$1/bin/leafpress"
}
# plug STORE BACKEND TARGET: a copy of the store's configuration that reads through the plug-in.
plug() {
  cp -R "$1/bin" "$1/bin-$2"
  printf 'ProductAPILibrary\t%s\nProductAPILibConfig\t%s\n' "$build/plugins/libleafpress-$2.so" "$3" \
    >>"$1/bin-$2/tvstore.cfg"
}
seconds() { # CMD...: wall seconds of a command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}

# The pages connect over the socket with peer authentication, as a web server's user would:
# with a password, SCRAM's deliberately slow key derivation would dominate each request.
reader=$(sh "$root/plugins/tests/pgserver.sh" start "$work/pg" peer)
server="host=$work/pg port=5432 dbname=postgres user=leafpress passfile=$work/pg/pgpass"
psql -q "$server" -c "CREATE DATABASE big" -c "CREATE DATABASE fullrun" >/dev/null

echo "== on-demand product page, $big products"
store "$work/big" "$big"
echo "products.txt: $(du -m "$work/big/products.txt" | cut -f1) MB"
echo "import into SQLite: $(seconds "$import" -q import "sqlite:$work/big/products.sqlite" "$work/big/products.txt") s"
echo "import into PostgreSQL: $(seconds "$import" -q import "pgsql:${server/dbname=postgres/dbname=big}" "$work/big/products.txt") s"
plug "$work/big" sqlite "$work/big/products.sqlite"
plug "$work/big" pgsql "${reader/dbname=postgres/dbname=big}"
for variant in sqlite pgsql; do
  echo "leafpress-$variant: $(python3 "$root/bench/ondemand_times.py" "$work/big/bin-$variant" 300 P "$big")"
done
echo "text reader: $(python3 "$root/bench/ondemand_times.py" "$work/big/bin" 5 P "$big")"

echo "== on-demand product page during an import of the $big products"
targets=([sqlite]="sqlite:$work/big/products.sqlite" [pgsql]="pgsql:${server/dbname=postgres/dbname=big}")
for variant in sqlite pgsql; do
  start=$(date +%s.%N)
  "$import" -q import "${targets[$variant]}" "$work/big/products.txt" &
  importer=$!
  pages=$(python3 "$root/bench/ondemand_times.py" "$work/big/bin-$variant" "while:$importer" P "$big")
  wait "$importer"
  echo "leafpress-$variant: $pages; the import took $(echo "$(date +%s.%N) - $start" | bc) s"
done

echo "== full run, $full products"
store "$work/full" "$full"
"$import" -q import "sqlite:$work/full/products.sqlite" "$work/full/products.txt"
"$import" -q import "pgsql:${server/dbname=postgres/dbname=fullrun}" "$work/full/products.txt"
plug "$work/full" sqlite "$work/full/products.sqlite"
plug "$work/full" pgsql "${reader/dbname=postgres/dbname=fullrun}"
run() { # BIN_DIR OUT: a full run into a fresh output directory
  rm -rf "$2" "$work/full/templates/Rbk4Tuw6"
  (cd "$1" && ./leafpress -c tvstore.cfg -o "$2")
}
text_times="" sqlite_times=""
for i in 1 2 3; do
  t=$(seconds run "$work/full/bin" "$work/full/out-text")
  s=$(seconds run "$work/full/bin-sqlite" "$work/full/out-sqlite")
  text_times="$text_times $t"
  sqlite_times="$sqlite_times $s"
  echo "pair $i: text reader $t s, leafpress-sqlite $s s, ratio $(echo "scale=3; $s / $t" | bc)"
done
echo "leafpress-pgsql: $(seconds run "$work/full/bin-pgsql" "$work/full/out-pgsql") s"
for variant in sqlite pgsql; do
  diff -rq "$work/full/out-text" "$work/full/out-$variant" >/dev/null &&
    echo "leafpress-$variant wrote the same $(find "$work/full/out-text" -type f | wc -l) files as the text reader" ||
    echo "leafpress-$variant wrote OTHER files than the text reader"
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | sed -n 2p; }
t=$(median "$text_times")
s=$(median "$sqlite_times")
echo "median: text reader $t s, leafpress-sqlite $s s, ratio $(echo "scale=3; $s / $t" | bc)"
