#!/bin/bash
# leafpress --watch on the demo store served from PostgreSQL (a server of the test's own):
#
#   pgwatch_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
#
# A committed price change is on the product page soon after the commit, through a run
# without the check; a change that is rolled back makes no run; the server stopping and
# starting again is outlived, with a run once it is back and the commits after it seen;
# SIGTERM ends the watch and the process that waits for the commits.
set -euo pipefail
src=${1:?source dir}
build=${2:?build dir}
work=${3:?work dir}
# shellcheck source=checks.sh
. "$src/plugins/tests/checks.sh"

watch_pid=
cleanup() {
  if [ -n "$watch_pid" ]; then kill -TERM "$watch_pid" 2>/dev/null || true; fi
  if [ -d "$work/pg" ]; then sh "$src/plugins/tests/pgserver.sh" stop "$work/pg" || true; fi
}
trap cleanup EXIT
demo_store_on_pg "$src" "$build" "$work"
page="$store/htdocs/store/p-K-101.html"

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# wait_for PATTERN FILE SECONDS: true once FILE has a line matching PATTERN.
wait_for() {
  local until=$(($(now_ms) + $3 * 1000))
  while [ "$(now_ms)" -lt "$until" ]; do
    grep -q -- "$1" "$2" 2>/dev/null && return 0
    sleep 0.01
  done
  return 1
}
runs() { grep -c "ended with" "$store/watch.out" || true; }
# settle: waits until no run has ended for 1.5 s (a first run's own files make one more).
settle() {
  local n
  for _ in $(seq 20); do
    n=$(runs)
    sleep 1.5
    [ "$(runs)" -ne "$n" ] || return 0
  done
  fail "the watch does not come to rest"
}
# more_runs_than N SECONDS: true once more than N runs have ended.
more_runs_than() {
  local until=$(($(now_ms) + $2 * 1000))
  while [ "$(now_ms)" -lt "$until" ]; do
    [ "$(runs)" -gt "$1" ] && return 0
    sleep 0.05
  done
  return 1
}
price() { psql -q "$db" -c "UPDATE products SET \"PRICE\" = '$1' WHERE \"SKU\" = 'K-101'"; }

(cd "$store/bin" && exec setsid ./leafpress --watch -c tvstore.cfg -o ../htdocs -s 0 \
  >"$store/watch.out" 2>"$store/watch.err") &
watch_pid=$!
wait_for "watch: run 1 ended" "$store/watch.out" 60 || fail "the first run did not end: $(cat "$store/watch.out")"
grep -q '38\.00' "$page" || fail "the first run did not write K-101's page"
settle
n=$(runs)

psql -q "$db" -c "BEGIN" -c "UPDATE products SET \"PRICE\" = '99.99' WHERE \"SKU\" = 'K-101'" \
  -c "SELECT pg_sleep(0.5)" -c "ROLLBACK" >/dev/null
sleep 0.5
[ "$(runs)" -eq "$n" ] && ok "a change rolled back makes no run" || fail "a rolled back change made a run"

start=$(now_ms)
price 41.25
if wait_for '41\.25' "$page" 20; then
  ok "a committed price is on the page $(($(now_ms) - start)) ms after the commit"
else
  fail "the committed price is not on the page: $(cat "$store/watch.out")"
fi
wait_for "watch: run $((n + 1)) ended with .* (database commit)" "$store/watch.out" 20 ||
  fail "the run after the commit is not reported as one: $(tail -2 "$store/watch.out")"
settle
n=$(runs)

sh "$src/plugins/tests/pgserver.sh" stop "$work/pg"
wait_for "the database does not answer" "$store/watch.out" 20 || fail "a stopped server went unnoticed"
sh "$src/plugins/tests/pgserver.sh" restart "$work/pg"
wait_for "the database answers again" "$store/watch.out" 30 || fail "the watch did not find the server again"
more_runs_than "$n" 30 || fail "no run after the server came back"
settle
price 42.50
wait_for '42\.50' "$page" 20 && ok "commits after the server came back reach the page" ||
  fail "the commit after the restart is not on the page: $(cat "$store/watch.out")"

kill -TERM "$watch_pid"
status=0
wait "$watch_pid" || status=$?
watch_session=$watch_pid
watch_pid=
[ "$status" -eq 0 ] || fail "SIGTERM ended the watch with $status"
sleep 0.2
left=$(ps -o pid= -s "$watch_session" || true)
[ -z "$left" ] && ok "SIGTERM ends the watch and what it started" || fail "processes of the watch are left: $left"
checks_done "watch on PostgreSQL"
