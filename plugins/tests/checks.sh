# Checks of the shell tests, sourced: each check says ok or FAIL on a line of
# its own, and checks_done ends the test with the count of failures.
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok   $*"; }

# checks_done WHAT: exit 1 after a failed check, or say that WHAT passed.
checks_done() {
  [ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
  echo "$1 passed"
}

# demo_store_on_pg SOURCE_DIR BUILD_DIR WORK_DIR: WORK_DIR made anew (a server left running in
# WORK_DIR/pg stopped first), a server of its own in WORK_DIR/pg whose database demo holds the
# demo store's products, and a copy of the store in WORK_DIR/store served from it; sets server
# (the server's connection string), db (the database's) and store.
demo_store_on_pg() {
  if [ -d "$3/pg" ]; then sh "$1/plugins/tests/pgserver.sh" stop "$3/pg" || true; fi
  rm -rf "$3"
  mkdir -p "$3"
  server=$(sh "$1/plugins/tests/pgserver.sh" start "$3/pg")
  db="${server/dbname=postgres/dbname=demo}"
  psql -q "$server" -c "CREATE DATABASE demo" >/dev/null
  store="$3/store"
  cp -R "$1/examples/demo-store" "$store"
  ln -sf "$2/leafpress" "$store/bin/leafpress"
  "$2/plugins/leafpress-import" -q import "pgsql:$db" "$store/data/products.txt" || fail "the import failed"
  mv "$store/data/products.txt" "$store/data/products.txt.imported"
  printf 'ProductAPILibrary\t%s\nProductAPILibConfig\t%s\n' "$2/plugins/libleafpress-pgsql.so" "$db" \
    >>"$store/bin/tvstore.cfg"
}
