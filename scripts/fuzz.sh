#!/bin/sh
# Builds every libFuzzer harness (src/*/*_fuzz.cpp, plugins/common/*_fuzz.cpp)
# with clang, AddressSanitizer and UndefinedBehaviorSanitizer, and runs each
# for a while on its seed corpus (NAME_corpus beside the harness), as many at
# once as there are cores.
# Usage: scripts/fuzz.sh [SECONDS_PER_HARNESS]   (default 20)
# Fails when any harness finds a crash, a leak, undefined behaviour or an input
# that takes longer than 10 s; the input is saved in build-fuzz.
set -eu
cd "$(dirname "$0")/.."
out=build-fuzz

# One harness's run: scripts/fuzz.sh --run NAME SECONDS. Its log is build-fuzz/NAME.log.
if [ "${1:-}" = "--run" ]; then
  name=$2
  secs=$3
  here=$(pwd)/$out
  # The checker's diagnostics of every input would fill the log.
  extra=""
  case "$name" in check_fuzz) extra="-close_fd_mask=2" ;; esac
  if (cd "$out" && ./"$name" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$here/$name-" $extra "$here/corpus-$name" >"$name.log" 2>&1); then
    echo "=== $name: ${secs}s: $(grep -E "stat::number_of_executed_units" "$out/$name.log" | tr -s ' ')"
  else
    echo "=== $name: FAILED" >&2
    tail -n 40 "$out/$name.log" >&2
    echo "$name found a failing input (saved in $out as $name-*)" >&2
    exit 1
  fi
  exit 0
fi

secs=${1:-20}
jobs=$(nproc)
mkdir -p "$out/obj"
flags="-std=c++20 -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -Isrc -Iinclude -Iplugins"
export flags

# The object of each source; a header newer than the last build rebuilds everything.
obj_of() { echo "$out/obj/$(echo "$1" | tr / _).o"; }
stamp="$out/obj/.built"
if [ -f "$stamp" ] && [ -n "$(find src include plugins/common -name '*.h' -newer "$stamp" | head -n 1)" ]; then
  rm -f "$out"/obj/*.o
fi

# The system's code without its entry points (main, the FastCGI workers), tests and harnesses; the plug-ins'
# row decoding, for the harnesses beside it.
core=""
for src in src/*/*.cpp; do
  case "$src" in *_test.cpp|*_fuzz.cpp|src/driver/main.cpp|src/driver/fastcgi.cpp) continue ;; esac
  core="$core $src"
done
plugin="plugins/common/record.cpp plugins/common/schema.cpp plugins/common/tabfile.cpp"

for src in $core $plugin; do
  obj=$(obj_of "$src")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then echo "$src $obj"; fi
done | xargs -r -P "$jobs" -n 2 sh -c 'clang++ $flags -fsanitize=fuzzer-no-link -c "$0" -o "$1"'
touch "$stamp"
core_objs=""
for src in $core; do core_objs="$core_objs $(obj_of "$src")"; done
plugin_objs=""
for src in $plugin; do plugin_objs="$plugin_objs $(obj_of "$src")"; done

for harness in src/*/*_fuzz.cpp plugins/common/*_fuzz.cpp; do
  name=$(basename "$harness" .cpp)
  objs=$core_objs
  case "$harness" in plugins/common/*) objs="$core_objs $plugin_objs" ;; esac
  echo "$harness $out/$name $objs"
done | xargs -r -P "$jobs" -L 1 sh -c 'h=$0; o=$1; shift; clang++ $flags -fsanitize=fuzzer "$h" "$@" -ldl -o "$o"'

names=""
for harness in src/*/*_fuzz.cpp plugins/common/*_fuzz.cpp; do
  name=$(basename "$harness" .cpp)
  mkdir -p "$out/corpus-$name"
  seeds=$(dirname "$harness")/$(echo "$name" | sed 's/_fuzz$//')_corpus
  if [ -d "$seeds" ]; then cp "$seeds"/* "$out/corpus-$name"/; fi
  names="$names $name"
done

echo "=== fuzzing $(echo $names | wc -w) harnesses, ${secs}s each, $jobs at once"
if ! printf '%s\n' $names | xargs -P "$jobs" -I NAME sh scripts/fuzz.sh --run NAME "$secs"; then
  echo "fuzzing failed" >&2
  exit 1
fi
echo "fuzzing passed"
