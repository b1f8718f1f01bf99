#!/usr/bin/env python3
"""Incremental runs leave what full runs leave.

Rounds of random edits (product rows added, removed, swapped and edited; templates, text
blocks, the template set, the store configuration, the category and attribute databases;
list sizes; the command line's form of the switch) over the demo store and generated stores
of the plain, demo and sidebar layouts. After every round the store is run incrementally
over its previous output and record, and a copy of it from before the run is run in full at
the same path: in half of the rounds from an empty output directory (unless a page fails: a
failed product page keeps its previous version), else over the previous output and deletion
list. The whole store directory (pages, deletion list, store configuration, text block
files), standard output, standard error and the result code must be equal byte for byte.

  incremental.py SOURCE_DIR LEAFPRESS_BIN WORK_DIR ROUNDS [SEED] [SECONDS] [KILLED]

Rounds are spread over the stores in turn; SECONDS bounds the whole test (rounds not reached
are reported). With LEAFPRESS_IMPORT and LEAFPRESS_SQLITE naming leafpress-import and the
SQLite plug-in, LEAFPRESS_STORES=sqlite runs a generated demo store whose databases are
imported into SQLite after every round's edits instead. In the share KILLED of the rounds (0 to 1), an incremental run is killed
(SIGKILL to its process group) at a random moment of its expected length before the run
that is compared.
"""
import os
import random
import re
import shutil
import subprocess
import sys
import time

src, binary, work = os.path.abspath(sys.argv[1]), os.path.realpath(sys.argv[2]), os.path.abspath(sys.argv[3])
rounds = int(sys.argv[4])
seed = int(sys.argv[5]) if len(sys.argv) > 5 else 1
budget = float(sys.argv[6]) if len(sys.argv) > 6 else 1e9
killed = float(sys.argv[7]) if len(sys.argv) > 7 else 0.0
rng = random.Random(seed)

STORES = [("demo", ["demo"]), ("plain", ["bench", "plain"]), ("benchdemo", ["bench", "demo"]),
          ("sidebar", ["bench", "sidebar"]), ("sqlite", ["bench", "demo"])]
STORES = [s for s in STORES if s[0] in os.environ.get("LEAFPRESS_STORES", "demo plain benchdemo sidebar").split()]
# A failed page in the list that a run prints: a code other than the warnings -18 and -19.
FAILED = re.compile(rb"\t-(?!1[89]\n)\d+\n")
# The search index holds the time it was made at: two full runs a second apart differ there.
# The product database's look-up index is the reader's own cache, not an outcome of the run.
SKIP = re.compile(r"(^|/)(Rbk4Tuw6\.(rec|new).*|pgstatus\..*|.*\.lpidx|.*\.lplist|\..*\.lptmp|swish/.*\.ind(\.prop)?)$")


def lay_out(name, kind):
    shutil.rmtree(os.path.join(work, name), ignore_errors=True)
    shutil.rmtree(os.path.join(work, name + ".inc"), ignore_errors=True)
    script = 'src=$1; bin=$2; work=$3; source "$src/tests/golden/stores.sh"; shift 3; lay_out "$@"'
    env = dict(os.environ, BENCH_PRODUCTS=os.environ.get("BENCH_PRODUCTS", "40"))
    subprocess.run(["bash", "-c", script, "lay", src, binary, work, name] + kind, check=True, env=env,
                   cwd=work)
    if name == "sqlite":
        with open(os.path.join(work, name, "bin", "tvstore.cfg"), "a") as f:
            f.write("ProductAPILibrary\t%s\nProductAPILibConfig\t../data/products.sqlite\n" %
                    os.environ["LEAFPRESS_SQLITE"])
        import_db(os.path.join(work, name))


def import_db(store):
    """The store's text databases loaded into its SQLite file, as a store administrator does."""
    subprocess.run([os.environ["LEAFPRESS_IMPORT"], "import", "sqlite:../data/products.sqlite",
                    "../data/products.txt"], cwd=os.path.join(store, "bin"), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


WORDS = ["./leafpress", "-s", "0", "-c", "tvstore.cfg", "-o", "../htdocs"]
ENV = {k: v for k, v in os.environ.items() if k not in ("GATEWAY_INTERFACE", "QUERY_STRING")}
lengths = {}


options = {}  # the words a store's runs add, changed now and then


def run(store, incremental_flag):
    start = time.time()
    p = subprocess.run(WORDS + options.get(store, []) + incremental_flag, cwd=os.path.join(store, "bin"), capture_output=True, env=ENV)
    lengths[store] = time.time() - start
    return p.returncode, p.stdout, p.stderr


def killed_run(store, incremental_flag):
    """An incremental run killed at a random moment of the length the store's runs take."""
    p = subprocess.Popen(WORDS + options.get(store, []) + incremental_flag, cwd=os.path.join(store, "bin"), env=ENV,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(rng.uniform(0, 1.2 * lengths.get(store, 0.05)))
    try:
        os.killpg(p.pid, 9)
    except ProcessLookupError:
        pass
    p.wait()


def snapshot(store):
    files = {}
    for root, dirs, names in os.walk(store):
        for n in names:
            path = os.path.join(root, n)
            rel = os.path.relpath(path, store)
            if SKIP.search(rel):
                continue
            if os.path.islink(path):
                files[rel] = "link:" + os.readlink(path)
            else:
                with open(path, "rb") as f:
                    files[rel] = f.read()
    return files


def data_lines(path):
    with open(path, "rb") as f:
        return f.read().split(b"\n")


def write_lines(path, lines):
    with open(path, "wb") as f:
        f.write(b"\n".join(lines))


def word():
    return rng.choice([b"12.50", b"7", b"0", b"Moss", b"NA", b"", b"Slate blue", b"99.99", b"Kitchen", b"x" * 30])


def edit_table(path, rows=True):
    lines = data_lines(path)
    body = [i for i, l in enumerate(lines) if i > 0 and l.strip()]
    if not body:
        return "none"
    op = rng.choice(["cell", "cell", "cell", "add", "remove", "swap", "twice"] if rows else ["cell"])
    i = rng.choice(body)
    cells = lines[i].split(b"\t")
    if op == "cell" and len(cells) > 1:
        c = rng.randrange(1, len(cells))
        cells[c] = word()
        lines[i] = b"\t".join(cells)
    elif op == "add":
        cells[0] = b"N-%d" % rng.randrange(1000)
        lines.insert(rng.choice(body), b"\t".join(cells))
    elif op == "twice":  # a second row of the same key
        lines.insert(rng.choice(body), lines[i])
    elif op == "remove":
        del lines[i]
    elif op == "swap":
        j = rng.choice(body)
        lines[i], lines[j] = lines[j], lines[i]
    write_lines(path, lines)
    return "%s %s row %d" % (os.path.basename(path), op, i)


def edit_text(path):
    with open(path, "rb") as f:
        text = f.read()
    digits = [m.start() for m in re.finditer(rb"\d", text)]
    if digits and rng.random() < 0.4:
        at = rng.choice(digits)
        text = text[:at] + str(rng.randrange(1, 9)).encode() + text[at + 1:]
        what = "digit"
    else:
        breaks = [m.end() for m in re.finditer(rb"\n", text)] or [len(text)]
        at = rng.choice(breaks)
        text = text[:at] + rng.choice([b"<p>more</p>\n", b"edited\n", b" \n"]) + text[at:]
        what = "text"
    with open(path, "wb") as f:
        f.write(text)
    return "%s %s" % (os.path.basename(path), what)


def edit_set(path):
    """A template set entry's last value changed: an output file, a template, a default image."""
    lines = data_lines(path)
    entries = [i for i, l in enumerate(lines) if b"\t" in l]
    if not entries:
        return "none"
    i = rng.choice(entries)
    lines[i] = lines[i] + rng.choice([b"x", b".html", b"2"])
    write_lines(path, lines)
    return "%s entry %s" % (os.path.basename(path), lines[i].split(b"\t")[0].decode(errors="replace"))


def edit_config(path):
    lines = data_lines(path)
    choice = rng.choice(["welcome", "logo", "currency", "key", "jobs"])
    key = {"welcome": b"StoreWelcome", "logo": b"StoreLogoAlt", "currency": b"Currency", "key": b"PageGenBgColor",
           "jobs": b"PageGenJobs"}[choice]
    value = rng.choice([b"1", b"3"]) if choice == "jobs" else word()
    lines = [l for l in lines if not l.startswith(key + b"\t")]
    lines.insert(len(lines) - 1 if lines and not lines[-1] else len(lines), key + b"\t" + value)
    write_lines(path, lines)
    return "config " + choice


def files_of(store, pattern):
    found = []
    for root, dirs, names in os.walk(os.path.join(store, "templates")):
        for n in names:
            if re.search(pattern, n) and not SKIP.search(n):
                found.append(os.path.join(root, n))
    return sorted(found)


def inputs_of(store):
    """The store's own files: databases, template directory and configuration."""
    return {k: v for k, v in snapshot(store).items() if not k.startswith(("htdocs/", "swish/", "bin/leafpress"))
            and not k.startswith("templates/Rbk4Tuw6")}


def restore(store, saved):
    for rel in inputs_of(store):
        if rel not in saved:
            os.remove(os.path.join(store, rel))
    for rel, data in saved.items():
        with open(os.path.join(store, rel), "wb") as f:
            f.write(data)


def set_switch(store, flag):
    """The store configuration's switch on when the command line does not give one."""
    with open(os.path.join(store, "bin", "tvstore.cfg"), "rb") as f:
        cfg = f.read()
    cfg = re.sub(rb"(^|\n)PageGenIncremental\t[^\n]*", b"", cfg)
    if not flag:
        cfg = cfg.rstrip(b"\n") + b"\nPageGenIncremental\tyes\n"
    with open(os.path.join(store, "bin", "tvstore.cfg"), "wb") as f:
        f.write(cfg)


def edit(store):
    data = os.path.join(store, "data")
    kinds = ["product"] * 4 + ["template", "template", "textblock", "set", "config", "category", "attribute"]
    kind = rng.choice(kinds)
    if kind == "product":
        return edit_table(os.path.join(data, "products.txt"))
    if kind == "category" and os.path.exists(os.path.join(data, "products.cdb")):
        return edit_table(os.path.join(data, "products.cdb"))
    if kind == "attribute" and os.path.exists(os.path.join(data, "products.adb")):
        return edit_table(os.path.join(data, "products.adb"), rows=False)
    if kind == "textblock" and files_of(store, r"\.tmp$"):
        return edit_text(rng.choice(files_of(store, r"\.tmp$")))
    if kind == "set":
        path = rng.choice(files_of(store, r"\.cfg$"))
        return edit_set(path) if rng.random() < 0.5 else edit_text(path)
    if kind == "config":
        return edit_config(os.path.join(store, "bin", "tvstore.cfg"))
    return edit_text(rng.choice(files_of(store, r"\.html?$")))


def main():
    os.makedirs(work, exist_ok=True)
    start = time.time()
    failures = []
    done = 0
    kept_pages = 0
    for name, kind in STORES:
        lay_out(name, kind)
        run(os.path.join(work, name), ["--incremental"])
    for r in range(rounds):
        if time.time() - start > budget:
            break
        name, kind = STORES[r % len(STORES)]
        store = os.path.join(work, name)
        kill = rng.random() < killed
        saved = inputs_of(store) if kill else None
        what = [edit(store) for _ in range(rng.choice([0, 1, 1, 2, 3]))]
        if name == "sqlite":
            import_db(store)
        flag = rng.choice([["--incremental"], ["--incremental"], []])
        if rng.random() < 0.05:
            options[store] = rng.choice([[], ["-a", "/mirror"]])
            what.append("options %s" % options[store])
        set_switch(store, flag)
        if kill:
            killed_run(store, flag)
            what.append("killed run")
            # Edits taken back after a killed run leave inputs as the record has them, and
            # pages that the killed run rewrote from the edited ones.
            if rng.random() < 0.5:
                restore(store, saved)
                set_switch(store, flag)
                what.append("edits undone")
        # The full run: a copy of the store as it is now, at the same path, without its record;
        # a clean one (without output or deletion list either) unless a page fails, as a failed
        # product page keeps its previous version, which a clean run does not have.
        kept = store + ".inc"
        os.rename(store, kept)
        for clean in ([True, False] if rng.random() < 0.5 else [False]):
            shutil.rmtree(store, ignore_errors=True)
            shutil.copytree(kept, store, symlinks=True,
                            ignore=shutil.ignore_patterns("Rbk4Tuw6*" if clean else "Rbk4Tuw6.rec*"))
            if clean:
                shutil.rmtree(os.path.join(store, "htdocs"))
                os.makedirs(os.path.join(store, "htdocs"))
            full = run(store, ["--full"])
            if not (clean and FAILED.search(full[1])):
                break
        full_tree = snapshot(store)
        shutil.rmtree(store)
        os.rename(kept, store)
        before = time.time_ns()
        inc = run(store, flag)
        inc_tree = snapshot(store)
        kept_pages += sum(1 for root, dirs, names in os.walk(os.path.join(store, "htdocs")) for n in names
                          if n.endswith(".html") and os.stat(os.path.join(root, n)).st_mtime_ns < before)
        done += 1
        if inc != full or inc_tree != full_tree:
            diff = sorted(k for k in set(inc_tree) | set(full_tree) if inc_tree.get(k) != full_tree.get(k))
            failures.append((r, name, what, diff[:5], inc[0], full[0], inc[1:] != full[1:]))
            print("round %d (%s: %s): differs in %s; rc %d/%d; output %s" %
                  (r, name, "; ".join(what) or "no edit", diff[:5], inc[0], full[0],
                   "differs" if inc[1:] != full[1:] else "same"), flush=True)
            # The next rounds start from what a full run leaves.
            lay_out(name, kind)
            run(store, ["--incremental"])
    print("%d rounds in %.1f s, %d failed, %d pages kept" % (done, time.time() - start, len(failures),
                                                             kept_pages))
    if kept_pages == 0:
        print("FAIL: no incremental run kept a page")
        return 1
    if done < min(rounds, 4):
        print("FAIL: too few rounds ran")
        return 1
    return 1 if failures else 0


sys.exit(main())
