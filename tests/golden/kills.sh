#!/bin/bash
# Runs killed at random moments leave nothing that a later run does not clean up. A store
# with "PageGenJobs" 4 is run on one catalogue and killed with SIGKILL (the main process,
# its whole process group, or one product page worker), then run to its end on another
# catalogue (other SKUs, another number of list pages); the output tree, the deletion list
# and the template directory must then be what a clean run of that catalogue leaves, file
# for file and byte for byte.
#   kills.sh SOURCE_DIR LEAFPRESS_BIN WORK_DIR [KILLS [PRODUCTS [SEED]]]
# (WORK_DIR is used where /dev/shm is not.)
# The seed is printed; giving it again repeats the kinds of kill and the catalogues (the
# moments depend on the machine's speed as well).
set -euo pipefail
src=${1:?source dir}
bin=$(realpath "${2:?leafpress binary}")
work=${3:?work dir}
kills=${4:-40}
products=${5:-20000}
seed=${6:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
echo "kills.sh: seed $seed, $kills kills, $products products"
RANDOM=$seed
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
# The runs write some hundred thousand pages: on a memory file system where there is one.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d /dev/shm/leafpress-kills.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

BENCH_PRODUCTS=$products
# shellcheck source=stores.sh
source "$(dirname "$0")/stores.sh"

# The catalogues: a the generated one, b the same products under other SKUs and fewer of
# them, c every third product left out, d other SKUs again and fewer still.
lay_out store bench
printf 'PageGenJobs\t4\n' >>"$work/store/bin/tvstore.cfg"
data=$work/store/data
cp "$data/products.txt" "$work/cat.a"
awk -v keep=$((products * 9 / 10)) -F'\t' 'BEGIN { OFS = "\t" } NR == 1 { print; next }
  NR <= keep + 1 { sub(/^SKU/, "SKB", $1); print }' "$data/products.txt" >"$work/cat.b"
awk 'NR == 1 || NR % 3 != 0' "$data/products.txt" >"$work/cat.c"
awk -v keep=$((products * 8 / 10)) -F'\t' 'BEGIN { OFS = "\t" } NR == 1 { print; next }
  NR <= keep + 1 { sub(/^SKU/, "SKD", $1); print }' "$data/products.txt" >"$work/cat.d"
cats=(a b c d)
use() { cp "$work/cat.$1" "$data/products.new" && mv "$data/products.new" "$data/products.txt"; }

# The clean runs: a fresh store for each catalogue, run once.
cp -R "$work/store" "$work/pristine"
for c in "${cats[@]}"; do
  rm -rf "$work/store" && cp -R "$work/pristine" "$work/store"
  use "$c"
  (cd "$work/store/bin" && ./leafpress -c tvstore.cfg -o ../htdocs) >/dev/null
  mv "$work/store/htdocs" "$work/clean.$c"
  cp "$work/store/templates/Rbk4Tuw6" "$work/clean.$c.list"
  (cd "$work/store/templates" && ls -A) >"$work/clean.$c.templates"
done
rm -rf "$work/store" && cp -R "$work/pristine" "$work/store"
use b
(cd "$work/store/bin" && ./leafpress -c tvstore.cfg -o ../htdocs) >/dev/null
# Kills land anywhere in a run like the killed ones, which write over the pages of another.
use a
start=$(date +%s%N)
(cd "$work/store/bin" && ./leafpress -c tvstore.cfg -o ../htdocs) >/dev/null
took=$((($(date +%s%N) - start) / 1000000))
span=$((took + 10))
echo "kills.sh: a run over another catalogue's pages takes ${took} ms; kills within ${span} ms"

fail=0
failed() { echo "FAIL: $*" >&2; fail=1; }
# gone PGID: waits until no process of the group is left (at most about 20 s).
gone() {
  local i=0
  while kill -0 -- "-$1" 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 2000 ]; then
      failed "processes of a killed run still there: $(pgrep -g "$1" | tr '\n' ' ')"
      return
    fi
    sleep 0.01
  done
}
sleep_ms() { sleep "$(printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)))"; }

kinds=(main group worker)
landed=0
missed=0
pids=()
# kill_run CATALOGUE: starts a run of the catalogue and kills it at a random moment, as
# $kind; appends what it did to $story.
kill_run() {
  local kind=${kinds[RANDOM % 3]} delay pid w killedStatus=0 hit=no
  if [ "$kind" = worker ]; then delay=$((RANDOM % (span / 3))); else delay=$((RANDOM % span)); fi
  use "$1"
  # setsid: the run leads a process group of its own, which its workers join.
  (cd "$work/store/bin" && exec setsid ./leafpress -c tvstore.cfg -o ../htdocs) >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
  sleep_ms "$delay"
  case $kind in
    main) kill -KILL "$pid" 2>/dev/null || true ;;
    group) kill -KILL -- "-$pid" 2>/dev/null || true ;;
    worker)
      # The first worker seen from the moment on.
      while kill -0 "$pid" 2>/dev/null; do
        w=$(pgrep -P "$pid" | head -n 1 || true)
        if [ -n "$w" ] && kill -KILL "$w" 2>/dev/null; then break; fi
        sleep 0.002
      done
      ;;
  esac
  wait "$pid" 2>/dev/null || killedStatus=$?
  # Killed itself, or (a worker killed) ended with the failure that reports it. A kill that
  # came after the run's end does not count.
  if [ "$kind" = worker ] && [ "$killedStatus" -ne 0 ]; then hit=yes; fi
  if [ "$kind" != worker ] && [ "$killedStatus" -eq 137 ]; then hit=yes; fi
  if [ "$hit" = yes ]; then landed=$((landed + 1)); else missed=$((missed + 1)); fi
  story+="catalogue $1 killed ($kind after ${delay} ms, landed $hit), "
}

# Until $kills kills have landed in a run; a third of the times a killed run is followed by
# another one killed, which takes over what the first left.
for ((i = 1; landed < kills && i <= 4 * kills; i++)); do
  after=${cats[RANDOM % 4]}
  killed=${cats[RANDOM % 4]}
  while [ "$killed" = "$after" ]; do killed=${cats[RANDOM % 4]}; done
  story=
  pids=()
  if [ $((RANDOM % 3)) -eq 0 ]; then
    other=${cats[RANDOM % 4]}
    while [ "$other" = "$after" ] || [ "$other" = "$killed" ]; do other=${cats[RANDOM % 4]}; done
    kill_run "$other"
  fi
  kill_run "$killed"
  [ -n "${KILLS_TRACE:-}" ] && echo "$i: $story"
  use "$after"
  # The run after the kill starts at once, also while processes of the killed run are left;
  # it may find the run lock taken for that while.
  status=0
  for try in 1 2 3 4 5; do
    status=0
    (cd "$work/store/bin" && ./leafpress -c tvstore.cfg -o ../htdocs) >"$work/after.out" 2>&1 || status=$?
    [ "$status" -ne $((256 - 50)) ] && break
    sleep 0.2
  done
  for pid in "${pids[@]}"; do gone "$pid"; done
  what="$i: ${story}catalogue $after run to its end"
  if [ "$status" -ne 0 ]; then
    failed "$what: the run after it ended with status $status: $(tail -n 3 "$work/after.out")"
  fi
  if ! diff -r "$work/clean.$after" "$work/store/htdocs" >"$work/diff.$i" 2>&1; then
    failed "$what: the output tree is not a clean run's: $(wc -l <"$work/diff.$i") differences, first: $(head -n 3 "$work/diff.$i")"
  fi
  if ! cmp -s "$work/clean.$after.list" "$work/store/templates/Rbk4Tuw6"; then
    failed "$what: the deletion list is not a clean run's"
  fi
  if ! (cd "$work/store/templates" && ls -A) | cmp -s "$work/clean.$after.templates" -; then
    failed "$what: the template directory holds $( (cd "$work/store/templates" && ls -A) | tr '\n' ' ')"
  fi
  if [ "$fail" -ne 0 ]; then
    # The tree is set right for the next kill.
    rm -rf "$work/store/htdocs" && cp -R "$work/clean.$after" "$work/store/htdocs"
    cp "$work/clean.$after.list" "$work/store/templates/Rbk4Tuw6"
    rm -f "$work/store/templates/Rbk4Tuw6.new"*
    failures=$((${failures:-0} + 1))
    fail=0
  fi
done
echo "kills.sh: $landed kills landed in a run ($missed came after its end); ${failures:-0} left a tree other than a clean run's (seed $seed)"
if [ "$landed" -lt "$kills" ]; then echo "FAIL: only $landed kills landed in a run" >&2; exit 1; fi
[ "${failures:-0}" -eq 0 ]
