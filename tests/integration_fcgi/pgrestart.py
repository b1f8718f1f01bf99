#!/usr/bin/env python3
"""FastCGI workers on PostgreSQL while the server goes away and comes back.

    pgrestart.py SOURCE_DIR BUILD_DIR WORK_DIR

A PostgreSQL server of its own (plugins/tests/pgserver.sh: Unix socket only, stopped by its
pid) holds the demo's products; three workers answer on-demand pages from it, 8 at a time. While
the server is stopped every answer is a 500; once it is started again, every answer is the
right page again (the one the same program gives as CGI), and no worker was lost or replaced:
each kept its process and made its connection again. SIGTERM during a request ends the workers
once it is answered."""
import concurrent.futures
import os
import random
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fcgistores import Stores, fail, query_of, set_config, status_of  # noqa: E402

WORKERS = 3


def main():
    src, build, work = sys.argv[1:4]
    stores = Stores(src, build, work)
    pg = os.path.join(work, "pg")
    pgserver = os.path.join(src, "plugins", "tests", "pgserver.sh")
    conninfo = subprocess.run(["sh", pgserver, "start", pg], check=True, capture_output=True,
                              text=True).stdout.strip()
    try:
        subprocess.run([os.path.join(build, "plugins", "leafpress-import"), "-q", "import", "pgsql:" + conninfo,
                        os.path.join(stores.data, "products.txt")], check=True)
        cfg = stores.configs["a"]
        set_config(cfg, "ProductAPILibrary", os.path.join(build, "plugins", "libleafpress-pgsql.so"))
        set_config(cfg, "ProductAPILibConfig", conninfo)
        rng = random.Random(5)
        queries = [query_of(["-p", "-c", "tvstore.cfg", s]) for s in stores.skus if not s.startswith("K-10")]
        queries += [query_of(["-c", "tvstore.cfg", "-f", str(n)]) for n in (0, 12, 24)]
        queries += [query_of(["-c", "tvstore.cfg", "-C", "Tea", "Time", "-f", "0"])]
        expected = {q: stores.cgi(q) for q in queries}
        for q, answer in expected.items():
            if status_of(answer) != "200":
                fail("CGI on PostgreSQL: %s answered %s" % (q, answer[:200]))
        stores.start(WORKERS)
        workers = stores.workers()
        pool = concurrent.futures.ThreadPoolExecutor(8)

        def load(n, check):
            picked = [rng.choice(queries) for _ in range(n)]
            for q, answer in zip(picked, pool.map(stores.fcgi, picked)):
                check(q, answer)

        def right(q, answer):
            if answer != expected[q]:
                fail("%s: %r..., expected the CGI page" % (q, answer[:200]))

        def refused(q, answer):
            if status_of(answer) != "500":
                fail("%s while the database server is down: %r..." % (q, answer[:200]))

        load(300, right)
        print("300 pages from PostgreSQL, each the CGI page")
        subprocess.run(["sh", pgserver, "stop", pg], check=True)
        load(9, refused)
        print("9 requests while the server is down: 500 each")
        subprocess.run(["sh", pgserver, "restart", pg], check=True)
        load(300, right)
        print("300 pages after the server came back, each the CGI page")
        if stores.workers() != workers:
            fail("workers %s at the start, %s at the end" % (workers, stores.workers()))
        # SIGTERM while a worker answers (slowly: it tries to reach the stopped server again):
        # the request is answered whole, then the workers and their parent end.
        subprocess.run(["sh", pgserver, "stop", pg], check=True)
        slow = pool.submit(stores.fcgi, queries[0])
        time.sleep(0.3)
        stores.server.send_signal(signal.SIGTERM)
        answer = slow.result()
        if status_of(answer) != "500" or not answer.rstrip().endswith(b"</html>"):
            fail("the request under way at SIGTERM: %r" % answer[-200:])
        try:
            stores.server.wait(10)
        except subprocess.TimeoutExpired:
            fail("the server did not end within 10 s of SIGTERM")
        left = [p for p in workers if os.path.exists("/proc/%d" % p)]
        if left:
            fail("workers left after SIGTERM: %s" % left)
        print("SIGTERM: the request under way answered whole, then every worker ended")
        pool.shutdown()
    finally:
        stores.stop()
        subprocess.run(["sh", pgserver, "stop", pg])
    print("PASS")


if __name__ == "__main__":
    main()
