#!/bin/bash
# Whole-tree identity: runs leafpress on the bundled and fixture stores in a set
# of run modes and compares everything each run leaves behind (every file of the
# store's tree, the standard output and the exit status) with the manifests
# recorded in expected/ by an earlier build.
#
#   golden.sh check  SOURCE_DIR LEAFPRESS_BIN WORK_DIR   compare with expected/
#   golden.sh record SOURCE_DIR LEAFPRESS_BIN WORK_DIR   write expected/ anew
#
# A manifest lists each file as "path sha256" (file text with the work
# directory written as @ROOT@), then each command's output the same way.
# The indexer's own files carry dates and are left out; its configuration
# files are in.
set -euo pipefail

mode=${1:?mode}
src=${2:?source dir}
bin=${3:?leafpress binary}
work=${4:?work dir}
expected="$src/tests/golden/expected"
here="$src/tests/golden"

rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# shellcheck source=stores.sh
source "$here/stores.sh"

# run NAME LABEL ARGS...: runs the store's leafpress, noting output and status
run() {
  local name=$1 label=$2
  shift 2
  local out="$work/$name.out"
  local status=0
  (cd "$work/$name/bin" && env -u GATEWAY_INTERFACE -u QUERY_STRING ./leafpress "$@") >"$work/$name.$label.stdout" 2>"$work/$name.$label.stderr.all" || status=$?
  # The summary line of a verbose run carries its time; the rest of standard error is compared.
  grep -Ev '^leafpress: [0-9]+ pages written, [0-9]+ failed, [0-9]+ deleted in [0-9.]+ s$' \
    "$work/$name.$label.stderr.all" >"$work/$name.$label.stderr" || true
  echo "$status" >"$work/$name.$label.status"
}

# manifest NAME: the store's tree and the outputs of its runs
manifest() {
  local name=$1
  (
    cd "$work/$name"
    find . \( -type f -o -type l \) ! -path './bin/leafpress' ! -name '*.index*' ! -name '*.lpidx' ! -name '*.lplist' ! -name '*.prop' ! -path './swish/*.ind' | LC_ALL=C sort |
      while read -r f; do
        if [ -L "$f" ]; then echo "$f -> $(readlink "$f")"; continue; fi
        printf '%s %s\n' "$f" "$(sed "s|$work|@ROOT@|g" "$f" | sha256sum | cut -d' ' -f1)"
      done
  )
  for f in "$work/$name".*.stdout "$work/$name".*.stderr "$work/$name".*.status; do
    [ -e "$f" ] || continue
    printf '%s %s\n' "$(basename "$f")" "$(sed "s|$work|@ROOT@|g" "$f" | sha256sum | cut -d' ' -f1)"
  done
}

cases=()
# case NAME KIND: lays out a store; the runs follow in the calls after it
add_case() { cases+=("$1"); lay_out "$@"; }

# The demo store: a full run with every site page, a second full run over it,
# on-demand pages, and copy-only and single-SKU runs.
add_case demo demo
run demo 1-full -v -s 0 -c tvstore.cfg -o ../htdocs
run demo 2-again -s 0 -c tvstore.cfg -o ../htdocs
run demo 3-product -p -c tvstore.cfg K-101
run demo 4-list -c tvstore.cfg -C Kitchen -f 0
run demo 5-list6 -c tvstore.cfg -f 12
run demo 6-sku -v -c tvstore.cfg -o ../htdocs K-102 K-999
run demo 7-copy -d -c tvstore.cfg -o ../htdocs
run demo 8-site -s 2 -c tvstore.cfg -o ../htdocs

# The demo store with every product and list page served on demand.
add_case demodyn demo
sed -i 's/^PageGenDynamicProductPages\tNo/PageGenDynamicProductPages\tYes/' "$work/demodyn/bin/tvstore.cfg"
run demodyn 1-full -v -s 0 -c tvstore.cfg -o ../htdocs
run demodyn 2-product -p -c tvstore.cfg K-105
run demodyn 3-list -c tvstore.cfg -C Garden -f 6
run demodyn 4-list -c tvstore.cfg -t fernhill/list.html -f 0

# The web tests' fixture store and the search fixture store.
add_case mini mini
run mini 1-full -v -c tvstore.cfg -o ../htdocs
run mini 2-product -p -c tvstore.cfg A1
run mini 3-list -c tvstore.cfg -C Mugs -f 0
add_case index index
run index 1-full -v -c tvstore.cfg -o ../htdocs

# A generated catalogue of the benchmark's shape.
add_case bench bench
run bench 1-full -c tvstore.cfg -o ../htdocs
run bench 2-product -p -c tvstore.cfg SKU000119
run bench 3-list -c tvstore.cfg -f 50
add_case benchdemo bench demo
run benchdemo 1-full -c tvstore.cfg -o ../htdocs
add_case benchside bench sidebar
run benchside 1-full -c tvstore.cfg -o ../htdocs

status=0
for c in "${cases[@]}"; do
  manifest "$c" >"$work/$c.manifest"
  if [ "$mode" = record ]; then
    mkdir -p "$expected"
    cp "$work/$c.manifest" "$expected/$c.manifest"
    echo "recorded $c: $(wc -l <"$expected/$c.manifest") entries"
  elif ! diff -u "$expected/$c.manifest" "$work/$c.manifest"; then
    echo "FAIL: $c differs from the recorded tree (outputs kept in $work)" >&2
    status=1
  else
    echo "ok $c: $(wc -l <"$work/$c.manifest") entries identical"
  fi
done
exit $status
