#!/bin/bash
# On-demand list pages from any first index, with and without a category, through one reader
# against the answers of a walk of the whole tab-separated file:
#
#   listpages_test.sh SOURCE_DIR BUILD_DIR WORK_DIR text|sqlite|pgsql [CONNINFO_FILE]
#
# A small store at every first index (0, the last, past the end), for every category (in
# another case too), one without products and one unknown; a big store at sampled first
# indexes. The reference store reads its text files without any index, so its list pages walk
# every record; the store under test reads through its list index (text, written by a writing
# run) or the plug-in's list places (written by leafpress-import). Then the database changes
# under the index or places, which must no longer be used: the answers follow the change.
set -euo pipefail
src=${1:?source dir}
build=${2:?build dir}
work=${3:?work dir}
reader=${4:?text, sqlite or pgsql}
conninfo_file=${5:-}
import="$build/plugins/leafpress-import"
# shellcheck source=checks.sh
. "$src/plugins/tests/checks.sh"

rm -rf "$work"
mkdir -p "$work"
if [ "$reader" = pgsql ]; then
  [ -s "$conninfo_file" ] || { echo "FAIL: no PostgreSQL test server ($conninfo_file)"; exit 1; }
  server=$(cat "$conninfo_file")
fi

set_config() {
  awk -F'\t' -v key="$2" -v value="$3" 'BEGIN { OFS = "\t" }
    $1 == key { next } { print } END { print key, value }' "$1" >"$1.new"
  mv "$1.new" "$1"
}

# store NAME N: WORK/NAME/ref and WORK/NAME/db, a benchmark store of N products whose list
# pages are served on demand; every 5th product names its category in small letters, and a
# blank line follows every 40th.
store() {
  local dir="$work/$1"
  python3 /work/shared/bench/make_store.py "$2" "$dir/gen" >/dev/null
  mv "$dir/gen/leafpress" "$dir/ref" && rm -rf "$dir/gen"
  sed -i "s|$dir/gen/leafpress|$dir/ref|g" "$dir/ref/tvstore.cfg"
  mv "$dir/ref/tvstore.cfg" "$dir/ref/bin/tvstore.cfg"
  awk -F'\t' 'BEGIN { OFS = "\t" } NR > 1 && NR % 5 == 0 { $7 = tolower($7) } { print } NR % 40 == 0 { print "" }' \
    "$dir/ref/products.txt" >"$dir/ref/products.new"
  mv "$dir/ref/products.new" "$dir/ref/products.txt"
  printf 'Empty Shelf\tA category without products\n' >>"$dir/ref/products.cdb"
  set_config "$dir/ref/bin/tvstore.cfg" PageGenDynamicListPages yes
  set_config "$dir/ref/bin/tvstore.cfg" PageGenShopHomeListTplt "$dir/ref/templates/bench/home.html"
  ln -sf "$build/leafpress" "$dir/ref/bin/leafpress"
  cp -R "$dir/ref" "$dir/db"
  sed -i "s|$dir/ref|$dir/db|g" "$dir/db/bin/tvstore.cfg"
  case "$reader" in
  text)
    # A writing run keeps the indexes beside the database.
    (cd "$dir/db/bin" && ./leafpress -c tvstore.cfg -o ../htdocs -s 1 >/dev/null)
    [ -s "$dir/db/products.txt.lplist" ] || fail "$1: no list index after a writing run"
    ;;
  sqlite | pgsql)
    local target="$dir/products.sqlite"
    if [ "$reader" = pgsql ]; then
      psql -q "$server" -c "DROP DATABASE IF EXISTS lists_$1" -c "CREATE DATABASE lists_$1" >/dev/null 2>&1 ||
        fail "cannot create database lists_$1"
      target="${server/dbname=postgres/dbname=lists_$1}"
    fi
    "$import" -q import "$reader:$target" "$dir/db/products.txt" || fail "$1: the import failed"
    mv "$dir/db/products.txt" "$dir/db/products.txt.imported"
    set_config "$dir/db/bin/tvstore.cfg" ProductAPILibrary "$build/plugins/libleafpress-$reader.so"
    set_config "$dir/db/bin/tvstore.cfg" ProductAPILibConfig "$target"
    eval "target_$1=\$target"
    ;;
  esac
}

cgi() {
  local status=0
  (cd "$1/bin" && env -i PATH="$PATH" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET QUERY_STRING="$2" \
    ./leafpress 2>/dev/null) || status=$?
  echo "status $status"
}

# compare NAME QUERY...: the answers of the store under test equal the reference's; $same
# counts them.
compare() {
  local name=$1 dir="$work/$1"
  same=0
  shift
  for q in "$@"; do
    if [ "$(cgi "$dir/ref" "$q" | md5sum)" = "$(cgi "$dir/db" "$q" | md5sum)" ]; then
      same=$((same + 1))
    else
      fail "$name ($reader): the answers differ for $q"
      diff <(cgi "$dir/ref" "$q") <(cgi "$dir/db" "$q") | head -6 || true
    fi
  done
}

# Categories as the requests name them: each one of the store, one in other letters, one
# without products and one unknown.
categories() {
  tail -n +2 "$work/$1/ref/products.cdb" | cut -f1 | sed 's/ /+/g'
  echo "gARDEN+tOOLS" && echo "No+Such+Category"
}

small=300
store small "$small"
queries=()
for first in $(seq 0 $((small + 2))); do queries+=("-c+tvstore.cfg+-f+$first"); done
for category in $(categories small); do
  for first in $(seq 0 17 $((small + 2))) 1 49 50 51 99 100 $((small - 1)) $((small + 1)); do
    queries+=("-c+tvstore.cfg+-C+$category+-f+$first")
  done
done
for first in $(seq 0 $((small / 4))); do queries+=("-c+tvstore.cfg+-C+kitchen+-f+$first"); done
compare small "${queries[@]}"
ok "small store ($reader): $same list pages as the walk of every record gives them"

big=20000
store big "$big"
queries=()
for first in 0 1 50 9999 10000 19949 19950 19999 20000 20001 99999999; do
  queries+=("-c+tvstore.cfg+-f+$first")
  for category in Kitchen garden+tools No+Such+Category; do queries+=("-c+tvstore.cfg+-C+$category+-f+$first"); done
done
for first in 0 999 1000 1950 1999; do queries+=("-c+tvstore.cfg+-C+Lighting+-f+$first"); done
compare big "${queries[@]}"
ok "big store ($reader): $same list pages as the walk of every record gives them"

# The database changes after its index or places were made: the third product moves to
# another category, and the answers follow the change.
stale=("-c+tvstore.cfg+-f+150" "-c+tvstore.cfg+-C+Kitchen+-f+3" "-c+tvstore.cfg+-C+Bath+-f+20"
  "-c+tvstore.cfg+-C+Kitchen+-f+0" "-c+tvstore.cfg+-C+Bath+-f+0")
moved=$(awk -F'\t' 'NR == 4 { print $1 }' "$work/small/ref/products.txt")
to=Kitchen
[ "$(awk -F'\t' 'NR == 4 { print tolower($7) }' "$work/small/ref/products.txt")" != kitchen ] || to=Bath
awk -F'\t' -v to="$to" 'BEGIN { OFS = "\t" } NR == 4 { $7 = to } { print }' "$work/small/ref/products.txt" >"$work/changed.txt"
cp "$work/changed.txt" "$work/small/ref/products.txt"
case "$reader" in
text) cp "$work/changed.txt" "$work/small/db/products.txt" ;;
sqlite)
  python3 - "$target_small" "$moved" "$to" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
col = db.execute("SELECT col FROM leafpress_columns WHERE tbl = 'products' AND attr = 'TILLVANECATEGORY'").fetchone()[0]
db.execute('UPDATE products SET "%s" = ? WHERE lp_pos = 3' % col, (sys.argv[3],))
db.commit()
PY
  ;;
pgsql)
  col=$(psql -qAt "$target_small" -c "SELECT col FROM leafpress_columns WHERE tbl = 'products' AND attr = 'TILLVANECATEGORY'")
  psql -q "$target_small" -c "UPDATE products SET \"$col\" = '$to' WHERE lp_pos = 3" >/dev/null
  ;;
esac
answer=$(cgi "$work/small/db" "-c+tvstore.cfg+-C+$to+-f+0")
[ "$answer" = "$(cgi "$work/small/ref" "-c+tvstore.cfg+-C+$to+-f+0")" ] && [[ "$answer" == *"p-$moved.html"* ]] ||
  fail "changed database ($reader): the moved product $moved is not on its new category's first page"
compare small "${stale[@]}"
ok "changed database ($reader): $same list pages follow the change"

checks_done "list pages ($reader)"
