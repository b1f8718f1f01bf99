#!/bin/bash
# Category pages written once per run, category lists written again from what their last
# expansion wrote, and pages written from template plans: full runs of the demo store and of
# generated demo and sidebar stores leave the same tree, output and status with the memo (pages
# and lists) and the plans on as with either off (LEAFPRESS_NO_PAGE_MEMO=1,
# LEAFPRESS_NO_TEMPLATE_PLAN=1), and in the sidebar store the memo does take effect.
#   memo.sh SOURCE_DIR LEAFPRESS_BIN WORK_DIR
set -euo pipefail
src=${1:?source dir}
bin=$(realpath "${2:?leafpress binary}")
work=${3:?work dir}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

BENCH_PRODUCTS=300
# shellcheck source=stores.sh
source "$(dirname "$0")/stores.sh"

# runs NAME: a full run and a second one over it, each with its output and status kept
runs() {
  local i status
  for i in 1 2; do
    status=0
    (cd "$work/$1/bin" && env -u GATEWAY_INTERFACE -u QUERY_STRING ./leafpress -s 0 -c tvstore.cfg -o ../htdocs) \
      >"$work/$1/run$i.stdout" 2>&1 || status=$?
    echo "$status" >"$work/$1/run$i.status"
  done
}

mtime() { stat -c %.9Y "$1"; }
older() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

fail=0
for store in "demo demo" "benchdemo bench demo" "benchside bench sidebar"; do
  set -- $store
  name=$1
  shift
  lay_out "$name" "$@"
  LEAFPRESS_NO_PAGE_MEMO=1 runs "$name"
  mv "$work/$name" "$work/$name.off"
  lay_out "$name" "$@"
  LEAFPRESS_NO_TEMPLATE_PLAN=1 runs "$name"
  mv "$work/$name" "$work/$name.noplan"
  lay_out "$name" "$@"
  runs "$name"
  pages=$(find "$work/$name/htdocs" -name '*.html' | wc -l)
  if [ "$(cat "$work/$name/run1.status" "$work/$name/run2.status")" != "$(printf '0\n0')" ] || [ "$pages" -lt 20 ]; then
    echo "FAIL: $name: runs ended with $(cat "$work/$name"/run*.status | tr '\n' ' ')and wrote $pages pages" >&2
    fail=1
    continue
  fi
  for variant in "off:the memo" "noplan:the template plans"; do
    # The indexer's own files carry dates; its configuration files are compared.
    if diff -r --no-dereference -x '*.ind' -x '*.prop' -x '*.index*' -x '*.lpidx' -x '*.lplist' "$work/$name.${variant%%:*}" "$work/$name"; then
      echo "ok $name: ${variant#*:} on and off leave identical trees ($pages pages)"
    else
      echo "FAIL: $name differs with ${variant#*:} on" >&2
      fail=1
    fi
  done
done

# Every product page of the sidebar store lists the departments: with the memo a department
# page is written with the first product page, without it again with the last.
on=$work/benchside/htdocs/store
off=$work/benchside.off/htdocs/store
if older "$(mtime "$on/c-Kitchen.html")" "$(mtime "$on/p-SKU000299.html")" &&
   ! older "$(mtime "$off/c-Kitchen.html")" "$(mtime "$off/p-SKU000299.html")"; then
  echo "ok benchside: department pages written once with the memo, with every product page without"
else
  echo "FAIL: the memo did not change when the department pages were written" >&2
  fail=1
fi
exit $fail
