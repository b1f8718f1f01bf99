#!/bin/bash
# Measures leafpress --watch on the benchmark store served from PostgreSQL, on a tmpfs:
# the time from the commit of one product's new price to that price on the product's page
# on disk and to the end of the run, for ROUNDS commits one after the other (each waits for
# its run), of products spread over the catalogue, with the watch's own figure of each run.
# Usage: bench/pgwatch.sh [BUILD_DIR] [N] [ROUNDS]   (N products, default 100,000)
# Extra words for the watch's runs come from LEAFPRESS_WATCH_ARGS.
# Needs ../shared/bench/make_store.py (the benchmark store generator) beside the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
n=${2:-100000}
rounds=${3:-5}
gen="$root/../shared/bench"
[ -f "$gen/make_store.py" ] || gen=/work/shared/bench
work=$(mktemp -d /dev/shm/leafpress-pgwatch.XXXXXX)
chmod 755 "$work"  # the PostgreSQL server runs as its own user
watch_pid=
cleanup() {
  if [ -n "$watch_pid" ]; then kill -TERM "$watch_pid" 2>/dev/null || true; wait "$watch_pid" 2>/dev/null || true; fi
  sh "$root/plugins/tests/pgserver.sh" stop "$work/pg" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
now_ms() { echo $(($(date +%s%N) / 1000000)); }

python3 - "$gen" "$work/store" "$n" <<'PY'
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import make_store
make_store.write_leafpress(Path(sys.argv[2]), make_store.make_products(int(sys.argv[3])))
PY
store="$work/store"
mv "$store/leafpress/"* "$store/" && rmdir "$store/leafpress"
sed -i "s|$store/leafpress|$store|g" "$store/tvstore.cfg"
mv "$store/tvstore.cfg" "$store/bin/tvstore.cfg"
ln -s "$build/leafpress" "$store/bin/leafpress"

server=$(sh "$root/plugins/tests/pgserver.sh" start "$work/pg")
db="${server/dbname=postgres/dbname=shop}"
psql -q "$server" -c "CREATE DATABASE shop" >/dev/null
start=$(now_ms)
"$build/plugins/leafpress-import" -q import "pgsql:$db" "$store/products.txt"
echo "$n products imported in $(($(now_ms) - start)) ms"
mv "$store/products.txt" "$store/products.txt.imported"
printf 'ProductAPILibrary\t%s\nProductAPILibConfig\t%s\n' "$build/plugins/libleafpress-pgsql.so" "$db" \
  >>"$store/bin/tvstore.cfg"

# shellcheck disable=SC2086
(cd "$store/bin" && exec setsid ./leafpress --watch -c tvstore.cfg -o ../htdocs -s 0 ${LEAFPRESS_WATCH_ARGS:-} \
  >"$store/watch.out" 2>"$store/watch.err") &
watch_pid=$!
runs() { grep -c "ended with" "$store/watch.out" || true; }
# Waits until no run has ended for 3 s: the first runs of a store write files of their own.
while :; do
  before=$(runs)
  sleep 3
  [ "$before" -gt 0 ] && [ "$(runs)" -eq "$before" ] && break
done
grep "^watch: run" "$store/watch.out"

for round in $(seq "$rounds"); do
  i=$(((round * 7919 * 97) % n + 1))
  sku=$(printf 'P%06d' "$i")
  page="$store/htdocs/store/p-$sku.html"
  price="$((1000 + round)).$((round % 90 + 10))"
  done_before=$(runs)
  start=$(now_ms)
  psql -q "$db" -c "UPDATE products SET \"PRICE\" = '$price' WHERE \"SKU\" = '$sku'"
  until grep -q "$price" "$page"; do sleep 0.005; done
  latency=$(($(now_ms) - start))
  while [ "$(runs)" -le "$done_before" ]; do sleep 0.005; done
  echo "round $round: $sku, commit to page $latency ms, to the run's end $(($(now_ms) - start)) ms;" \
    "$(grep "^watch: run" "$store/watch.out" | tail -n 1)"
done
