#!/bin/bash
# Incremental runs of the demo store served from PostgreSQL (a server of the test's own), whose
# change feed names the products committed since the record was made:
#
#   pgincremental_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
#
# After committed price changes, and after no change, the incremental run takes the feed's
# answer, rewrites the changed products' pages and leaves what a clean full run of the same
# database leaves, byte for byte.
set -euo pipefail
src=${1:?source dir}
build=${2:?build dir}
work=${3:?work dir}
# shellcheck source=checks.sh
. "$src/plugins/tests/checks.sh"

cleanup() {
  if [ -d "$work/pg" ]; then sh "$src/plugins/tests/pgserver.sh" stop "$work/pg" || true; fi
}
trap cleanup EXIT
demo_store_on_pg "$src" "$build" "$work"
# Without the search index, whose indexer the machine may lack: the pages are what is compared.
sed -i 's/^AllowIndex\ty/AllowIndex\tn/' "$store/bin/tvstore.cfg"

run() {  # run OUT OPTIONS...: the run's standard output in OUT, its result code printed
  local rc=0
  (cd "$store/bin" && ./leafpress -s 0 -c tvstore.cfg -o ../htdocs "${@:2}" >"$1" 2>&1) || rc=$?
  echo "$rc"
}
price() { psql -q "$db" -c "UPDATE products SET \"PRICE\" = '$2' WHERE \"SKU\" = '$1'"; }

# same_as_full WHAT: the store as the incremental run left it equals a clean full run's.
same_as_full() {
  mv "$store" "$store.inc"
  cp -R "$store.inc" "$store"
  rm -rf "$store"/templates/Rbk4Tuw6* "$store/htdocs"
  mkdir "$store/htdocs"
  local rc
  rc=$(run "$work/full.out" --full)
  [ "$rc" -eq 0 ] || fail "the full run ended with $rc: $(cat "$work/full.out")"
  if diff -r -x 'Rbk4Tuw6.rec*' -x 'pgstatus.*' -x '*.lpidx' -x '*.lplist' "$store" "$store.inc" >"$work/diff"; then
    ok "$1: the incremental run leaves what a clean full run leaves"
  else
    fail "$1: the incremental run differs from a full run: $(head -20 "$work/diff")"
  fi
  rm -rf "$store"
  mv "$store.inc" "$store"
}

for _ in 1 2; do
  rc=$(run "$work/first.out" --incremental)
  [ "$rc" -eq 0 ] || fail "a first run ended with $rc: $(cat "$work/first.out")"
done
page="$store/htdocs/store/p-K-101.html"
other="$store/htdocs/store/p-K-103.html"
touch -d '2000-01-01' "$page" "$other"

price K-101 41.25
price K-102 17.75
rc=$(run "$work/inc.out" --incremental -v)
[ "$rc" -eq 0 ] || fail "the incremental run ended with $rc: $(tail -5 "$work/inc.out")"
grep -q "names 2 products changed" "$work/inc.out" && ok "the feed's answer names the 2 committed products" ||
  fail "the feed's answer was not taken: $(grep -i 'changed\|summary\|written' "$work/inc.out" | tail -3)"
grep -q '41\.25' "$page" && ok "the changed product's page has its new price" || fail "K-101's page is not rewritten"
[ "$(stat -c %Y "$other")" -lt 1000000000 ] && ok "an unchanged product's page is kept" ||
  fail "K-103's page was rewritten"
same_as_full "2 prices committed"

rc=$(run "$work/same.out" --incremental -v)
[ "$rc" -eq 0 ] || fail "the unchanged run ended with $rc"
grep -q "names 0 products changed" "$work/same.out" && ok "with no commit the feed names no product" ||
  fail "no feed answer in the unchanged run"
same_as_full "no commit"
checks_done "incremental runs on PostgreSQL"
