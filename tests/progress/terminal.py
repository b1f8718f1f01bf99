"""Runs a program with its standard error on a pseudo-terminal, as from a shell."""
import os
import pty
import subprocess


def run_on_terminal(args, cwd, env, stdout=subprocess.DEVNULL):
    """What the terminal showed (line ends as the program wrote them), standard output when
    stdout is subprocess.PIPE (None puts it on the terminal too), and the exit status."""
    master, slave = pty.openpty()
    run = subprocess.Popen(args, cwd=cwd, stdout=slave if stdout is None else stdout, stderr=slave, env=env)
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
    os.close(master)
    out = run.stdout.read() if run.stdout is not None else b""
    return shown.replace(b"\r\n", b"\n"), out, run.wait()
