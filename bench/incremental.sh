#!/bin/bash
# Incremental runs against full runs of one generated store, in the same rounds: a full run
# that records nothing, a full run that records (--full), 10 prices changed and an incremental
# run, then an incremental run with nothing changed; the pages each incremental run rewrote
# (files whose modification time moved), the peak memory of each run, and the record's bytes
# per page.
# With -s, the rounds are followed by three single edits, each run incrementally, with the
# page files each rewrote: one product's price, the product template, one category row.
#   bench/incremental.sh [-s] LEAFPRESS_BIN [PRODUCTS] [LAYOUT] [ROUNDS] [WORK_DIR]
set -euo pipefail
scenarios=0
if [ "${1:-}" = "-s" ]; then
  scenarios=1
  shift
fi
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
  (cd "$work/store/bin" && /usr/bin/time -f %M -o "$work/rss" ./leafpress -s 0 -c tvstore.cfg -o ../htdocs $1 \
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
  read -r plain prss < <(run "")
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
  echo "round $r: full ${plain}s ${prss}KB; recording full ${full}s ${frss}KB; 10 prices ${inc}s ${irss}KB, $changed pages rewritten;" \
    "unchanged ${same}s ${srss}KB, $unchanged rewritten;" \
    "ratio to the full run $(echo "scale=3; $inc / $plain" | bc) / $(echo "scale=3; $same / $plain" | bc)"
done
bytes=$(stat -c %s "$work/store/templates/Rbk4Tuw6.rec")
echo "pages $pages, record $bytes bytes, $(echo "scale=1; $bytes / $pages" | bc) bytes per page"

# rewrote WHAT: an incremental run after an edit, and the page files it rewrote
rewrote() {
  touch "$work/marker"
  sleep 0.01
  read -r secs rss < <(run --incremental)
  local files
  files=$(find "$work/store/htdocs" -name '*.html' -newer "$work/marker" -printf '%f\n' | sort)
  echo "$1: ${secs}s; $(echo "$files" | grep -c '^p-' || true) product pages," \
    "$(echo "$files" | grep -c '^c-' || true) category pages, $(echo "$files" | grep -vc '^[pc]-\|^$' || true) others" \
    "rewritten$([ "$(echo "$files" | wc -l)" -le 12 ] && echo ": $(echo $files)")"
}
if [ "$scenarios" = 1 ]; then
  python3 - "$db" <<'EOF'
import sys
path = sys.argv[1]
lines = open(path, encoding="utf-8").read().split("\n")
head = lines[0].split("\t")
cells = lines[4242].split("\t")
cells[head.index("PRICE")] = "4242.42"
lines[4242] = "\t".join(cells)
open(path, "w", encoding="utf-8").write("\n".join(lines))
print("product", cells[0], "of", cells[head.index("TILLVANECATEGORY")])
EOF
  rewrote "one price"
  echo "<!-- edited -->" >>"$work/store/templates/bench/product.html"
  rewrote "product template"
  sed -i 's/^Kitchen\tAll of kitchen$/Kitchen\tEverything for the kitchen/' "$work/store/data/products.cdb"
  rewrote "category row Kitchen"
fi
