#!/bin/bash
# The whole store through a database plug-in against the built-in text reader:
#
#   tree_test.sh SOURCE_DIR BUILD_DIR WORK_DIR sqlite|pgsql [CONNINFO_FILE]
#
# For the demo store and a small benchmark store: one copy generated from the
# tab-separated files, one from the database that leafpress-import made of them.
# The full runs must write the same trees (same bytes, same exit status, same
# failed pages), and on-demand product and list pages must be the same answers.
# Then hostile SKUs and categories go through the CGI path and leave the
# database whole, and a database that is down or refuses the connection ends a
# run with -6, its reason on standard error, and nothing deleted.
set -euo pipefail
src=${1:?source dir}
build=${2:?build dir}
work=${3:?work dir}
backend=${4:?sqlite or pgsql}
conninfo_file=${5:-}
plugin="$build/plugins/libleafpress-$backend.so"
import="$build/plugins/leafpress-import"
# shellcheck source=checks.sh
. "$src/plugins/tests/checks.sh"

rm -rf "$work"
mkdir -p "$work"

if [ "$backend" = pgsql ]; then
  [ -s "$conninfo_file" ] || { echo "FAIL: no PostgreSQL test server ($conninfo_file)"; exit 1; }
  server=$(cat "$conninfo_file")
  password=$(sed -n 's/.*passfile=\([^ ]*\).*/\1/p' <<<"$server" | xargs cat | cut -d: -f5)
fi

# target NAME: the importer's target and the plug-in's configuration for store NAME.
db_config() {
  if [ "$backend" = sqlite ]; then
    echo "$work/$1.sqlite"
  else
    echo "${server/dbname=postgres/dbname=tree_$1}"
  fi
}
make_database() {
  [ "$backend" = pgsql ] || return 0
  psql -q "$server" -c "DROP DATABASE IF EXISTS tree_$1" -c "CREATE DATABASE tree_$1" >/dev/null 2>&1 ||
    { echo "FAIL: cannot create database tree_$1"; exit 1; }
}

# set_config FILE KEY VALUE: the store configuration with KEY set to VALUE.
set_config() {
  awk -F'\t' -v key="$2" -v value="$3" 'BEGIN { OFS = "\t" }
    $1 == key { next } { print } END { print key, value }' "$1" >"$1.new"
  mv "$1.new" "$1"
}

# Lays out store NAME twice, WORK/NAME/ref and WORK/NAME/db, and points db at the database.
# $2: demo, or bench:N.
layout() {
  local name=$1 kind=$2 dir="$work/$1"
  mkdir -p "$dir"
  case "$kind" in
  demo)
    cp -R "$src/examples/demo-store" "$dir/ref"
    db_file=data/products.txt
    ;;
  bench:*)
    python3 /work/shared/bench/make_store.py "${kind#bench:}" "$dir/gen" >/dev/null
    mv "$dir/gen/leafpress" "$dir/ref"
    rm -rf "$dir/gen"
    sed -i "s|$dir/gen/leafpress|$dir/ref|g" "$dir/ref/tvstore.cfg"
    mv "$dir/ref/tvstore.cfg" "$dir/ref/bin/tvstore.cfg"
    db_file=products.txt
    ;;
  esac
  ln -sf "$build/leafpress" "$dir/ref/bin/leafpress"
  cp -R "$dir/ref" "$dir/db"
  sed -i "s|$dir/ref|$dir/db|g" "$dir/db/bin/tvstore.cfg"
  make_database "$name"
  local target
  target=$(db_config "$name")
  "$import" -q import "$backend:$target" "$dir/db/$db_file" || fail "$name: the import failed"
  # Once imported the text files are out of the way: the plug-in must not read them.
  mv "$dir/db/$db_file" "$dir/db/$db_file.imported"
  set_config "$dir/db/bin/tvstore.cfg" ProductAPILibrary "$plugin"
  set_config "$dir/db/bin/tvstore.cfg" ProductAPILibConfig "$target"
  eval "db_file_$name=\$db_file"
}

# full_run DIR: a full run into DIR/htdocs; its stdout in DIR/run.out, stderr in DIR/run.err.
full_run() {
  local status=0
  (cd "$1/bin" && ./leafpress -c tvstore.cfg -o ../htdocs -s 0 >../run.out 2>../run.err) || status=$?
  echo "$status" >"$1/run.status"
}

# cgi DIR QUERY: the on-demand answer of store DIR to QUERY, then its exit status.
cgi() {
  local status=0
  (cd "$1/bin" && env -i PATH="$PATH" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET QUERY_STRING="$2" \
    PATH_INFO=/store/index.html PATH_TRANSLATED="$store_root/store/index.html" ./leafpress 2>"$1/cgi.err") || status=$?
  echo "status $status"
}

compare_store() {
  local name=$1 dir="$work/$1"
  full_run "$dir/ref"
  full_run "$dir/db"
  store_root="$dir/ref/htdocs"
  if diff -r "$dir/ref/htdocs" "$dir/db/htdocs" >"$dir/tree.diff"; then
    ok "$name: full run writes the same $(find "$dir/ref/htdocs" -type f | wc -l) files"
  else
    fail "$name: the trees differ ($dir/tree.diff)"
    head -20 "$dir/tree.diff"
  fi
  cmp -s "$dir/ref/run.status" "$dir/db/run.status" && cmp -s "$dir/ref/run.out" "$dir/db/run.out" ||
    fail "$name: the runs end differently: $(cat "$dir/ref/run.status") vs $(cat "$dir/db/run.status"); $(head -3 "$dir/db/run.err")"
  # On demand: products (every one, or every 7th of a big store) and list pages.
  local db_file
  eval "db_file=\$db_file_$name"
  local skus queries="" n=0
  skus=$(tail -n +2 "$dir/ref/$db_file" | cut -f1)
  local every=1
  [ "$(wc -l <<<"$skus")" -gt 60 ] && every=7
  for sku in $skus; do
    n=$((n + 1))
    [ $((n % every)) -eq 0 ] || [ "$every" -eq 1 ] && queries="$queries -p+-c+tvstore.cfg+$sku"
  done
  local cdb="${db_file%.*}.cdb"
  while IFS=$'\t' read -r category _; do
    queries="$queries -c+tvstore.cfg+-C+${category// /%20}+-f+0 -c+tvstore.cfg+-C+${category// /%20}+-f+1"
  done < <(tail -n +2 "$dir/ref/$cdb")
  queries="$queries -c+tvstore.cfg+-f+0 -c+tvstore.cfg+-f+2 -p+-c+tvstore.cfg+NO-SUCH-SKU"
  local same=0
  for q in $queries; do
    if [ "$(cgi "$dir/ref" "$q" | md5sum)" = "$(cgi "$dir/db" "$q" | md5sum)" ]; then
      same=$((same + 1))
    else
      fail "$name: on-demand answers differ for $q"
      diff <(cgi "$dir/ref" "$q") <(cgi "$dir/db" "$q") | head -10
    fi
  done
  ok "$name: $same on-demand answers are the same"
}

layout demo demo
layout bench bench:300
compare_store demo
compare_store bench

# Hostile keys through the CGI path: the same answers as from the text files, and
# the database still holds every product afterwards.
dir="$work/demo"
hostile=("'; DROP TABLE products; --" "' OR '1'='1" "K-101' --" "%" "_" "K-10_" "\"; DELETE FROM products; --"
  "K-101'); DROP TABLE categories; --" "\\'")
for sku in "${hostile[@]}"; do
  q=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$sku")
  for query in "-p+-c+tvstore.cfg+$q" "-c+tvstore.cfg+-C+$q+-f+0"; do
    [ "$(cgi "$dir/ref" "$query" | md5sum)" = "$(cgi "$dir/db" "$query" | md5sum)" ] ||
      fail "hostile $query: the answer differs from the text reader's"
  done
done
"$import" -q export "$backend:$(db_config demo)" "$work/demo-export.txt" || fail "export after the hostile requests"
cmp -s "$work/demo-export.txt" "$dir/ref/data/products.txt" && cmp -s "$work/demo-export.cdb" "$dir/ref/data/products.cdb" &&
  ok "${#hostile[@]} hostile SKUs and categories: same answers, database whole" ||
  fail "the database changed under hostile requests"

# A database that is down or refuses: -6 (exit status 250), the reason on standard error,
# nothing deleted.
if [ "$backend" = sqlite ]; then
  printf 'not a database, just text\n' >"$work/garbage.sqlite"
  broken=("$work/missing.sqlite|unable to open" "$work/garbage.sqlite|not a database")
else
  broken=("host=$work/no-server dbname=shop|No such file or directory"
    "${server/dbname=postgres/dbname=nosuchdb}|database \"nosuchdb\" does not exist")
fi
before=$(cd "$dir/db/htdocs" && find . -type f | sort | md5sum)
list_before=$(md5sum <"$dir/db/templates/Rbk4Tuw6")
for entry in "${broken[@]}"; do
  config=${entry%%|*} reason=${entry#*|}
  cp "$dir/db/bin/tvstore.cfg" "$dir/db/bin/tvstore.cfg.good"
  set_config "$dir/db/bin/tvstore.cfg" ProductAPILibConfig "$config"
  full_run "$dir/db"
  answer=$(cgi "$dir/db" "-p+-c+tvstore.cfg+K-101")
  mv "$dir/db/bin/tvstore.cfg.good" "$dir/db/bin/tvstore.cfg"
  [ "$(cat "$dir/db/run.status")" = 250 ] || fail "down database ($reason): the run ended with $(cat "$dir/db/run.status"), not -6"
  grep -q "$reason" "$dir/db/run.err" || fail "down database: '$reason' is not on standard error: $(cat "$dir/db/run.err")"
  grep -q "$reason" "$dir/db/cgi.err" || fail "down database: the on-demand request does not say '$reason'"
  [[ "$answer" == *"status 250" ]] || fail "down database: the on-demand request ended with ${answer##*status }"
  if [ "$backend" = pgsql ] && grep -qF "$password" "$dir/db/run.err" "$dir/db/cgi.err"; then
    fail "the password appears in an error message"
  fi
  [ "$(cd "$dir/db/htdocs" && find . -type f | sort | md5sum)" = "$before" ] || fail "down database: pages were deleted"
  [ "$(md5sum <"$dir/db/templates/Rbk4Tuw6")" = "$list_before" ] || fail "down database: the deletion list changed"
  ok "down database: -6, '$reason' on standard error, nothing deleted"
done

checks_done "tree test ($backend)"
