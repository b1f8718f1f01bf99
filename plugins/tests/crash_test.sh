#!/bin/bash
# An import that is stopped half-way never takes the store down:
#
#   crash_test.sh SOURCE_DIR BUILD_DIR WORK_DIR sqlite|pgsql
#
# A store of 300 products is imported and its pages noted (an on-demand product
# page and a full run). Then a new catalogue of 20,000 products is imported and
#   - paused half-way (the importer reads its product database from a pipe that
#     the test fills): an on-demand page answers at once, with the old catalogue;
#   - killed there with SIGKILL;
#   - stopped by a full disk (a write-failure injector: preloaded into the
#     importer for SQLite, into the database server for PostgreSQL).
# After each, the on-demand page and a full run are the old ones byte for byte.
# Then the new catalogue goes in, and the page shows it. PostgreSQL runs on a
# server of the test's own, so that the injector can be preloaded into it.
set -euo pipefail
src=${1:?source dir}
build=${2:?build dir}
work=${3:?work dir}
backend=${4:?sqlite or pgsql}
plugin="$build/plugins/libleafpress-$backend.so"
import="$build/plugins/leafpress-import"
# shellcheck source=checks.sh
. "$src/plugins/tests/checks.sh"

if [ -d "$work/pg" ]; then sh "$src/plugins/tests/pgserver.sh" stop "$work/pg" || true; fi
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd -P)
chmod 755 "$work"
cleanup() {
  if [ -d "$work/pg" ]; then sh "$src/plugins/tests/pgserver.sh" stop "$work/pg" || true; fi
}
trap cleanup EXIT

# The store, configured from bin/; old/ and new/ hold the two catalogues.
store="$work/store"
python3 - /work/shared/bench "$store" 20000 <<'PY'
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import make_store
make_store.write_leafpress(Path(sys.argv[2]), make_store.make_products(int(sys.argv[3])))
PY
mv "$store/leafpress/"* "$store/" && rmdir "$store/leafpress"
sed -i "s|$store/leafpress|$store|g" "$store/tvstore.cfg"
mv "$store/tvstore.cfg" "$store/bin/tvstore.cfg"
ln -s "$build/leafpress" "$store/bin/leafpress"
mkdir -p "$work/old" "$work/new" "$work/feed"
head -n 301 "$store/products.txt" >"$work/old/products.txt"
# The new catalogue renames every product.
awk 'BEGIN { FS = OFS = "\t" } NR > 1 { $2 = "Renamed " $2 } { print }' "$store/products.txt" >"$work/new/products.txt"
for d in old new feed; do cp "$store/products.cdb" "$work/$d/products.cdb"; done
rm "$store/products.txt" "$store/products.cdb"

enospc="$build/tests/faultfs/liblp_enospc.so"
diskfull="$work/disk-is-full"
if [ "$backend" = sqlite ]; then
  mkdir "$work/db"
  target="$work/db/products.sqlite"
else
  # The server's own copy of the injector: the build's may carry a sanitizer's runtime.
  cc -shared -fPIC -O1 -o "$work/enospc-server.so" "$src/tests/faultfs/enospc.c" -ldl
  # The database postgres has the fixed OID 5: its files are in data/base/5. The
  # disk fills up while the file $diskfull exists, after a megabyte per process.
  server=$(LD_PRELOAD="$work/enospc-server.so" LP_FAIL_DIR="$work/pg/data/base/5" LP_FAIL_FLAG="$diskfull" \
    LP_FAIL_AFTER=1000000 sh "$src/plugins/tests/pgserver.sh" start "$work/pg")
  [ "$(psql -qAt "$server" -c "SELECT oid FROM pg_database WHERE datname = 'postgres'")" = 5 ] ||
    { echo "FAIL: the database postgres is not in data/base/5"; exit 1; }
  target=$server
fi
printf 'ProductAPILibrary\t%s\nProductAPILibConfig\t%s\n' "$plugin" "$target" >>"$store/bin/tvstore.cfg"

# page: the on-demand answer for a product of both catalogues, then its exit status.
page() {
  local status=0
  (cd "$store/bin" && env -i PATH="$PATH" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET \
    QUERY_STRING="-p+-c+tvstore.cfg+P000007" PATH_INFO=/store/index.html \
    PATH_TRANSLATED="$store/htdocs/store/index.html" timeout 5 ./leafpress 2>"$work/page.err") || status=$?
  echo "status $status"
}
# full_run OUT: a full run into OUT; its standard output and exit status in OUT.result.
full_run() {
  local status=0
  rm -rf "$1" "$store/templates/Rbk4Tuw6"
  (cd "$store/bin" && ./leafpress -c tvstore.cfg -o "$1" -s 0 >"$1.result" 2>"$1.err") || status=$?
  echo "status $status" >>"$1.result"
}
# served WHEN: the on-demand page and a full run are the old catalogue's.
served() {
  if [ "$(page)" = "$old_page" ]; then ok "$1: the on-demand page is the old one"; else
    fail "$1: the on-demand page changed: $(page | tail -n 1); $(head -n 3 "$work/page.err")"
  fi
  full_run "$work/after"
  if diff -r "$work/ref" "$work/after" >"$work/tree.diff" && cmp -s "$work/ref.result" "$work/after.result"; then
    ok "$1: a full run writes the old $(find "$work/ref" -type f | wc -l) files"
  else
    fail "$1: a full run differs ($work/tree.diff; $(tail -n 1 "$work/after.result")); $(head -n 3 "$work/after.err")"
  fi
}

"$import" -q import "$backend:$target" "$work/old/products.txt" || { echo "FAIL: the first import"; exit 1; }
old_page=$(page)
full_run "$work/ref"
[[ "$old_page" == *"status 0" && "$old_page" == *P000007* ]] || { echo "FAIL: no product page: $old_page"; exit 1; }
[ "$(find "$work/ref" -name 'p-*.html' | wc -l)" -eq 300 ] || { echo "FAIL: the full run wrote no product pages"; exit 1; }

# A paused import: the first 10,000 products have gone in, the rest wait in the pipe.
rm -f "$work/feed/products.txt"
mkfifo "$work/feed/products.txt"
"$import" -q import "$backend:$target" "$work/feed/products.txt" 2>"$work/import.err" &
importer=$!
exec 3>"$work/feed/products.txt"
# head ends once the importer has read all but the pipe's buffer.
head -n 10001 "$work/new/products.txt" >&3
started=$(date +%s%N)
during=$(page)
took=$((($(date +%s%N) - started) / 1000000))
if [ "$during" = "$old_page" ]; then ok "paused import: the on-demand page is the old one ($took ms)"; else
  fail "paused import: the on-demand page is not the old one after $took ms: $(tail -n 1 <<<"$during"); $(head -n 3 "$work/page.err")"
fi
kill -KILL "$importer"
wait "$importer" 2>/dev/null || true
exec 3>&-
served "import killed"

# A full disk half-way through the import.
if [ "$backend" = sqlite ]; then
  [ -f "$target.lp-import" ] || fail "import killed: the importer's file is not there"
  before=$(md5sum <"$target")
  status=0
  LD_PRELOAD="$enospc" LP_FAIL_DIR="$work/db" LP_FAIL_AFTER=2000000 \
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" "$import" -q import "$backend:$target" "$work/new/products.txt" 2>"$work/import.err" || status=$?
else
  touch "$diskfull"
  status=0
  "$import" -q import "$backend:$target" "$work/new/products.txt" 2>"$work/import.err" || status=$?
fi
[ "$status" -ne 0 ] || fail "full disk: the import did not fail"
grep -Eq "disk is full|No space left on device" "$work/import.err" ||
  fail "full disk: the import does not say so: $(head -n 3 "$work/import.err")"
served "full disk"
if [ "$backend" = sqlite ]; then
  # The file that the killed import left went with the failed one.
  [ "$(md5sum <"$target")" = "$before" ] && [ "$(ls "$work/db")" = products.sqlite ] ||
    fail "full disk: the database directory changed: $(ls -l "$work/db")"
else
  rm "$diskfull"
fi

# With room again, the new catalogue goes in: its page is no longer the old one.
if [ "$backend" = sqlite ]; then
  chmod 640 "$target"
  # A reader that has the old file open goes on reading the old catalogue.
  python3 - "$target" "$import" "$work/new/products.txt" <<'PY' || fail "a reader of the old file did not keep the old catalogue"
import sqlite3, subprocess, sys
name = "SELECT NAME FROM products WHERE SKU = 'P000007'"
reader = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
before = reader.execute(name).fetchone()
subprocess.run([sys.argv[2], "-q", "import", "sqlite:" + sys.argv[1], sys.argv[3]], check=True)
kept = reader.execute(name).fetchone()
fresh = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True).execute(name).fetchone()
print("reader: %s, then %s; a new reader: %s" % (before, kept, fresh))
sys.exit(0 if kept == before and fresh == ("Renamed " + before[0],) else 1)
PY
  [ "$(stat -c %a "$target")" = 640 ] || fail "the import changed the file's mode to $(stat -c %a "$target")"
  leftovers=$(find "$work/db" -name '*.lp-import*' -o -name '*-journal')
  [ -z "$leftovers" ] || fail "files left beside the database: $leftovers"
else
  # A leftover of another version's import is cleared; a statement that a
  # reader prepared before the import reads the new tables.
  psql -q "$server" -c "CREATE TABLE lp_new_products (junk integer)"
  prepared=$(psql -qAt "$server" <<SQL
PREPARE name AS SELECT "NAME" FROM products WHERE "SKU" = 'P000007';
EXECUTE name;
\! "$import" -q import "$backend:$target" "$work/new/products.txt" >&2
EXECUTE name;
SQL
  )
  [ "$(sed -n 2p <<<"$prepared")" = "Renamed $(sed -n 1p <<<"$prepared")" ] ||
    fail "a statement prepared before the import does not read the new catalogue: $prepared"
  relations=$(psql -qAt "$server" -c "SELECT string_agg(relname, ' ' ORDER BY relname) FROM pg_class WHERE relnamespace = 'public'::regnamespace")
  [ "$relations" = "categories categories_lp_key categories_lp_pos_seq categories_pkey leafpress_changes leafpress_changes_id_seq leafpress_changes_pkey leafpress_changes_xid leafpress_columns leafpress_columns_pkey leafpress_feed leafpress_list_templates leafpress_lists leafpress_lists_pkey leafpress_tables leafpress_tables_pkey products products_lp_key products_lp_list products_lp_pos_seq products_pkey" ] ||
    fail "the swapped tables are not those of an import: $relations"
fi
new_page=$(page)
[[ "$new_page" == *"Renamed "* && "$new_page" == *"status 0" ]] || fail "the new catalogue is not served: $(tail -n 1 <<<"$new_page")"
if [ "$backend" = sqlite ]; then
  # A writer of the shop's that dies half-way leaves a hot journal beside the
  # file: the import rolls it back, and the new file gets no journal of the old one.
  python3 - "$target" <<'PY'
import subprocess, sys
writer = """
import os, signal, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA cache_size = 1")
db.execute("BEGIN")
db.execute("UPDATE products SET NAME = 'Half-written'")
os.kill(os.getpid(), signal.SIGKILL)
"""
subprocess.run([sys.executable, "-c", writer, sys.argv[1]])
PY
  [ -s "$target-journal" ] || fail "the dead writer left no journal"
fi
# And the old one again, through a second swap.
"$import" -q import "$backend:$target" "$work/old/products.txt" || fail "importing the old catalogue again"
served "imported again"

if [ "$backend" = pgsql ]; then
  # A reader that holds the products table (a long report, say): the import
  # waits for it at the swap, and pages are served meanwhile.
  psql -qAt "$server" -c "BEGIN" -c "LOCK TABLE products IN ACCESS SHARE MODE" -c "SELECT pg_sleep(60)" \
    >/dev/null 2>&1 &
  holder=$!
  "$import" -q import "$backend:$target" "$work/new/products.txt" 2>"$work/import.err" &
  importer=$!
  swapping="SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'ROLLBACK TO SAVEPOINT lp_swap%'
    OR query LIKE 'LOCK TABLE % IN ACCESS EXCLUSIVE MODE'"
  for _ in $(seq 300); do
    [ "$(psql -qAt "$server" -c "$swapping")" = 1 ] && break
    sleep 0.1
  done
  [ "$(psql -qAt "$server" -c "$swapping")" = 1 ] || fail "held table: the import does not wait at the swap"
  started=$(date +%s%N)
  during=$(page)
  took=$((($(date +%s%N) - started) / 1000000))
  if [ "$during" = "$old_page" ]; then ok "held table: the on-demand page is the old one ($took ms)"; else
    fail "held table: the on-demand page is not the old one after $took ms: $(tail -n 1 <<<"$during")"
  fi
  psql -qAt "$server" -c "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE '%pg_sleep(60)%' AND pid <> pg_backend_pid()" >/dev/null
  wait "$holder" || true
  wait "$importer" || fail "held table: the import failed: $(head -n 3 "$work/import.err")"
  [[ "$(page)" == *"Renamed "* ]] || fail "held table: the new catalogue is not served after the import"
fi

checks_done "crash test ($backend)"
