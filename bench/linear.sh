#!/bin/sh
# Times full runs of leafpress and of the floor at two catalogue sizes, runs
# alternating (floor small, leafpress small, floor large, leafpress large), on
# a tmpfs, and prints the time per product at each size, the ratio of the two
# (1.0 is a run that grows linearly) and leafpress's ratio to the floor at
# each size. Each timed run writes into an output directory that is not there
# yet. Needs ../shared/bench/ (store generator and floor.c).
#   bench/linear.sh [-r ROUNDS] LEAFPRESS [SMALL [LARGE]]   (100000 and 1000000)
set -eu
rounds=3
while getopts r: opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bin=$(realpath "${1:?leafpress binary}")
small=${2:-100000}
large=${3:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
shared=$here/../../shared/bench
[ -f "$shared/make_store.py" ] || { echo "linear.sh: $shared/make_store.py is not there" >&2; exit 2; }
work=${BENCH_DIR:-/dev/shm}/leafpress-linear-$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

cc -O2 -std=c11 -D_DEFAULT_SOURCE -o "$work/floor" "$shared/floor.c"
for n in "$small" "$large"; do
  python3 "$shared/make_store.py" "$n" "$work/s$n" >/dev/null
  rm -rf "$work/s$n/hugo" "$work/s$n/eleventy"  # other generators' forms: memory the runs want
  ln -sf "$bin" "$work/s$n/leafpress/bin/leafpress"
done

# run NAME N COMMAND...: runs it into $work/out (removed first, untimed) and appends
# "seconds peak_kb" to $work/NAME.N.
run() {
  name=$1 n=$2
  shift 2
  if [ -e "$work/out" ]; then mv "$work/out" "$work/out.gone" && rm -rf "$work/out.gone" && sleep 3; fi
  /usr/bin/time -f '%e %M' -o "$work/one" "$@" "$work/out" >/dev/null 2>"$work/err" || {
    echo "$name at $n failed:" >&2
    tail -n 5 "$work/err" >&2
    exit 1
  }
  cat "$work/one" >>"$work/$name.$n"
}

i=0
while [ "$i" -lt "$rounds" ]; do
  for n in "$small" "$large"; do
    run floor "$n" env FLOOR_BIN="$work/floor" sh "$work/s$n/floor/run_floor.sh"
    run lp "$n" sh "$work/s$n/leafpress/run_leafpress.sh"
  done
  i=$((i + 1))
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# per NAME N: the median time per product in microseconds
per() { awk -v n="$2" '{ print $1 * 1e6 / n }' "$work/$1.$2" | median; }
echo "small=$small large=$large rounds=$rounds (median time per product)"
for name in floor lp; do
  s=$(per "$name" "$small")
  l=$(per "$name" "$large")
  label=$name
  [ "$name" = lp ] && label=leafpress
  printf '  %-9s %8.2f us at %s, %8.2f us at %s: large / small %.2f\n' "$label" "$s" "$small" "$l" "$large" \
    "$(echo "$l $s" | awk '{ print $1 / $2 }')"
done
for n in "$small" "$large"; do
  printf '  leafpress / floor at %s: %.2f (peak RSS %s KB)\n' "$n" \
    "$(echo "$(per lp "$n") $(per floor "$n")" | awk '{ print $1 / $2 }')" \
    "$(cut -d' ' -f2 "$work/lp.$n" | sort -n | tail -n 1)"
done
