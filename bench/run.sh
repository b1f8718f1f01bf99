#!/bin/sh
# Times full runs of leafpress against the floor (a trivial program that
# writes the same pages with one open, write and close each) on a tmpfs, runs
# alternating, and prints each pair's ratio, the median ratio, the peak
# resident set and whether the two output trees are identical. Each timed run
# writes into an output directory that is not there yet (the previous one is
# removed untimed).
#   bench/run.sh [-r ROUNDS] [-j JOBS] [-b OTHER_LEAFPRESS] [-s] LEAFPRESS N [plain|demo|sidebar]
# The plain layout uses ../shared/bench/ (store generator and floor.c; BENCH_SHARED names
# another folder of them) when it
# is there. The demo and sidebar layouts (bench/make_store.py) have no floor:
# each pair is then that layout against the plain layout of the same
# generator and size, run by the same binary. With -b, each round also runs
# OTHER_LEAFPRESS and the ratio of the two binaries is printed. With -j, the
# leafpress stores are run with "PageGenJobs" JOBS (product pages in that many
# processes); on the plain layout with the floor, the floor then runs with FLOOR_JOBS=JOBS
# (product pages from that many processes) and each round also runs the one-process floor, so
# that both ratios come from the same rounds. With -s, each output tree is removed once timed
# and the trees are compared by a checksum of their files made after the last round (untimed):
# a tmpfs then needs room for the files of one run, not of every kind of run at once.
set -eu
rounds=3
sums=
floor1=
other=
jobs=
while getopts r:j:b:s opt; do
  case $opt in
    s) sums=yes ;;
    r) rounds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    b) other=$(realpath "$OPTARG") ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
bin=$(realpath "${1:?leafpress binary}")
n=${2:?number of products}
layout=${3:-plain}
here=$(cd "$(dirname "$0")" && pwd)
shared=${BENCH_SHARED:-$here/../../shared/bench}  # the store generator and the floor
work=${BENCH_DIR:-/dev/shm}/leafpress-bench-$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# run NAME OUT COMMAND...: runs it into the output directory OUT, appends "seconds peak_kb" to
# $work/NAME.times. The previous run's OUT is removed first, untimed: each timed run writes
# into a directory that is not there yet, and removing old pages is no part of the measure.
run() {
  name=$1
  out=$2
  # The kernel frees removed files' memory a while after they go: let it settle.
  if [ -e "$2" ]; then mv "$2" "$2.gone" && rm -rf "$2.gone" && sleep 3; fi
  shift 2
  /usr/bin/time -f '%e %M' -o "$work/$name.one" "$@" >/dev/null 2>"$work/$name.err" || {
    echo "$name failed:" >&2
    tail -n 5 "$work/$name.err" >&2
    exit 1
  }
  cat "$work/$name.one" >>"$work/$name.times"
  if [ -n "$sums" ]; then
    [ "$i" -eq $((rounds - 1)) ] && (cd "$out" && find . -type f | LC_ALL=C sort | xargs -d '\n' md5sum) | md5sum >"$work/$name.sum"
    mv "$out" "$out.gone" && rm -rf "$out.gone" && sleep 3
  fi
}
# same NAME1 NAME2 TREE: whether the outputs of the two runs hold the same files and bytes.
same() {
  if [ -n "$sums" ]; then cmp -s "$work/$1.sum" "$work/$2.sum"; else diff -r "$work/out.$1/$3" "$work/out.$2/$3" >/dev/null; fi
}

if [ "$layout" = plain ] && [ -f "$shared/make_store.py" ]; then
  python3 "$shared/make_store.py" "$n" "$work/store" >/dev/null
  # The forms of the store for other generators are not run here: their memory on the tmpfs is freed.
  rm -rf "$work/store/hugo" "$work/store/eleventy"
  cc -O2 -std=c11 -D_DEFAULT_SOURCE -o "$work/floor" "$shared/floor.c"
  cat >"$work/lp.sh" <<END
ln -sf "\$1" "$work/store/leafpress/bin/leafpress"
exec sh "$work/store/leafpress/run_leafpress.sh" "\$2"
END
  printf 'FLOOR_BIN="%s" FLOOR_JOBS=%s exec sh "%s" "$1"\n' "$work/floor" "${jobs:-1}" "$work/store/floor/run_floor.sh" >"$work/ref.sh"
  ref=floor
  if [ -n "$jobs" ] && [ "$jobs" != 1 ]; then
    # The parallel floor is the reference; the one-process floor runs beside it.
    printf 'FLOOR_BIN="%s" FLOOR_JOBS=1 exec sh "%s" "$1"\n' "$work/floor" "$work/store/floor/run_floor.sh" >"$work/floor1.sh"
    ref="floor of $jobs processes"
    floor1=yes
  fi
  tree=store
else
  # Project generator: leafpress BINARY OUT runs the store in $work/store.
  python3 "$here/make_store.py" "$n" "$work/store" --layout "$layout"
  python3 "$here/make_store.py" "$n" "$work/plain" --layout plain
  cat >"$work/lp.sh" <<END
store=\${STORE:-$work/store}
rm -rf "\$2" && mkdir -p "\$2" && ln -sf "\$1" "\$store/bin/leafpress"
cd "\$store/bin" && exec env -u GATEWAY_INTERFACE -u QUERY_STRING ./leafpress -c tvstore.cfg -o "\$2"
END
  printf 'STORE="%s" exec sh "%s" "%s" "$1"\n' "$work/plain" "$work/lp.sh" "$bin" >"$work/ref.sh"
  # A run deletes the pages its store's deletion list names, wherever they were written:
  # the other binary gets a store of its own.
  cp -r "$work/store" "$work/store.other"
  other_env="STORE=$work/store.other"
  ref="plain layout"
  tree=
fi

if [ -n "$jobs" ]; then
  for cfg in "$work/store/leafpress/tvstore.cfg" "$work/store/bin/tvstore.cfg" "$work/store.other/bin/tvstore.cfg"; do
    if [ -f "$cfg" ]; then printf 'PageGenJobs\t%s\n' "$jobs" >>"$cfg"; fi
  done
fi

# A first run of a fresh store leaves state behind that later runs see: time the later ones.
sh "$work/ref.sh" "$work/out.ref" >/dev/null 2>&1 || true
sh "$work/lp.sh" "$bin" "$work/out.lp" >/dev/null 2>&1 || true
[ -n "$other" ] && { env ${other_env:-} sh "$work/lp.sh" "$other" "$work/out.other" >/dev/null 2>&1 || true; }
[ -n "$sums" ] && rm -rf "$work/out.ref" "$work/out.lp" "$work/out.other"
i=0
while [ "$i" -lt "$rounds" ]; do
  run ref "$work/out.ref" sh "$work/ref.sh" "$work/out.ref"
  run lp "$work/out.lp" sh "$work/lp.sh" "$bin" "$work/out.lp"
  [ -n "$other" ] && run other "$work/out.other" env ${other_env:-} sh "$work/lp.sh" "$other" "$work/out.other"
  [ -n "$floor1" ] && run floor1 "$work/out.floor1" sh "$work/floor1.sh" "$work/out.floor1"
  i=$((i + 1))
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "N=$n layout=$layout rounds=$rounds${jobs:+ jobs=$jobs}"
paste "$work/lp.times" "$work/ref.times" | awk -v ref="$ref" '{ printf "  leafpress %6.2f s  %s %6.2f s  ratio %.2f\n", $1, ref, $3, ($3 > 0 ? $1 / $3 : 0) }'
echo "  median ratio leafpress / $ref: $(paste "$work/lp.times" "$work/ref.times" | awk '{ print ($3 > 0 ? $1 / $3 : 0) }' | median)"
echo "  leafpress peak RSS: $(cut -d' ' -f2 "$work/lp.times" | sort -n | tail -n 1) KB"
if [ -n "$other" ]; then
  echo "  median ratio leafpress / other binary: $(paste "$work/lp.times" "$work/other.times" | awk '{ print ($3 > 0 ? $1 / $3 : 0) }' | median)"
  echo "  other binary peak RSS: $(cut -d' ' -f2 "$work/other.times" | sort -n | tail -n 1) KB"
  if same lp other ""; then echo "  outputs of the two binaries identical"; else echo "  outputs of the two binaries DIFFER"; fi
fi
if [ -n "$floor1" ]; then
  echo "  median ratio leafpress / one-process floor: $(paste "$work/lp.times" "$work/floor1.times" | awk '{ print ($3 > 0 ? $1 / $3 : 0) }' | median)"
  echo "  median ratio floor of $jobs processes / one-process floor: $(paste "$work/ref.times" "$work/floor1.times" | awk '{ print ($3 > 0 ? $1 / $3 : 0) }' | median)"
  echo "  one-process floor peak RSS: $(cut -d' ' -f2 "$work/floor1.times" | sort -n | tail -n 1) KB"
fi
if [ -n "$tree" ]; then
  echo "  floor peak RSS: $(cut -d' ' -f2 "$work/ref.times" | sort -n | tail -n 1) KB"
  if same lp ref "$tree"; then echo "  outputs identical to the floor's"; else echo "  outputs DIFFER from the floor's"; fi
  if [ -n "$floor1" ]; then
    if same lp floor1 "$tree"; then echo "  outputs identical to the one-process floor's"; else echo "  outputs DIFFER from the one-process floor's"; fi
  fi
fi
