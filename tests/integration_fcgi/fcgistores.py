"""Three stores beside one leafpress, for the FastCGI tests: store "a" reads the demo's text
database, store "b" a SQLite copy of it (other prices) through the plug-in, with a template set
of its own that has no default product page (the K-10x products have no template in either),
store "c" store a's with a large text database (1,500 products) that has no index beside it. Requests go to a FastCGI server through cgi-fcgi (the
libfcgi client) and to the same program as CGI, with the same variables."""
import os
import random
import shutil
import socket
import subprocess
import sys
import time
import urllib.parse

CGI_ONLY = ("GATEWAY_INTERFACE", "QUERY_STRING", "PATH_INFO", "PATH_TRANSLATED", "SCRIPT_NAME",
            "REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH")


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def set_config(path, key, value):
    lines = [l for l in open(path, encoding="latin-1").read().splitlines() if l.split("\t")[0] != key]
    lines.append(key + "\t" + value)
    with open(path + ".new", "w", encoding="latin-1") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(path + ".new", path)


def without_template(src, dst, prefix):
    """The product database with the template of the products whose SKU starts with prefix
    left empty: they take the set's default product page."""
    rows = open(src, encoding="latin-1").read().splitlines()
    names = rows[0].split("\t")
    col = names.index("TILLVANETEMPLATE")
    out = [rows[0]]
    for r in rows[1:]:
        f = r.split("\t")
        if f[0].startswith(prefix) and len(f) > col:
            f[col] = ""
        out.append("\t".join(f))
    with open(dst, "w", encoding="latin-1") as f:
        f.write("\n".join(out) + "\n")


class Stores:
    def __init__(self, src, build, work):
        self.src, self.build, self.work = src, build, work
        shutil.rmtree(work, ignore_errors=True)
        store = os.path.join(work, "store")
        shutil.copytree(os.path.join(src, "examples", "demo-store"), store)
        self.store = store
        self.bin = os.path.join(store, "bin")
        self.program = os.path.join(self.bin, "leafpress")
        os.symlink(os.path.join(build, "leafpress"), self.program)
        self.htdocs = os.path.join(store, "htdocs")
        os.makedirs(os.path.join(self.htdocs, "store"))
        data = os.path.join(store, "data")
        without_template(os.path.join(data, "products.txt"), os.path.join(data, "products.new"), "K-10")
        os.replace(os.path.join(data, "products.new"), os.path.join(data, "products.txt"))
        # Store b: a template set of its own, without a default product page: its products
        # without a template have no page.
        tpl = os.path.join(store, "templates")
        shutil.copytree(os.path.join(tpl, "fernhill"), os.path.join(tpl, "second"))
        cfg = open(os.path.join(tpl, "fernhill.cfg"), encoding="latin-1").read().replace("fernhill/", "second/")
        cfg = "\n".join(l for l in cfg.split("\n") if not l.startswith("DefaultProductPage"))
        with open(os.path.join(tpl, "second.cfg"), "w", encoding="latin-1") as f:
            f.write(cfg)
        data2 = os.path.join(store, "data2")
        os.makedirs(data2)
        rows = open(os.path.join(data, "products.txt"), encoding="latin-1").read().splitlines()
        # Other prices, so that the two stores' pages of one SKU differ in their content too.
        names = rows[0].split("\t")
        price = names.index("PRICE")
        out = [rows[0]]
        for r in rows[1:]:
            f = r.split("\t")
            if len(f) > price and f[price]:
                f[price] = "%.2f" % (float(f[price]) + 1)
            out.append("\t".join(f))
        with open(os.path.join(data2, "products.txt"), "w", encoding="latin-1") as f:
            f.write("\n".join(out) + "\n")
        shutil.copy(os.path.join(data, "products.cdb"), os.path.join(data2, "products.cdb"))
        self.sqlite = os.path.join(data2, "products.sqlite")
        subprocess.run([os.path.join(build, "plugins", "leafpress-import"), "-q", "import", "sqlite:" + self.sqlite,
                        os.path.join(data2, "products.txt")], check=True)
        a = os.path.join(self.bin, "tvstore.cfg")
        b = os.path.join(self.bin, "second.cfg")
        shutil.copy(a, b)
        set_config(b, "PageGenTmpltSet", "second")
        set_config(b, "PageGenShopHomeListTplt", "second/list.html")
        set_config(b, "ProductDatabase", "../data2/products.txt")
        set_config(b, "ProductAPILibrary", os.path.join(build, "plugins", "libleafpress-sqlite.so"))
        set_config(b, "ProductAPILibConfig", self.sqlite)
        set_config(b, "ShopName", "Second Store")
        # Store c: store a with a text database large enough to be looked up through an index,
        # and none made for it beside it (no writing run): a worker makes one in memory.
        data3 = os.path.join(store, "data3")
        os.makedirs(data3)
        big = [rows[0]]
        for i in range(1500):
            f = rows[1 + i % (len(rows) - 1)].split("\t")
            f[0] = "B-%05d" % (i * 7 % 1500)
            big.append("\t".join(f))
        with open(os.path.join(data3, "products.txt"), "w", encoding="latin-1") as f:
            f.write("\n".join(big) + "\n")
        shutil.copy(os.path.join(data, "products.cdb"), os.path.join(data3, "products.cdb"))
        c = os.path.join(self.bin, "big.cfg")
        shutil.copy(a, c)
        set_config(c, "ProductDatabase", "../data3/products.txt")
        self.big_skus = ["B-%05d" % i for i in range(1500)]
        self.configs = {"a": a, "b": b, "c": c}
        self.skus = [r.split("\t")[0] for r in rows[1:] if r]
        self.categories = [r.split("\t")[0] for r in
                           open(os.path.join(data, "products.cdb"), encoding="latin-1").read().splitlines()[1:] if r]
        self.env = {k: v for k, v in os.environ.items() if k not in CGI_ONLY}
        self.data = data
        self.server = None

    def price(self, sku):
        """The PRICE field of sku's line in store a's text database, with its TABs."""
        rows = open(os.path.join(self.data, "products.txt"), encoding="latin-1").read().splitlines()
        col = rows[0].split("\t").index("PRICE")
        for r in rows[1:]:
            f = r.split("\t")
            if f[0] == sku:
                return "\t%s\t" % f[col]
        fail("no product %s" % sku)

    # The server: N workers on a Unix socket of the work directory.
    def start(self, workers=3):
        self.sock = os.path.join(self.work, "fcgi.sock")
        self.log = open(os.path.join(self.work, "fcgi.log"), "ab")
        self.server = subprocess.Popen([self.program, "--fastcgi", self.sock, "--workers", str(workers)],
                                       cwd=self.work, env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                                       stderr=self.log)
        for _ in range(100):
            if os.path.exists(self.sock) and len(self.workers()) == workers:
                return
            time.sleep(0.05)
        fail("the FastCGI server did not start (%s)" % open(os.path.join(self.work, "fcgi.log")).read())

    def stop(self):
        if self.server is not None and self.server.poll() is None:
            self.server.terminate()
            try:
                self.server.wait(10)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()
        self.server = None

    def workers(self):
        try:
            out = subprocess.run(["pgrep", "-P", str(self.server.pid)], capture_output=True, text=True).stdout
        except OSError:
            return []
        return sorted(int(p) for p in out.split())

    def request_env(self, query, path_info=None):
        env = {"GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": "GET", "QUERY_STRING": query,
               "SCRIPT_NAME": "/cgi-bin/leafpress"}
        if path_info is not None:
            env["PATH_INFO"] = path_info
            env["PATH_TRANSLATED"] = self.htdocs + path_info
        return env

    def cgi(self, query, path_info=None):
        env = dict(self.env)
        env.update(self.request_env(query, path_info))
        return subprocess.run([self.program], env=env, cwd=self.work, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30).stdout

    def fcgi(self, query, path_info=None):
        env = self.request_env(query, path_info)
        env["PATH"] = os.environ.get("PATH", "/usr/bin:/bin")
        return subprocess.run(["cgi-fcgi", "-bind", "-connect", self.sock], env=env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30).stdout


def query_of(words):
    return "+".join(urllib.parse.quote(w, safe="-./:_") for w in words)


HOSTILE_SKUS = ["../../etc/passwd", "<script>alert(1)</script>", "K-101\x00x", "A" * 3000, "K-101\n", "'; DROP TABLE x;--",
                "%", "..\\..\\x", "K-101/../K-102", "\"quoted\"", "k-101", " K-101", "", "S-303/10", "S-303%2F10"]
HOSTILE_CATEGORIES = ["<b>Kitchen</b>", "../Kitchen", "Kitchen\x00", "Tea", "Time", "tea time", "%s" * 20, "Ki'tchen",
                      "-x", "Kitchen -f 3"]
TEMPLATES = ["fernhill/list.html", "second/list.html", "../templates/fernhill/list.html", "fernhill/.list.html",
             "fernhill/nothere.html", "fernhill/css", "/etc/passwd.html", "fernhill/product.html", "FERNHILL/LIST.HTML"]
REFUSED = [["-o", "/tmp/x"], ["-b"], ["-d"], ["-s", "0"], ["-a", "/x"]]


def random_request(rng, stores):
    """One random on-demand request: (query, PATH_INFO or None)."""
    cfg = rng.choice(["tvstore.cfg", "second.cfg", "big.cfg"])
    c = ["-c", cfg]
    skus = stores.big_skus if cfg == "big.cfg" else stores.skus
    kind = rng.randrange(14)
    if kind <= 3:
        words = ["-p"] + c + [rng.choice(skus)]
    elif kind == 4:
        words = ["-p"] + c + ["X-%d" % rng.randrange(100000)]
    elif kind == 5:
        words = ["-p"] + c + [rng.choice(HOSTILE_SKUS)]
    elif kind <= 7:
        words = c + ["-f", str(rng.randrange(-2, 48))]
    elif kind == 8:
        words = c + ["-C"] + rng.choice(stores.categories).split() + ["-f", str(rng.randrange(0, 9))]
    elif kind == 9:
        words = c + ["-C", rng.choice(HOSTILE_CATEGORIES), "-f", rng.choice(["0", "1", "x", "-1", "99999999999"])]
    elif kind == 10:
        words = c + ["-t", rng.choice(TEMPLATES), "-f", str(rng.randrange(0, 12))]
    elif kind == 11:
        words = ["-p"] + c + [rng.choice(skus)]
        words[rng.randrange(len(words) + 1):0] = rng.choice(REFUSED)
    elif kind == 12:
        words = rng.choice([["-p", rng.choice(skus)], ["-f", "0"], ["-p", "-c", "../bin/" + cfg, "K-101"],
                            ["-p", "-c", stores.bin + "/" + cfg, "K-102"], ["-p", "-c", "nothere.cfg", "K-101"],
                            ["-p"] + c, ["-c", cfg], ["-v", "-p"] + c + ["K-103", "K-104"], ["-x"] + c + ["-f", "2"]])
    else:
        q = rng.choice(["a=b", "", "-p+-c+tvstore.cfg+K-101=", "%2D%70+-c+tvstore.cfg+K-101", "-p+-c+tvstore.cfg+K-1%30%31",
                        "-c+tvstore.cfg+-C+Tea+Time+-f+0", "-c+second.cfg+-C+Tea%20Time+-f+0", "-p+-c+tvstore.cfg+%00"])
        return q, None
    path_info = rng.choice([None, None, "/store/index.html", "/store/", "/other/page.html"])
    return query_of(words), path_info


def status_of(answer):
    head = answer.split(b"\n\n", 1)[0]
    for line in head.split(b"\n"):
        if line.startswith(b"Status:"):
            return line.split()[1].decode()
    return "200" if head.startswith(b"Content-type:") else "?"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
