#!/usr/bin/env python3
"""Sends on-demand requests to web servers and checks every answer.

usage: load.py EXPECTED_DIR TOTAL PARALLEL URL_BASE...

EXPECTED_DIR holds one file per query: 'query' (the query string) and
'body' (the complete page the answer must carry), as numbered pairs
N.query and N.body. TOTAL requests go out PARALLEL at a time, the queries
and the servers taken in turn. Every answer must have status 200 and exactly
the expected body. Prints a summary line; exits 1 on any wrong answer.
"""
import concurrent.futures
import pathlib
import sys
import time
import urllib.request


def main():
    expected_dir, total, parallel = pathlib.Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    bases = sys.argv[4:]
    cases = []
    for q in sorted(expected_dir.glob("*.query"), key=lambda p: int(p.stem)):
        cases.append((q.read_text().strip(), q.with_suffix(".body").read_bytes()))
    if not cases or not bases:
        print("load.py: nothing to send")
        return 1

    def fetch(i):
        query, body = cases[i % len(cases)]
        url = bases[i % len(bases)] + "?" + query
        try:
            with urllib.request.urlopen(url, timeout=30) as r:
                got, status = r.read(), r.status
        except Exception as e:  # a refused or broken answer counts as wrong
            return f"{url}: {e}"
        if status != 200 or got != body:
            return f"{url}: status {status}, {len(got)} bytes, expected {len(body)}"
        return None

    start = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(parallel) as pool:
        errors = [e for e in pool.map(fetch, range(total)) if e is not None]
    elapsed = time.monotonic() - start
    for e in errors[:10]:
        print("wrong answer:", e)
    print(f"{total - len(errors)}/{total} answers right, {parallel} at a time over {len(bases)} server(s), "
          f"{len(cases)} different pages, {elapsed:.1f} s ({total / elapsed:.0f} requests/s)")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
