#!/usr/bin/env python3
"""Times on-demand product pages: runs a store's leafpress as a CGI program once per SKU.

usage: ondemand_times.py STORE_BIN_DIR COUNT SKU_PREFIX MAX_INDEX

Each request is a fresh process, as under a web server: QUERY_STRING
'-p+-c+tvstore.cfg+SKU' for a SKU drawn at random (fixed seed) from
SKU_PREFIX plus a six-digit number up to MAX_INDEX. Prints the median, the
mean and the 95th percentile in milliseconds; fails when an answer is not a
complete page.
"""
import os
import random
import statistics
import subprocess
import sys
import time


def main():
    bindir, count, prefix, top = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    rng = random.Random(7)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "GATEWAY_INTERFACE": "CGI/1.1",
           "REQUEST_METHOD": "GET", "PATH_INFO": "/store/index.html",
           "PATH_TRANSLATED": os.path.join(bindir, "..", "htdocs", "store", "index.html")}
    times = []
    for _ in range(count):
        sku = "%s%06d" % (prefix, rng.randint(1, top))
        env["QUERY_STRING"] = "-p+-c+tvstore.cfg+" + sku
        start = time.perf_counter()
        out = subprocess.run(["./leafpress"], cwd=bindir, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE).stdout
        times.append((time.perf_counter() - start) * 1000)
        if b"</HTML>" not in out.upper() or sku.encode() not in out:
            print("not a complete page of %s: %r" % (sku, out[:200]))
            return 1
    times.sort()
    print("median %.2f ms, mean %.2f ms, p95 %.2f ms over %d requests" % (
        statistics.median(times), statistics.mean(times), times[int(len(times) * 0.95) - 1], count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
