#!/bin/sh
# Builds every libFuzzer harness (src/*/*_fuzz.cpp) with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs each for a while on its seed corpus.
# Usage: scripts/fuzz.sh [SECONDS_PER_HARNESS]   (default 20)
# Fails on the first harness that finds a crash, a leak or undefined behaviour.
set -eu
cd "$(dirname "$0")/.."
secs=${1:-20}
out=build-fuzz
mkdir -p "$out/obj"
flags="-std=c++20 -g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined -Isrc -Iinclude"

# The system's code, once, without its entry point, tests and harnesses.
objs=""
for src in src/*/*.cpp; do
  case "$src" in *_test.cpp|*_fuzz.cpp|src/driver/main.cpp) continue ;; esac
  obj="$out/obj/$(echo "$src" | tr / _).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ]; then
    clang++ $flags -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  fi
  objs="$objs $obj"
done

for harness in src/*/*_fuzz.cpp; do
  name=$(basename "$harness" .cpp)
  clang++ $flags -fsanitize=fuzzer "$harness" $objs -ldl -o "$out/$name"
  corpus="$out/corpus-$name"
  mkdir -p "$corpus"
  seeds=$(dirname "$harness")/$(echo "$name" | sed 's/_fuzz$//')_corpus
  [ -d "$seeds" ] && cp -n "$seeds"/* "$corpus"/ 2>/dev/null || true
  echo "=== $name: ${secs}s"
  if (cd "$out" && ./"$name" -max_total_time="$secs" -rss_limit_mb=2048 -print_final_stats=1 \
        "corpus-$name" >"$name.log" 2>&1); then
    grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$out/$name.log" || true
  else
    tail -n 40 "$out/$name.log" >&2
    echo "$name found a failing input (saved in $out)" >&2
    exit 1
  fi
done
echo "fuzzing passed"
