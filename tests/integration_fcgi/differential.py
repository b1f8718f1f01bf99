#!/usr/bin/env python3
"""FastCGI answers against CGI answers, byte for byte.

    differential.py SOURCE_DIR BUILD_DIR WORK_DIR COUNT [SEED]

COUNT random on-demand requests (product pages, list and category pages with paging, unknown,
hostile and refused words, path information or none) over two stores of one program directory,
interleaved, go to three FastCGI workers and to the program as CGI: every answer must be the
same bytes. Then each store's template, configuration and database change in turn (a file
rewritten in place, a file replaced), and the next answers of every worker must equal a fresh
CGI run's, and differ from the answer before the change."""
import os
import random
import sqlite3
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fcgistores import Stores, fail, random_request, set_config, status_of  # noqa: E402

WORKERS = 3


def compare(stores, query, path_info=None):
    cgi = stores.cgi(query, path_info)
    fcgi = stores.fcgi(query, path_info)
    if cgi != fcgi:
        fail("query %r (PATH_INFO %r): FastCGI answered %d bytes (%r...), CGI %d bytes (%r...)" %
             (query, path_info, len(fcgi), fcgi[:200], len(cgi), cgi[:200]))
    return cgi


def tree(top):
    """Every file and directory below top, with its size and modification time."""
    found = {}
    for d, dirs, files in os.walk(top):
        for name in dirs + files:
            p = os.path.join(d, name)
            st = os.lstat(p)
            found[p] = (st.st_size, st.st_mtime_ns)
    return found


def random_phase(stores, count, seed):
    rng = random.Random(seed)
    seen = {}
    before = tree(stores.store)
    for _ in range(count):
        query, path_info = random_request(rng, stores)
        status = status_of(compare(stores, query, path_info))
        seen[status] = seen.get(status, 0) + 1
    # The mix reached pages and every refusal, or it would show little.
    for status in ("200", "400", "404"):
        if count >= 200 and status not in seen:
            fail("no answer %s among %d requests: %s" % (status, count, seen))
    if tree(stores.store) != before:
        changed = set(tree(stores.store).items()) ^ set(before.items())
        fail("the requests wrote in the store: %s" % sorted(changed)[:5])
    print("random requests: %d, answers by status %s, all byte-identical, nothing written" % (count, seen))


def rewrite(path, old, new):
    text = open(path, encoding="latin-1").read()
    if old not in text:
        fail("%s has no %r" % (path, old))
    with open(path, "w", encoding="latin-1") as f:  # in place: same inode
        f.write(text.replace(old, new, 1))


def change_phase(stores):
    store = stores.store
    tpl = os.path.join(store, "templates")
    a_product = "-p+-c+tvstore.cfg+G-205"   # a Standard page of store a
    a_default = "-p+-c+tvstore.cfg+K-102"   # a's default product page
    b_product = "-p+-c+second.cfg+G-203"
    a_list = "-c+tvstore.cfg+-C+Garden+-f+0"
    c_product = "-p+-c+big.cfg+B-00007"
    price = stores.price

    def replace_db(path, old, new):
        text = open(path, encoding="latin-1").read().replace(old, new, 1)
        with open(path + ".new", "w", encoding="latin-1") as f:
            f.write(text)
        os.replace(path + ".new", path)  # a new inode

    def reimport():
        data2 = os.path.join(store, "data2", "products.txt")
        rewrite(data2, "Ash Handled Trowel", "Ash Handled Hand Trowel")
        subprocess.run([os.path.join(stores.build, "plugins", "leafpress-import"), "-q", "import",
                        "sqlite:" + stores.sqlite, data2], check=True)

    def update_in_place():
        con = sqlite3.connect(stores.sqlite)
        con.execute("UPDATE products SET \"PRICE\" = '777.77' WHERE \"SKU\" = 'G-203'")
        con.commit()
        con.close()

    changes = [
        ("a's product template, in place", a_product,
         lambda: rewrite(os.path.join(tpl, "fernhill", "product.html"), "<body>", "<body><p>changed</p>")),
        ("b's product template, replaced", b_product,
         lambda: replace_db(os.path.join(tpl, "second", "product.html"), "<body>", "<body><p>again</p>")),
        ("a's store configuration, replaced", a_default,
         lambda: set_config(stores.configs["a"], "ShopName", "Renamed Goods")),
        ("a's store configuration, in place", a_list,
         lambda: rewrite(stores.configs["a"], "StoreDir\t/store", "StoreDir\t/shop/")),
        ("a's template set, in place", a_default,
         lambda: rewrite(os.path.join(tpl, "fernhill.cfg"), "DefaultProductPage\tStandard;fernhill/product.html",
                         "DefaultProductPage\tStandard;fernhill/product-apparel.html")),
        ("a's product database, in place", a_product,
         lambda: rewrite(os.path.join(store, "data", "products.txt"), price("G-205"), "\t99.99\t")),
        ("a's product database, replaced", a_list,
         lambda: replace_db(os.path.join(store, "data", "products.txt"), "Garden", "Yard")),
        ("c's large database, a line added before the product's", c_product,
         lambda: rewrite(os.path.join(store, "data3", "products.txt"), "\nB-00007\tEnamel Milk Pan\t",
                         "\nB-99999\tNew\t1.00\nB-00007\tEnamel Milk Pan Two\t")),
        ("b's SQLite database, row updated", b_product, update_in_place),
        ("b's SQLite database, imported anew", b_product, reimport),
    ]
    for what, query, change in changes:
        before = compare(stores, query)
        # Every worker answers the query before the change, so that each has what it keeps.
        for _ in range(2 * WORKERS):
            compare(stores, query)
        change()
        for _ in range(2 * WORKERS + 1):
            after = compare(stores, query)
            if after == before:
                fail("%s: the answer to %s did not change" % (what, query))
        print("changed %s: the next answers equal a fresh CGI run's" % what)


def main():
    src, build, work, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    seed = int(sys.argv[5]) if len(sys.argv) > 5 else 27
    stores = Stores(src, build, work)
    try:
        stores.start(WORKERS)
        random_phase(stores, count, seed)
        change_phase(stores)
        if len(stores.workers()) != WORKERS:
            fail("workers lost: %s" % stores.workers())
    finally:
        stores.stop()
    print("PASS")


if __name__ == "__main__":
    main()
