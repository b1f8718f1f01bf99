#!/bin/bash
# Incremental runs against full runs of one generated store, in the same rounds: 10 prices
# changed, then nothing changed; the pages each incremental run rewrote (files whose
# modification time moved), the peak memory of both runs, and the record's bytes per page.
#   bench/incremental.sh LEAFPRESS_BIN [PRODUCTS] [LAYOUT] [ROUNDS] [WORK_DIR]
set -euo pipefail
bin=$(realpath "${1:?leafpress binary}")
n=${2:-1000000}
layout=${3:-plain}
rounds=${4:-3}
work=${5:-/dev/shm/lp-incremental}
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
python3 "$here/make_store.py" "$n" "$work/store" --layout "$layout" >/dev/null
mkdir -p "$work/store/htdocs"
ln -sf "$bin" "$work/store/bin/leafpress"
db="$work/store/data/products.txt"

run() {  # run MODE: prints seconds and peak KB
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$work/store/bin" && /usr/bin/time -f %M -o "$work/rss" ./leafpress -s 0 -c tvstore.cfg -o ../htdocs "$1" \
    >/dev/null 2>&1) || true
  t1=$(date +%s.%N)
  echo "$(echo "$t1 - $t0" | bc) $(cat "$work/rss")"
}

prices() {  # changes the price column of 10 products spread over the database
  python3 - "$db" <<'EOF'
import random, sys
path = sys.argv[1]
lines = open(path, encoding="utf-8").read().split("\n")
head = lines[0].split("\t")
col = next(i for i, h in enumerate(head) if h.upper() == "PRICE")
body = [i for i in range(1, len(lines)) if lines[i]]
for i in random.sample(body, 10):
    cells = lines[i].split("\t")
    cells[col] = "%.2f" % random.uniform(1, 500)
    lines[i] = "\t".join(cells)
open(path, "w", encoding="utf-8").write("\n".join(lines))
EOF
}

rewritten() {  # pages whose modification time is after the marker
  find "$work/store/htdocs" -name '*.html' -newer "$work/marker" | wc -l
}

run --full >/dev/null
run --full >/dev/null  # the store configuration's written keys settle
pages=$(find "$work/store/htdocs" -name '*.html' | wc -l)
for r in $(seq "$rounds"); do
  read -r full frss < <(run --full)
  prices
  touch "$work/marker"
  sleep 0.01
  read -r inc irss < <(run --incremental)
  changed=$(rewritten)
  touch "$work/marker"
  sleep 0.01
  read -r same srss < <(run --incremental)
  unchanged=$(rewritten)
  echo "round $r: full ${full}s ${frss}KB; 10 prices ${inc}s ${irss}KB, $changed pages rewritten;" \
    "unchanged ${same}s ${srss}KB, $unchanged rewritten;" \
    "ratio $(echo "scale=3; $inc / $full" | bc) / $(echo "scale=3; $same / $full" | bc)"
done
bytes=$(stat -c %s "$work/store/templates/Rbk4Tuw6.rec")
echo "pages $pages, record $bytes bytes, $(echo "scale=1; $bytes / $pages" | bc) bytes per page"
