#!/usr/bin/env python3
"""The demo's pages on demand through real web servers speaking FastCGI to leafpress.

    servers.py SOURCE_DIR BUILD_DIR WORK_DIR nginx|lighttpd|apache2

nginx passes the requests to workers that leafpress starts on a 127.0.0.1 port of their own
(--fastcgi HOST:PORT); lighttpd (mod_fastcgi) and apache2 (mod_fcgid) start leafpress
themselves on a socket they hand over. Each answer (status, type, body) must be the one the
same program gives as CGI for the same variables: product, list and category pages, paging,
path information, refused words, hostile SKUs and categories, an unknown SKU. Then a worker
killed with -9 is replaced and the next answers are right again. Servers listen on 127.0.0.1
only, on free ports, and are stopped by their pid."""
import http.client
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fcgistores import Stores, fail, free_port, query_of  # noqa: E402

CASES = [
    # (words, PATH_INFO or None, expected status)
    (["-p", "-c", "tvstore.cfg", "K-102"], None, 200),
    (["-p", "-c", "second.cfg", "G-203"], None, 200),
    (["-p", "-c", "tvstore.cfg", "A-401"], "/store/index.html", 200),
    (["-c", "tvstore.cfg", "-f", "0"], None, 200),
    (["-c", "tvstore.cfg", "-f", "12"], "/store/index.html", 200),
    (["-c", "second.cfg", "-f", "24"], None, 200),
    (["-c", "tvstore.cfg", "-C", "Tea", "Time", "-f", "0"], None, 200),
    (["-c", "tvstore.cfg", "-C", "Tea Time", "-f", "0"], None, 200),
    (["-c", "second.cfg", "-C", "Garden", "-f", "3"], "/store/", 200),
    (["-c", "tvstore.cfg", "-t", "fernhill/list.html", "-f", "6"], None, 200),
    (["-p", "-c", "tvstore.cfg", "X-999"], None, 404),
    (["-p", "-c", "second.cfg", "K-101"], None, 404),
    (["-p", "-c", "tvstore.cfg", "<script>alert(1)</script>"], None, 404),
    (["-p", "-c", "tvstore.cfg", "../../etc/passwd"], None, 404),
    (["-c", "tvstore.cfg", "-C", "<b>Kitchen</b>", "-f", "0"], None, 200),
    (["-c", "tvstore.cfg", "-C", "../Kitchen", "-f", "0"], None, 200),
    (["-c", "tvstore.cfg", "-t", "fernhill/nothere.html", "-f", "0"], None, 404),
    (["-p", "-c", "tvstore.cfg", "-o", "/tmp/x", "K-102"], None, 400),
    (["-p", "-c", "tvstore.cfg", "-b", "K-102"], None, 400),
    (["-p", "-c", "../bin/tvstore.cfg", "K-102"], None, 400),
    (["-c", "tvstore.cfg", "-t", "../templates/fernhill/list.html", "-f", "0"], None, 400),
    (["-p", "-c", "tvstore.cfg", "K-101\x00"], None, 400),
]


def http_get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("GET", path)
    r = conn.getresponse()
    body = r.read()
    conn.close()
    return r.status, r.getheader("Content-Type", ""), body


def cgi_parts(answer):
    head, _, body = answer.partition(b"\n\n")
    status = 200
    for line in head.split(b"\n"):
        if line.startswith(b"Status:"):
            status = int(line.split()[1])
    return status, body


def wait_port(port, proc, what):
    for _ in range(200):
        if proc is not None and proc.poll() is not None:
            fail("%s ended at its start" % what)
        try:
            http_get(port, "/")
            return
        except OSError:
            time.sleep(0.05)
    fail("%s does not answer on port %d" % (what, port))


class Server:
    """One web server in front of the stores, and the FastCGI workers behind it."""

    def __init__(self, kind, stores):
        self.kind, self.stores = kind, stores
        self.work = stores.work
        self.port = free_port()
        self.proc = None
        self.leafpress = None

    def start(self):
        getattr(self, "start_" + self.kind)()
        wait_port(self.port, self.proc, self.kind)

    def start_nginx(self):
        fport = free_port()
        self.leafpress = subprocess.Popen(
            [self.stores.program, "--fastcgi", "127.0.0.1:%d" % fport, "--workers", "3"], cwd=self.work,
            env=self.stores.env, stdin=subprocess.DEVNULL, stderr=open(os.path.join(self.work, "fcgi.log"), "ab"))
        for d in ("logs", "tmp"):
            os.makedirs(os.path.join(self.work, d), exist_ok=True)
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""daemon off;
worker_processes 2;
pid %(w)s/nginx.pid;
error_log %(w)s/logs/nginx-error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path %(w)s/tmp/body; fastcgi_temp_path %(w)s/tmp/fastcgi;
  proxy_temp_path %(w)s/tmp/proxy; uwsgi_temp_path %(w)s/tmp/uwsgi; scgi_temp_path %(w)s/tmp/scgi;
  server {
    listen 127.0.0.1:%(port)d;
    root %(root)s;
    location ~ ^/cgi-bin/leafpress(/|$) {
      fastcgi_split_path_info ^(/cgi-bin/leafpress)(/.*)?$;
      include /etc/nginx/fastcgi_params;
      fastcgi_param PATH_INFO $fastcgi_path_info if_not_empty;
      fastcgi_param PATH_TRANSLATED $document_root$fastcgi_path_info if_not_empty;
      fastcgi_pass 127.0.0.1:%(fport)d;
    }
    location /cgi-bin/ { deny all; }
  }
}
""" % {"w": self.work, "port": self.port, "root": self.stores.htdocs, "fport": fport})
        self.proc = subprocess.Popen(["nginx", "-p", self.work, "-c", conf], stdin=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.work, "nginx.log"), "ab"))

    def start_lighttpd(self):
        conf = os.path.join(self.work, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write("""server.modules = ("mod_access", "mod_fastcgi")
server.document-root = "%(root)s"
server.bind = "127.0.0.1"
server.port = %(port)d
server.errorlog = "%(w)s/lighttpd-error.log"
fastcgi.server = ("/cgi-bin/leafpress" => ((
  "socket" => "%(w)s/lighttpd-fcgi.sock",
  "bin-path" => "%(program)s",
  "bin-environment" => ("PATH" => "/usr/bin:/bin"),
  "max-procs" => 2,
  "check-local" => "disable",
)))
""" % {"w": self.work, "port": self.port, "root": self.stores.htdocs, "program": self.stores.program})
        self.proc = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdin=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.work, "lighttpd.log"), "ab"))

    def start_apache2(self):
        w = self.work
        for d in ("logs", "fcgid"):
            os.makedirs(os.path.join(w, d), exist_ok=True)
        subprocess.run(["chown", "-R", "www-data", os.path.join(w, "fcgid"), os.path.join(w, "logs")], check=False)
        mods = "/usr/lib/apache2/modules"
        conf = os.path.join(w, "apache2.conf")
        with open(conf, "w") as f:
            f.write("""ServerRoot "%(w)s"
ServerName 127.0.0.1
Listen 127.0.0.1:%(port)d
PidFile %(w)s/apache2.pid
ErrorLog %(w)s/logs/error.log
LogLevel warn
User www-data
Group www-data
LoadModule mpm_event_module %(m)s/mod_mpm_event.so
LoadModule authz_core_module %(m)s/mod_authz_core.so
LoadModule alias_module %(m)s/mod_alias.so
LoadModule mime_module %(m)s/mod_mime.so
LoadModule fcgid_module %(m)s/mod_fcgid.so
TypesConfig /etc/mime.types
FcgidIPCDir %(w)s/fcgid
FcgidProcessTableFile %(w)s/fcgid/table
FcgidMaxProcessesPerClass 2
DocumentRoot "%(root)s"
ScriptAlias /cgi-bin/ "%(bin)s/"
<Directory "%(bin)s">
  Options +ExecCGI
  SetHandler fcgid-script
  Require all denied
  <Files "leafpress">
    Require all granted
  </Files>
</Directory>
<Directory "%(root)s">
  Require all granted
</Directory>
""" % {"w": w, "port": self.port, "root": self.stores.htdocs, "bin": self.stores.bin, "m": mods})
        env = dict(self.stores.env)
        env["APACHE_RUN_DIR"] = w
        self.proc = subprocess.Popen(["apache2", "-DFOREGROUND", "-f", conf], stdin=subprocess.DEVNULL, env=env,
                                     stderr=open(os.path.join(w, "apache2.log"), "ab"))

    def stop(self):
        for p in (self.proc, self.leafpress):
            if p is not None and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()

    def workers(self):
        """The leafpress worker processes serving this server."""
        out = subprocess.run(["pgrep", "-f", "^" + self.stores.program], capture_output=True, text=True).stdout
        pids = [int(p) for p in out.split()]
        if self.leafpress is not None:
            pids = [p for p in pids if p != self.leafpress.pid]
        return pids


def check_cases(server, stores, label):
    for words, path_info, expected in CASES:
        query = query_of(words)
        url = "/cgi-bin/leafpress" + (path_info or "") + "?" + query
        status, ctype, body = http_get(server.port, url)
        want_status, want_body = cgi_parts(stores.cgi(query, path_info))
        if status != expected or want_status != expected:
            fail("%s %s: status %d, CGI %d, expected %d" % (label, url, status, want_status, expected))
        if any("\x00" in w for w in words):
            continue  # some servers refuse a NUL in a query themselves, with a page of their own
        if not ctype.startswith("text/html"):
            fail("%s %s: Content-Type %r" % (label, url, ctype))
        if body != want_body:
            fail("%s %s: %d bytes (%r...), CGI %d bytes (%r...)" % (label, url, len(body), body[:160],
                                                                  len(want_body), want_body[:160]))
        if status == 200 and b"</html>" not in body:
            fail("%s %s: an incomplete page" % (label, url))
    print("%s: %d requests answered as CGI answers them" % (label, len(CASES)))


def main():
    src, build, work, kind = sys.argv[1:5]
    stores = Stores(src, build, work)
    if kind == "apache2":
        # The server's user reads the stores and runs the program.
        subprocess.run(["chmod", "-R", "a+rX", work], check=True)
    server = Server(kind, stores)
    try:
        server.start()
        check_cases(server, stores, kind)
        before = server.workers()
        if not before:
            fail("%s: no leafpress worker runs" % kind)
        os.kill(before[0], signal.SIGKILL)
        time.sleep(0.3)
        # The server or leafpress's parent starts another; every answer is right again.
        for _ in range(3):
            check_cases(server, stores, kind + " after a worker was killed")
        after = server.workers()
        if before[0] in after or not after:
            fail("%s: workers %s before the kill, %s after" % (kind, before, after))
        if kind == "nginx" and len(after) != len(before):
            fail("nginx: %d workers before the kill, %d after" % (len(before), len(after)))
    finally:
        server.stop()
    print("PASS")


if __name__ == "__main__":
    main()
