#!/bin/bash
# Measures on-demand list pages at any depth through every reader, and the on-demand product
# page of the text database, each request a fresh CGI process, on a tmpfs:
#   - a store of N products (default 1,000,000): list pages from FIRST = 0, the middle and the
#     last page, of all products and of one category (its first, middle and last page),
#     through the text database (with its list index, written by a writing run),
#     leafpress-sqlite and leafpress-pgsql (PostgreSQL on this machine, Unix socket)
#   - each figure for this build and for an earlier one (BEFORE_BUILD, e.g. main's), their
#     requests alternated in the same rounds; the median in milliseconds
#   - the product page also for this build's leafpress linked with libstdc++ and libgcc
#     statically (made here from the build's objects), for the start-up cost of a request
# Usage: bench/ondemand_lists.sh BUILD_DIR BEFORE_BUILD_DIR [N] [ROUNDS]
# Needs ../shared/bench/make_store.py (the benchmark store generator) beside the project.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?build dir}" && pwd)
before=$(cd "${2:?build dir of the earlier build}" && pwd)
n=${3:-1000000}
rounds=${4:-15}
gen="$root/../shared/bench"
[ -f "$gen/make_store.py" ] || gen=/work/shared/bench
work=$(mktemp -d /dev/shm/leafpress-lists-bench.XXXXXX)
chmod 755 "$work"  # the PostgreSQL server runs as its own user
cleanup() {
  sh "$root/plugins/tests/pgserver.sh" stop "$work/pg" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The build's leafpress with the C++ runtime linked in.
(cd "$build" && c++ -O2 -g -DNDEBUG CMakeFiles/leafpress.dir/src/driver/main.cpp.o -o "$work/leafpress-static" \
  liblp_driver.a liblp_pages.a liblp_engine.a liblp_product.a liblp_attributes.a liblp_templateset.a \
  liblp_index.a liblp_config.a -ldl liblp_cgi.a liblp_util.a -static-libstdc++ -static-libgcc)

store="$work/store"
python3 - "$gen" "$store" "$n" <<'PY'
import sys
from pathlib import Path
sys.path.insert(0, sys.argv[1])
import make_store
make_store.write_leafpress(Path(sys.argv[2]), make_store.make_products(int(sys.argv[3])))
PY
mv "$store/leafpress/"* "$store/" && rmdir "$store/leafpress"
sed -i "s|$store/leafpress|$store|g" "$store/tvstore.cfg"
sed -i "s|^PageGenDynamicListPages\t.*|PageGenDynamicListPages\tyes|" "$store/tvstore.cfg"
printf 'PageGenShopHomeListTplt\t%s\n' "$store/templates/bench/home.html" >>"$store/tvstore.cfg"
mv "$store/tvstore.cfg" "$store/bin/tvstore.cfg"
ln -s "$build/leafpress" "$store/bin/after"
ln -s "$before/leafpress" "$store/bin/before"
ln -s "$work/leafpress-static" "$store/bin/static"
echo "products.txt: $(du -m "$store/products.txt" | cut -f1) MB, $n products"
(cd "$store/bin" && ./after -c tvstore.cfg -o "$work/out" -s 1 >/dev/null)
echo "list index: $(du -k "$store/products.txt.lplist" | cut -f1) KB"

reader=$(sh "$root/plugins/tests/pgserver.sh" start "$work/pg" peer)
server="host=$work/pg port=5432 dbname=postgres user=leafpress passfile=$work/pg/pgpass"
psql -q "$server" -c "CREATE DATABASE lists" >/dev/null
"$build/plugins/leafpress-import" -q import "sqlite:$store/products.sqlite" "$store/products.txt"
"$build/plugins/leafpress-import" -q import "pgsql:${server/dbname=postgres/dbname=lists}" "$store/products.txt"
# bin-VARIANT-WHICH: the store read through leafpress-VARIANT of build WHICH.
for which in after before; do
  dir=$build
  [ "$which" = before ] && dir=$before
  for variant in sqlite pgsql; do
    config="$store/products.sqlite"
    [ "$variant" = pgsql ] && config="${reader/dbname=postgres/dbname=lists}"
    mkdir "$store/bin-$variant-$which"
    cp "$store/bin/tvstore.cfg" "$store/bin-$variant-$which/"
    printf 'ProductAPILibrary\t%s\nProductAPILibConfig\t%s\n' "$dir/plugins/libleafpress-$variant.so" "$config" \
      >>"$store/bin-$variant-$which/tvstore.cfg"
    ln -s "$dir/leafpress" "$store/bin-$variant-$which/leafpress"
  done
done

category=Kitchen
in_category=$(cut -f7 "$store/products.txt" | grep -c "^$category$" || true)
echo "category $category: $in_category products"

python3 - "$store" "$n" "$in_category" "$category" "$rounds" <<'PY'
import os, statistics, subprocess, sys, time
store, n, inCat, category, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
per = 50  # the benchmark template's MaxPerPage
env = {"PATH": "/usr/bin:/bin", "GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET"}

def run(bindir, prog, query):
    env["QUERY_STRING"] = query
    start = time.perf_counter()
    out = subprocess.run(["./" + prog], cwd=bindir, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL).stdout
    ms = (time.perf_counter() - start) * 1000
    if b"</HTML>" not in out.upper():
        raise SystemExit("not a complete page: %s %s %r" % (bindir, query, out[:200]))
    return ms, out

def bins(reader, which):
    if reader == "text":
        return os.path.join(store, "bin"), which
    return os.path.join(store, "bin-%s-%s" % (reader, which)), "leafpress"

lists = [("all", "", f) for f in (0, n // 2 // per * per, (n - 1) // per * per)]
lists += [(category, "+-C+" + category, f) for f in (0, inCat // 2 // per * per, (inCat - 1) // per * per)]
print("%-7s %-9s %9s %10s %10s %8s" % ("reader", "list", "FIRST", "before ms", "after ms", "ratio"))
for reader in ("text", "sqlite", "pgsql"):
    for name, cat, first in lists:
        q = "-c+tvstore.cfg%s+-f+%d" % (cat, first)
        times = {"before": [], "after": []}
        answers = {}
        # The earlier build's deep pages take seconds through a plug-in: fewer rounds of them.
        slow = reader != "text" or first > 0
        for r in range(rounds):
            for which in ("after", "before"):
                if which == "before" and slow and r >= max(3, rounds // 5):
                    continue
                ms, out = run(*bins(reader, which), q)
                times[which].append(ms)
                answers[which] = out
        if answers["before"] != answers["after"]:
            raise SystemExit("the answers differ: %s %s" % (reader, q))
        b, a = statistics.median(times["before"]), statistics.median(times["after"])
        print("%-7s %-9s %9d %10.2f %10.2f %7.0fx" % (reader, name, first, b, a, b / a), flush=True)

sku = lambda i: "P%06d" % i
import random
rng = random.Random(7)
times = {"before": [], "after": [], "static": []}
for r in range(rounds * 20):
    q = "-p+-c+tvstore.cfg+" + sku(rng.randint(1, n))
    for which in ("after", "before", "static"):
        ms, out = run(os.path.join(store, "bin"), which, q)
        times[which].append(ms)
print("product page, text database, median of %d: before %.2f ms, after %.2f ms, after with the C++ runtime linked in %.2f ms"
      % (rounds * 20, *(statistics.median(times[w]) for w in ("before", "after", "static"))))
# The floor of a request through each plug-in: its product page.
for reader in ("sqlite", "pgsql"):
    t = [run(*bins(reader, "after"), "-p+-c+tvstore.cfg+" + sku(rng.randint(1, n)))[0] for _ in range(rounds * 4)]
    print("product page through leafpress-%s, median of %d: %.2f ms" % (reader, len(t), statistics.median(t)))
PY
