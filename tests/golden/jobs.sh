#!/bin/bash
# Product page workers ("PageGenJobs"): the runs of a store with 3 and with 8
# jobs leave the same tree as with 1 (pages, deletion list, template files,
# store configuration but for its PageGenJobs line) and give the same standard
# output (the failed-page list), standard error and exit status, byte for byte.
# Workers are started where the pages allow it and not where they do not; a
# worker that dies fails the run loudly; values that are no number of jobs are
# named and the run goes on as with 1 job (or the most).
#   jobs.sh SOURCE_DIR LEAFPRESS_BIN PROCWATCH_LIB WORK_DIR
set -euo pipefail
src=${1:?source dir}
bin=$(realpath "${2:?leafpress binary}")
watch=$(realpath "${3:?procwatch library}")
work=${4:?work dir}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

# 203 products: 3 and 8 jobs do not divide them.
BENCH_PRODUCTS=203
# shellcheck source=stores.sh
source "$(dirname "$0")/stores.sh"

fail=0
failed() { echo "FAIL: $*" >&2; fail=1; }

# run LABEL ARGS...: runs leafpress in $work/store; its outputs and status go to
# the store's runs/, the number of processes it forked to $work/forks.LABEL.
run() {
  local label=$1 status=0
  shift
  mkdir -p "$work/store/runs"
  : >"$work/forks.$label"
  (cd "$work/store/bin" && env -u GATEWAY_INTERFACE -u QUERY_STRING LD_PRELOAD="$watch" \
    LP_FORK_LOG="$work/forks.$label" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
    ./leafpress "$@") >"$work/store/runs/$label.stdout" 2>"$work/store/runs/$label.stderr" || status=$?
  echo "$status" >"$work/store/runs/$label.status"
}
forks() { wc -l <"$work/forks.$1"; }
set_jobs() { printf 'PageGenJobs\t%s\n' "$1" >>"$work/store/bin/tvstore.cfg"; }
without_jobs() { grep -v '^PageGenJobs' "$1" || true; }

# The runs of every store: a full run, a second one over it, and a run of a
# SKU list with SKUs that the database does not have.
skus=$(seq -f 'SKU%06g' 1 40 | tr '\n' ' ')
runs() {
  run full -s 0 -c tvstore.cfg -o ../htdocs
  run again -s 0 -c tvstore.cfg -o ../htdocs
  # shellcheck disable=SC2086
  run skus -c tvstore.cfg -o ../htdocs $skus NOSUCH1 NOSUCH2
}

# Every 7th product names a template whose file is missing, one a template the set does not have.
break_products() {
  local d=$work/store
  printf 'ProductPage2\tBroken;bench/missing.html\n' >>"$d/templates/bench.cfg"
  awk -F'\t' 'BEGIN { OFS = "\t" } NR > 1 && NR % 7 == 0 { $8 = "Broken" } NR == 100 { $8 = "Nowhere" } { print }' \
    "$d/data/products.txt" >"$d/data/products.new"
  mv "$d/data/products.new" "$d/data/products.txt"
}

# identity NAME LAYOUT SETUP WORKERS: lays the store out for 1, 3 and 8 jobs,
# runs it and compares; WORKERS "yes" when the full runs must start workers.
identity() {
  local name=$1 layout=$2 setup=$3 workers=$4 j
  for j in 1 3 8; do
    lay_out store bench "$layout"
    $setup
    set_jobs "$j"
    runs
    mv "$work/store" "$work/$name.j$j"
    for l in full again skus; do mv "$work/forks.$l" "$work/$name.j$j.forks.$l"; done
  done
  for j in 3 8; do
    local a=$work/$name.j1 b=$work/$name.j$j
    local extra=$(($(wc -l <"$b.forks.full") - $(wc -l <"$a.forks.full")))
    if [ "$workers" = yes ] && [ "$extra" -ne "$j" ]; then failed "$name: $j jobs started $extra workers"; fi
    if [ "$workers" = no ] && [ "$extra" -ne 0 ]; then failed "$name: $j jobs started $extra workers, expected none"; fi
    # The SKU index names the database file it was made from by its identity.
    if ! diff -r --no-dereference -x tvstore.cfg -x '*.lpidx' -x '*.lplist' "$a" "$b" >"$work/$name.j$j.diff"; then
      failed "$name: $j jobs differ from 1 (see $work/$name.j$j.diff)"
      head -n 20 "$work/$name.j$j.diff" >&2
    elif ! diff <(without_jobs "$a/bin/tvstore.cfg") <(without_jobs "$b/bin/tvstore.cfg") >/dev/null; then
      failed "$name: $j jobs leave another store configuration"
    else
      echo "ok $name: $j jobs ($extra workers) identical to 1 job"
    fi
  done
}

nothing() { :; }
# Each product page's file names itself on standard error as it is made, as a page's own
# message would: the workers' messages must come out in the pages' order.
export LP_SAY_PAGES=1
identity plain plain nothing yes
unset LP_SAY_PAGES
[ "$(grep -c '^page p-SKU' "$work/plain.j8/runs/full.stderr")" -ge 203 ] || failed "plain: the pages did not name themselves"
identity failing plain break_products yes
# A department list on every product page writes the department pages: one process.
identity sidebar sidebar nothing no

# The failing store did fail pages, and the SKU list run listed the unknown SKUs.
grep -q $'^SKU000006\t-7$' "$work/failing.j8/runs/full.stdout" || failed "failing: SKU000006 not in the failed-page list"
grep -q $'^NOSUCH2\t' "$work/failing.j8/runs/skus.stdout" || failed "failing: NOSUCH2 not in the failed-page list"
[ "$(cat "$work/failing.j8/runs/full.status")" != 0 ] || failed "failing: the full run did not fail"

# A worker killed while it writes a chunk of products: the run says so on standard error,
# lists every product of the chunk that it cannot vouch for (and no other), fails, keeps the
# journal that names the worker's files, and the other chunks are merged.
before=$fail
lay_out store bench plain
set_jobs 4
LP_KILL_AT=p-SKU000060.html run killed -s 0 -c tvstore.cfg -o ../htdocs
out=$work/store/runs/killed
status=$(cat "$out.status")
if [ "$status" = 0 ]; then failed "killed: the run succeeded"; fi
said=$(grep -oE 'product page worker [1-4] of 4 was killed by signal 9; [0-9]+ of the [0-9]+ pages of products [0-9]+ to [0-9]+ are not known to be written' "$out.stderr" || true)
read -r lost chunk from to <<<"$(echo "$said" | sed -E 's/.*; ([0-9]+) of the ([0-9]+) pages of products ([0-9]+) to ([0-9]+) .*/\1 \2 \3 \4/')"
if [ -z "$said" ] || [ "$from" -gt 60 ] || [ "$to" -lt 60 ] || [ "$lost" -ne $((to - 59)) ] ||
  [ "$chunk" -ne $((to - from + 1)) ]; then
  failed "killed: no message naming the worker and its chunk: $(cat "$out.stderr")"
else
  want=$(seq -f $'SKU%06g\t-8' 60 "$to")
  got=$(grep $'\t-8$' "$out.stdout" || true)
  [ "$got" = "$want" ] || failed "killed: listed as not written: $got; expected SKU000060 to its chunk's end"
fi
[ -e "$work/store/htdocs/store/p-SKU000203.html" ] || failed "killed: the last chunk's pages are missing"
grep -q 'p-SKU000203.html$' "$work/store/templates/Rbk4Tuw6" || failed "killed: the last chunk's pages are not in the deletion list"
# The lost chunk's list holds what its worker reported and nothing it did not.
grep -q 'p-SKU000059.html$' "$work/store/templates/Rbk4Tuw6" || failed "killed: a page the worker reported is not in the deletion list"
if grep -q 'p-SKU000060.html$' "$work/store/templates/Rbk4Tuw6"; then failed "killed: a page the worker did not report is in the deletion list"; fi
[ -s "$work/store/templates/Rbk4Tuw6.new" ] || failed "killed: the journal is gone"
[ "$fail" = "$before" ] && echo "ok killed worker: run failed with status $status and named the lost chunk"
rm -rf "$work/store"

# Values that are no number of jobs: named on standard error, the run goes on.
before=$fail
lay_out store bench plain
run reference -s 0 -c tvstore.cfg -o ../htdocs
mv "$work/store/htdocs" "$work/reference.htdocs"
while IFS='|' read -r value workers message; do
  sed -i '/^PageGenJobs/d' "$work/store/bin/tvstore.cfg"
  printf 'PageGenJobs\t%s\n' "$value" >>"$work/store/bin/tvstore.cfg"
  rm -rf "$work/store/htdocs"
  run value -s 0 -c tvstore.cfg -o ../htdocs
  got=$(($(forks value) - $(forks reference)))
  err=$(cat "$work/store/runs/value.stderr")
  if [ "$(cat "$work/store/runs/value.status")" != 0 ]; then failed "PageGenJobs '$value': the run failed"; fi
  if [ "$got" -ne "$workers" ]; then failed "PageGenJobs '$value': $got workers, expected $workers"; fi
  if [ -n "$message" ]; then
    case $err in *"\"PageGenJobs\" is \"$value\", $message"*) ;; *) failed "PageGenJobs '$value': message '$err'" ;; esac
  elif [ -n "$err" ]; then
    failed "PageGenJobs '$value': unexpected message '$err'"
  fi
  diff -r "$work/reference.htdocs" "$work/store/htdocs" >/dev/null || failed "PageGenJobs '$value': other pages"
done <<'END'
abc|0|not a number of jobs from 1 to 64; the run uses 1
0|0|not a number of jobs from 1 to 64; the run uses 1
-3|0|not a number of jobs from 1 to 64; the run uses 1
2x|0|not a number of jobs from 1 to 64; the run uses 1
1|0|
2|2|
+5|5|
65|64|more than 64 jobs; the run uses 64
99999999999999999999999|64|more than 64 jobs; the run uses 64
END
[ "$fail" = "$before" ] && echo "ok invalid values"

# Workers that cannot be started: those that were take every chunk, and with none the run
# writes every page itself; the same pages and output either way.
before=$fail
sed -i '/^PageGenJobs/d' "$work/store/bin/tvstore.cfg"
set_jobs 8
for allowed in 0 2; do
  rm -rf "$work/store/htdocs"
  LP_FORKS_ALLOWED=$allowed run forks$allowed -s 0 -c tvstore.cfg -o ../htdocs
  [ "$(cat "$work/store/runs/forks$allowed.status")" = 0 ] || failed "$allowed workers started: the run failed"
  got=$(($(forks "forks$allowed") - $(forks reference)))
  [ "$got" -eq "$allowed" ] || failed "$allowed workers started: $got forks"
  diff -r "$work/reference.htdocs" "$work/store/htdocs" >/dev/null || failed "$allowed workers started: other pages"
  cmp -s "$work/store/runs/reference.stdout" "$work/store/runs/forks$allowed.stdout" ||
    failed "$allowed workers started: other output"
done
[ "$fail" = "$before" ] && echo "ok workers that cannot be started"

# -v and pages on demand stay in one process.
run verbose -v -s 0 -c tvstore.cfg -o ../htdocs
[ "$(forks verbose)" -eq "$(forks reference)" ] || failed "-v started workers"
run ondemand -p -c tvstore.cfg SKU000001
[ "$(forks ondemand)" -eq 0 ] || failed "-p started workers"
rm -rf "$work/store"

# Two SKUs with one page file ("SKU 000002" and "SKU_000002"): one process writes them.
before=$fail
lay_out store bench plain
db=$work/store/data/products.txt
sed -n 3p "$db" | sed 's/^SKU000002/SKU 000002/' >>"$db"
sed -n 3p "$db" | sed 's/^SKU000002/SKU_000002/' >>"$db"
run shared1 -s 0 -c tvstore.cfg -o ../htdocs
mv "$work/store/htdocs" "$work/shared1.htdocs"
set_jobs 8
run shared8 -s 0 -c tvstore.cfg -o ../htdocs
[ "$(forks shared8)" -eq "$(forks shared1)" ] || failed "SKUs sharing a page file were split among workers"
[ -f "$work/store/htdocs/store/p-SKU_000002.html" ] || failed "shared page file: no p-SKU_000002.html"
diff -r "$work/shared1.htdocs" "$work/store/htdocs" >/dev/null || failed "SKUs sharing a page file: other pages with 8 jobs"
cmp -s "$work/store/runs/shared1.stdout" "$work/store/runs/shared8.stdout" || failed "SKUs sharing a page file: other output"
[ "$fail" = "$before" ] && echo "ok SKUs sharing a page file stay in one process"
exit $fail
