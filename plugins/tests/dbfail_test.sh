#!/bin/bash
# A database that fails during a full run fails the run:
#
#   dbfail_test.sh SOURCE_DIR BUILD_DIR WORK_DIR pgsql|sqlite
#
# A store of 1200 products whose product pages each walk the category table
# is generated once through the plug-in; then the database fails at a set
# point of a second run (tests/failinject.cpp runs the fault when the records
# passed back reach a count): pgsql, a server of the test's own stopped, or
# refusing the database's connections, in the middle of the SKU list's walk or
# of the product pages, with one page job and with four; sqlite, a page of the
# product table overwritten in the middle, and a journal left by a killed
# writer. Every such run must end with -6 (exit status 250) within seconds,
# say why on standard error in few lines and without the password, and leave
# every page of the first run as it was. The first run is then repeated and
# writes the same tree, and an on-demand page of the failed database is a 500.
set -euo pipefail
src=${1:?source dir}
build=${2:?build dir}
work=${3:?work dir}
backend=${4:?pgsql or sqlite}
here="$src/plugins/tests"
plugin="$build/plugins/libleafpress-$backend.so"
inject="$build/plugins/tests/libleafpress-failinject.so"
products=1200
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok   $*"; }

[ "$backend" != pgsql ] || [ ! -d "$work/pg" ] || sh "$here/pgserver.sh" stop "$work/pg" || true
rm -rf "$work"
mkdir -p "$work"
cleanup() { [ "$backend" != pgsql ] || sh "$here/pgserver.sh" stop "$work/pg" || true; }
trap cleanup EXIT

set_config() {
  awk -F'\t' -v key="$2" -v value="$3" 'BEGIN { OFS = "\t" }
    $1 == key { next } { print } END { print key, value }' "$1" >"$1.new"
  mv "$1.new" "$1"
}

if [ "$backend" = pgsql ]; then
  server=$(sh "$here/pgserver.sh" start "$work/pg")
  password=$(cat "$work/pg/password")
else
  password=""
fi

# layout NAME LAYOUT: store NAME of make_store.py's LAYOUT in WORK/NAME, imported into a
# database of its own, read through the fault library; target_NAME is that database.
layout() {
  local dir="$work/$1" target
  python3 "$src/bench/make_store.py" "$products" "$dir" --layout "$2" >/dev/null
  # The department list of every product page reads the category table, without writing
  # pages of its own.
  sed -i 's/ CategoryTemplate=bench\/dept.html//' "$dir/templates/bench/product.html"
  ln -sf "$build/leafpress" "$dir/bin/leafpress"
  if [ "$backend" = pgsql ]; then
    psql -q "$server" -c "CREATE DATABASE $1" >/dev/null
    target="${server/dbname=postgres/dbname=$1}"
  else
    target="$work/$1.sqlite"
  fi
  "$build/plugins/leafpress-import" -q import "$backend:$target" "$dir/data/products.txt"
  mv "$dir/data/products.txt" "$dir/data/products.txt.imported"
  set_config "$dir/bin/tvstore.cfg" ProductAPILibrary "$inject"
  set_config "$dir/bin/tvstore.cfg" ProductAPILibConfig "$target"
  eval "target_$1=\$target"
}
# reimport NAME: store NAME's database as its first run read it.
reimport() {
  local data="$work/$1/data" target
  eval "target=\$target_$1"
  mv "$data/products.txt.imported" "$data/products.txt"
  "$build/plugins/leafpress-import" -q import "$backend:$target" "$data/products.txt"
  mv "$data/products.txt" "$data/products.txt.imported"
}
export LP_INJECT_PLUGIN="$plugin" LP_INJECT_ONCE="$work/injected"

# run STORE JOBS AFTER COMMAND: a full run whose fault COMMAND runs after AFTER records (0: none).
run() {
  set_config "$work/$1/bin/tvstore.cfg" PageGenJobs "$2"
  rm -f "$work/injected"
  local status=0 start end
  start=$(date +%s%N)
  (cd "$work/$1/bin" && LP_INJECT_AFTER="$3" LP_INJECT_COMMAND="$4" timeout 60 ./leafpress -c tvstore.cfg \
    -o ../htdocs -s 0 >"$work/run.out" 2>"$work/run.err") || status=$?
  end=$(date +%s%N)
  echo "$status" >"$work/run.status"
  echo $(((end - start) / 1000000)) >"$work/run.ms"
}
tree() { (cd "$work/$1/htdocs" && find . -type f -print0 | sort -z | xargs -0 md5sum); }

# first_run STORE: the pages every later run must leave as they are.
first_run() {
  run "$1" 1 0 true
  [ "$(cat "$work/run.status")" = 0 ] ||
    { echo "FAIL: the first run ended with $(cat "$work/run.status"): $(head -3 "$work/run.err")"; exit 1; }
  tree "$1" >"$work/$1.tree"
  [ "$(wc -l <"$work/$1.tree")" -gt "$products" ] || { echo "FAIL: the first run of $1 wrote too few files"; exit 1; }
  sort "$work/$1/templates/Rbk4Tuw6" >"$work/$1.list"
}

# same_pages STORE NAME: the store's pages are those of its first run.
same_pages() {
  tree "$1" >"$work/tree.now"
  cmp -s "$work/$1.tree" "$work/tree.now" && return 0
  fail "$2: $(diff "$work/$1.tree" "$work/tree.now" | grep -c '^<') of $(wc -l <"$work/$1.tree") files gone or changed"
  return 1
}

# expect_failure STORE NAME REASON: the last run failed as it must.
expect_failure() {
  local name=$2 reason=$3 lines before=$failures
  lines=$(wc -l <"$work/run.err")
  echo "     $name: exit $(cat "$work/run.status") in $(cat "$work/run.ms") ms, $lines lines on standard error"
  [ "$(cat "$work/run.status")" = 250 ] ||
    fail "$name: the run ended with $(cat "$work/run.status"), not -6; $(head -3 "$work/run.err")"
  grep -qE "$reason" "$work/run.err" || fail "$name: '$reason' is not on standard error: $(head -5 "$work/run.err")"
  [ "$lines" -le 40 ] || fail "$name: $lines lines on standard error"
  [ "$(cat "$work/run.ms")" -le 20000 ] || fail "$name: the run took $(cat "$work/run.ms") ms"
  if [ -n "$password" ] && grep -qF "$password" "$work/run.err" "$work/run.out"; then
    fail "$name: the password is in the run's output"
  fi
  same_pages "$1" "$name" || true
  # The deletion list still names every file of the first run, whatever it adds.
  [ -z "$(sort "$work/$1/templates/Rbk4Tuw6" | comm -23 "$work/$1.list" -)" ] ||
    fail "$name: the deletion list lost files of the first run"
  [ "$failures" -ne "$before" ] || ok "$name: -6, the reason on standard error, all files as they were"
}

# Two stores: "lists", whose product pages read the category table (in this process: a
# category list keeps pages from workers), and "plain", whose product pages go to 4 workers.
layout lists sidebar
layout plain plain
first_run lists
first_run plain

# The records a run passes back before its product pages: the check of the first one and the
# walk, which reads 500 rows at a time. A page of "lists" reads 20 more.
walked=$((1 + products))
inpages=$((walked + 20 * 30))
if [ "$backend" = pgsql ]; then
  stop="sh '$here/pgserver.sh' stop '$work/pg'"
  # refuse DATABASE: the command that has the server refuse the database's connections.
  refuse() {
    cat >"$work/refuse.sql" <<SQL
ALTER DATABASE $1 ALLOW_CONNECTIONS false;
SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = '$1';
SQL
    echo "psql -q '$server' -f '$work/refuse.sql' >/dev/null"
  }
  lost="server closed the connection|terminating connection|connection holding the run's snapshot was lost"
  # Store, page jobs, records passed back before the fault, the fault, what standard error says.
  cases=(
    "lists 1 700 stop $lost"
    "plain 4 700 stop $lost"
    "lists 1 $inpages stop $lost"
    "plain 4 $walked stop No such file or directory"
    "lists 1 $inpages refuse $lost"
    "plain 4 $walked refuse is not currently accepting connections|does not allow connections"
  )
  for c in "${cases[@]}"; do
    read -r name jobs after fault reason <<<"$c"
    command=$stop
    [ "$fault" = refuse ] && command=$(refuse "$name")
    run "$name" "$jobs" "$after" "$command"
    [ -f "$work/injected" ] || fail "$name: the fault was not injected"
    expect_failure "$name" "$name: $fault after $after records, $jobs job(s)" "$reason"
    if [ "$fault" = stop ]; then
      sh "$here/pgserver.sh" restart "$work/pg"
    else
      psql -q "$server" -c "ALTER DATABASE $name ALLOW_CONNECTIONS true" >/dev/null
    fi
  done
  # A commit in the middle of the walk shows in none of the run's pages.
  price=$(psql -Atq "$target_lists" -c "SELECT col FROM leafpress_columns WHERE tbl = 'products' AND attr = 'PRICE'")
  echo "UPDATE products SET \"$price\" = '0.01'" >"$work/commit.sql"
  run lists 1 700 "psql -q '$target_lists' -f '$work/commit.sql' >/dev/null"
  [ -f "$work/injected" ] || fail "commit: the fault was not injected"
  [ "$(cat "$work/run.status")" = 0 ] || fail "a commit during the run: it ended with $(cat "$work/run.status")"
  same_pages lists "a commit during the walk" && ok "a commit during the walk shows in none of the run's pages"
  reimport lists
  # A server that is down from the start, for a full run and for a page on demand (a 500).
  sh "$here/pgserver.sh" stop "$work/pg"
  run plain 4 0 true
  expect_failure plain "a server that is down" "No such file or directory"
  answer=$(cd "$work/plain/bin" && env -i PATH="$PATH" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET \
    QUERY_STRING="-p+-c+tvstore.cfg+P000001" LP_INJECT_PLUGIN="$plugin" ./leafpress 2>/dev/null | head -1) || true
  [[ "$answer" == *500* ]] || fail "on demand with the server down: '$answer', not a 500"
  sh "$here/pgserver.sh" restart "$work/pg"
else
  # A page of the product table in the middle, overwritten.
  for name in lists plain; do
    eval "target=\$target_$name"
    cp "$target" "$work/good.sqlite"
    python3 - "$target" <<'PY'
import sqlite3, sys
db = sys.argv[1]
c = sqlite3.connect(db)
size = c.execute("PRAGMA page_size").fetchone()[0]
leaves = [r[0] for r in c.execute(
    "SELECT pageno FROM dbstat WHERE name = 'products' AND pagetype = 'leaf' ORDER BY pageno")]
c.close()
with open(db, "r+b") as f:
    f.seek((leaves[len(leaves) // 2] - 1) * size)
    f.write(b"\x0d" + b"\xff" * (size - 1))
PY
    jobs=1
    [ "$name" = plain ] && jobs=4
    run "$name" "$jobs" 0 true
    expect_failure "$name" "$name: a corrupt page in the product table, $jobs job(s)" "malformed"
    cp "$work/good.sqlite" "$target"
  done
  # A writer killed in the middle of its transaction leaves a journal that a reader cannot roll back.
  python3 - "$target_lists" <<'PY'
import os, sqlite3, sys
if os.fork() == 0:
    c = sqlite3.connect(sys.argv[1], isolation_level=None)
    c.execute("PRAGMA journal_mode = DELETE")
    c.execute("PRAGMA cache_size = 2")
    c.execute("BEGIN")
    c.execute("UPDATE products SET lp_key = lp_key || 'x'")
    os.kill(os.getpid(), 9)
os.wait()
PY
  [ -s "$target_lists-journal" ] || fail "no journal was left"
  run lists 1 0 true
  expect_failure lists "a journal left by a killed writer" "cannot read .*lists.sqlite"
  ! grep -q "no table" "$work/run.err" || fail "a journal left by a killed writer: the message says the table is missing"
  rm -f "$target_lists-journal"
  reimport lists
fi

# The database back: the same pages again.
for name in lists plain; do
  run "$name" 4 0 true
  [ "$(cat "$work/run.status")" = 0 ] || fail "$name: the run after the faults ended with $(cat "$work/run.status")"
  same_pages "$name" "$name: the run after the faults" && ok "$name: the run after the faults writes the same files"
done

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "database failure test ($backend) passed"
