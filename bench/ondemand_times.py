#!/usr/bin/env python3
"""Times on-demand product pages: runs a store's leafpress as a CGI program once per SKU.

usage: ondemand_times.py STORE_BIN_DIR COUNT SKU_PREFIX MAX_INDEX

Each request is a fresh process, as under a web server: QUERY_STRING
'-p+-c+tvstore.cfg+SKU' for a SKU drawn at random (fixed seed) from
SKU_PREFIX plus a six-digit number up to MAX_INDEX; COUNT requests, or with
COUNT while:PID one after another for as long as process PID runs (an
import, say). Prints the median, the mean, the 95th percentile and the
slowest in milliseconds; fails when an answer is not a complete page.
"""
import os
import random
import statistics
import subprocess
import sys
import time


def running(pid):
    """True while the process runs (a finished child not yet reaped counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main():
    bindir, count, prefix, top = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    watched = int(count[len("while:"):]) if count.startswith("while:") else None
    more = (lambda n: running(watched)) if watched else (lambda n: n < int(count))
    rng = random.Random(7)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "GATEWAY_INTERFACE": "CGI/1.1",
           "REQUEST_METHOD": "GET", "PATH_INFO": "/store/index.html",
           "PATH_TRANSLATED": os.path.join(bindir, "..", "htdocs", "store", "index.html")}
    times = []
    while more(len(times)):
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
    if not times:
        print("no request")
        return 1
    print("median %.2f ms, mean %.2f ms, p95 %.2f ms, slowest %.2f ms over %d requests" % (
        statistics.median(times), statistics.mean(times), times[max(int(len(times) * 0.95) - 1, 0)],
        times[-1], len(times)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
