#!/bin/bash
# Builds the store of docs/first-store.md from the page's own code blocks (each
# fenced block after a line "File `PATH`:"), then runs
# leafpress on it as the page says: the check must find nothing, the full run
# must succeed and write exactly the files the page lists (its "pages" block),
# every marker of the templates must be replaced, and every page must be valid
# HTML5 for the checkers of check_html5.sh.
#
#   first_store_test.sh SOURCE_DIR LEAFPRESS_BIN WORK_DIR
set -euo pipefail
src=${1:?source dir}
bin=${2:?leafpress binary}
work=${3:?work dir}
doc="$src/docs/first-store.md"

rm -rf "$work"
mkdir -p "$work/store/htdocs"
store="$work/store"

# The blocks: a line "File `PATH`:" names the file of the fenced block after it
# (store/PATH); "The files written below `htdocs/store/`:" names the list of pages.
awk -v store="$store" -v list="$work/pages.expected" '
  /^```/ && out != "" { close(out); out = ""; next }
  /^```/ && next_out != "" { out = next_out; next_out = ""; printf "" > out; next }
  /^File `[^`]+`:$/ { path = $0; sub(/^File `/, "", path); sub(/`:$/, "", path); next_out = store "/" path
                     d = next_out; sub(/\/[^\/]*$/, "", d); system("mkdir -p \"" d "\""); n++; next }
  /^The files written below `htdocs\/store\/`:$/ { next_out = list; next }
  out != "" { print > out }
  END { if (n < 8) { print "only " n " files found in the page" > "/dev/stderr"; exit 1 } }
' "$doc"
[ -s "$work/pages.expected" ] || { echo "FAIL: the page lists no pages"; exit 1; }
grep -q $'\t' "$store/bin/tvstore.cfg" || { echo "FAIL: the store configuration lost its TABs"; exit 1; }
ln -s "$bin" "$store/bin/leafpress"

cd "$store/bin"
status=0
./leafpress --check -c tvstore.cfg >"$work/check.out" 2>&1 || status=$?
if [ "$status" -ne 0 ] || grep -qE ': (error|warning): ' "$work/check.out"; then
  cat "$work/check.out"; echo "FAIL: --check exit status $status"; exit 1
fi
status=0
./leafpress -c tvstore.cfg -o ../htdocs >"$work/run.out" 2>&1 || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/run.out" ]; then
  cat "$work/run.out"; echo "FAIL: the run's exit status $status (the page promises 0 and no failed page)"; exit 1
fi

(cd "$store/htdocs/store" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/pages.written"
LC_ALL=C sort "$work/pages.expected" >"$work/pages.sorted"
if ! diff -u "$work/pages.sorted" "$work/pages.written"; then
  echo "FAIL: the run wrote other files than the page lists"; exit 1
fi
if grep -lE 'PAGEGEN_|PG_[A-Z]+#|%%(PRODUCT|CATEGORY)\.' "$store"/htdocs/store/*.html; then
  echo "FAIL: markers left in the pages above"; exit 1
fi
bash "$src/tests/docs/check_html5.sh" "$store"/htdocs/store/*.html
echo "first store: $(wc -l <"$work/pages.written") files as documented"
