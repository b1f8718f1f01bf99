#!/usr/bin/env python3
"""The progress display and the summary line of a shell run.

usage: progress_test.py SOURCE_DIR LEAFPRESS_BIN WORK_DIR PROCWATCH_LIB

A store that takes more than a second (each product page's file is held up a
little by the preloaded process watcher, so that a fast machine takes as long as
a slow one) runs with standard error on a
pseudo-terminal: the display shows pages written of the expected total, pages
per second and time left, and is cleared at the end. A verbose run whose
standard output is the same terminal shows no display. The same run with
standard error on a pipe shows no display. Verbose runs end with the summary
line."""
import os
import re
import shutil
import subprocess
import sys

from terminal import run_on_terminal

src, binary, work, watch = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
store = os.path.join(work, "store")
subprocess.run([sys.executable, os.path.join(src, "bench/make_store.py"), "40000", store], check=True)
os.symlink(binary, os.path.join(store, "bin/leafpress"))
args = ["./leafpress", "-c", "tvstore.cfg", "-o", "../htdocs"]
env = {k: v for k, v in os.environ.items() if k not in ("GATEWAY_INTERFACE", "QUERY_STRING")}
# 40,000 pages of 30 microseconds each: the display, shown after a second, always appears.
env.update(LD_PRELOAD=watch, LP_PAGE_DELAY_US="30",
           ASAN_OPTIONS=":".join(filter(None, [env.get("ASAN_OPTIONS"), "verify_asan_link_order=0"])))


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def on_terminal(args, stdout=subprocess.DEVNULL):
    """Runs with standard error (and, when stdout is None, standard output) on a pseudo-terminal."""
    shown, _, status = run_on_terminal(args, os.path.join(store, "bin"), env, stdout)
    if status != 0:
        fail("the run ended with %d" % status)
    return shown


def displays(shown):
    return [(int(d), int(t)) for d, t in
            re.findall(rb"\r\x1b\[Kleafpress: (\d+) of (\d+) pages, \d+ pages/s, \d+ s left", shown)]


def pages_written():
    return sum(len(files) for _, _, files in os.walk(os.path.join(store, "htdocs")))


# Standard error on a terminal: the display counts pages, the product pages and the pages
# written before them on a store's first run, the pages of the last run after it. The second
# run is verbose, its standard output elsewhere: the display is drawn.
for label, words in (("first run", args), ("second run, -v", args[:1] + ["-v"] + args[1:])):
    before = pages_written()
    shown = on_terminal(words)
    lines = displays(shown)
    if not lines:
        fail("%s: no progress display on the terminal: %r" % (label, shown[:300]))
    done, total = lines[-1]
    if any(d > t for d, t in lines):
        fail("%s: a display counts more pages done than expected: %r" % (label, lines))
    if label == "first run" and total <= 40000:
        fail("first run: the display expects %d pages, only the product pages" % total)
    if label != "first run" and total != before:
        fail("%s: the display expects %d pages, the last run wrote %d" % (label, total, before))
    if not re.search(rb"\r\x1b\[K(leafpress: \d+ pages written, [^\n]*\n)?$", shown):
        fail("%s: the display is not cleared at the end: %r" % (label, shown[-80:]))
    print("ok   %s: %d displays, the last at %d of %d pages (%d written), cleared at the end"
          % (label, len(lines), done, total, pages_written()))

# -v with standard output on the same terminal: the verbose lines are not cut by a display.
shown = on_terminal(args[:1] + ["-v"] + args[1:], stdout=None)
if b"\x1b[K" in shown or b"Generating Page" not in shown:
    fail("a display among the verbose lines: %r" % shown[:300])
print("ok   -v: no display among the verbose lines on the terminal")

# Standard error on a pipe: no display; -v ends with the summary line.
run = subprocess.run(args[:1] + ["-v"] + args[1:], cwd=os.path.join(store, "bin"), stdout=subprocess.DEVNULL,
                     stderr=subprocess.PIPE, env=env)
if b"\x1b[K" in run.stderr:
    fail("a display on a pipe")
summary = re.fullmatch(rb"leafpress: (\d+) pages written, (\d+) failed, (\d+) deleted in [0-9.]+ s\n", run.stderr)
if not summary:
    fail("no summary line: %r" % run.stderr[-300:])
written = int(summary.group(1))
pages = pages_written()
if written != pages or summary.group(2) != b"0":
    fail("the summary says %d written, %s failed; %d pages are there" % (written, summary.group(2), pages))
print("ok   " + run.stderr.decode().strip())
