#!/usr/bin/env python3
"""The progress display and the summary line of a shell run.

usage: progress_test.py SOURCE_DIR LEAFPRESS_BIN WORK_DIR

A store big enough to take more than a second runs with standard error on a
pseudo-terminal: the display shows pages written of the expected total, pages
per second and time left, and is cleared at the end. The same run with standard
error on a pipe shows no display. Verbose runs end with the summary line."""
import os
import pty
import re
import shutil
import subprocess
import sys

src, binary, work = sys.argv[1:4]
shutil.rmtree(work, ignore_errors=True)
store = os.path.join(work, "store")
subprocess.run([sys.executable, os.path.join(src, "bench/make_store.py"), "40000", store], check=True)
os.symlink(binary, os.path.join(store, "bin/leafpress"))
args = ["./leafpress", "-c", "tvstore.cfg", "-o", "../htdocs"]
env = {k: v for k, v in os.environ.items() if k not in ("GATEWAY_INTERFACE", "QUERY_STRING")}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


# Standard error on a terminal: only the pty's side is ours to read.
master, slave = pty.openpty()
run = subprocess.Popen(args, cwd=os.path.join(store, "bin"), stdout=subprocess.DEVNULL, stderr=slave, env=env)
os.close(slave)
shown = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
status = run.wait()
if status != 0:
    fail("the run ended with %d" % status)
lines = re.findall(rb"\r\x1b\[Kleafpress: (\d+) of (\d+) pages, (\d+) pages/s, (\d+) s left", shown)
if not lines:
    fail("no progress display on the terminal: %r" % shown[:300])
done, total = int(lines[-1][0]), int(lines[-1][1])
if total != 40000 or not 0 < done <= total:
    fail("the display counts %d of %d product pages" % (done, total))
if not shown.endswith(b"\r\x1b[K"):
    fail("the display is not cleared at the end: %r" % shown[-80:])
print("ok   %d displays, the last at %d of %d pages, cleared at the end" % (len(lines), done, total))

# Standard error on a pipe: no display; -v ends with the summary line.
run = subprocess.run(args[:1] + ["-v"] + args[1:], cwd=os.path.join(store, "bin"), stdout=subprocess.DEVNULL,
                     stderr=subprocess.PIPE, env=env)
if b"\x1b[K" in run.stderr:
    fail("a display on a pipe")
summary = re.fullmatch(rb"leafpress: (\d+) pages written, (\d+) failed, (\d+) deleted in [0-9.]+ s\n", run.stderr)
if not summary:
    fail("no summary line: %r" % run.stderr[-300:])
written = int(summary.group(1))
pages = sum(len(files) for _, _, files in os.walk(os.path.join(store, "htdocs")))
if written != pages or summary.group(2) != b"0":
    fail("the summary says %d written, %s failed; %d pages are there" % (written, summary.group(2), pages))
print("ok   " + run.stderr.decode().strip())
