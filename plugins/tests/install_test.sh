#!/bin/sh
# install_test.sh BUILD_DIR SOURCE_DIR: `cmake --install` into a temporary prefix puts
# leafpress-import beside leafpress and both plug-ins in the library directory, and the
# installed programs move the demo store onto SQLite: its pages are those of the text files.
set -eu
build=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }
lib=$(find "$tmp/prefix" -name libleafpress-sqlite.so -printf '%h\n' | head -n 1)
for f in bin/leafpress bin/leafpress-import; do
  [ -x "$tmp/prefix/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done
for f in libleafpress-sqlite.so libleafpress-pgsql.so; do
  [ -n "$lib" ] && [ -f "$lib/$f" ] || { echo "FAIL: $f not installed"; find "$tmp/prefix"; exit 1; }
done
man="$tmp/prefix/share/man/man1/leafpress-import.1"
grep -q '^\.TH LEAFPRESS-IMPORT 1' "$man" 2>/dev/null || { echo "FAIL: no leafpress-import(1) manual page installed"; exit 1; }
# --help is asked for: the usage on standard output, status 0; a wrong command line gets it on
# standard error with 2.
status=0
"$tmp/prefix/bin/leafpress-import" --help >"$tmp/help.out" 2>"$tmp/help.err" || status=$?
[ "$status" -eq 0 ] && [ ! -s "$tmp/help.err" ] && grep -q '^usage: leafpress-import \[-q\] import TARGET PRODUCTDB$' "$tmp/help.out" ||
  { echo "FAIL: leafpress-import --help ended with $status"; cat "$tmp/help.out" "$tmp/help.err"; exit 1; }
status=0
"$tmp/prefix/bin/leafpress-import" import >"$tmp/bad.out" 2>"$tmp/bad.err" || status=$?
[ "$status" -eq 2 ] && [ ! -s "$tmp/bad.out" ] && cmp -s "$tmp/help.out" "$tmp/bad.err" ||
  { echo "FAIL: a wrong command line ended with $status"; cat "$tmp/bad.out" "$tmp/bad.err"; exit 1; }

for variant in text sqlite; do
  cp -R "$src/examples/demo-store" "$tmp/$variant"
  ln -s "$tmp/prefix/bin/leafpress" "$tmp/$variant/bin/leafpress"
done
# The three steps of moving a store onto SQLite.
"$tmp/prefix/bin/leafpress-import" -q import "sqlite:$tmp/sqlite/data/products.sqlite" "$tmp/sqlite/data/products.txt"
printf 'ProductAPILibrary\t%s\n' "$lib/libleafpress-sqlite.so" >>"$tmp/sqlite/bin/tvstore.cfg"
printf 'ProductAPILibConfig\t../data/products.sqlite\n' >>"$tmp/sqlite/bin/tvstore.cfg"
rm "$tmp/sqlite/data/products.txt" "$tmp/sqlite/data/products.cdb"
for variant in text sqlite; do
  (cd "$tmp/$variant/bin" && ./leafpress -c tvstore.cfg -o ../htdocs -s 0 >../run.log 2>&1) || true
done
[ -f "$tmp/sqlite/htdocs/store/p-K-101.html" ] || { echo "FAIL: no product pages from SQLite"; cat "$tmp/sqlite/run.log"; exit 1; }
diff -r "$tmp/text/htdocs" "$tmp/sqlite/htdocs" || { echo "FAIL: the installed plug-in writes other pages"; exit 1; }
echo "install test passed: $(find "$tmp/sqlite/htdocs" -type f | wc -l) files the same"
