#!/bin/sh
# Serves a generated store with lighttpd on the loopback interface.
#
#   serve.sh start STORE PORT [fastcgi]
#                               serves STORE/htdocs on http://127.0.0.1:PORT/, with /cgi-bin/
#                               mapped to STORE/bin/, where leafpress and tillvane.cgi run as
#                               CGI programs; returns once the port answers. With fastcgi,
#                               lighttpd starts leafpress as FastCGI workers instead (two, on
#                               the socket STORE/logs/leafpress-fcgi.sock)
#   serve.sh stop STORE         stops the server started for STORE, by its pid file
#
# The server's configuration, pid file and logs stay inside STORE: STORE/lighttpd.conf,
# STORE/lighttpd.pid, STORE/logs/. Nothing else in STORE/bin (the store configuration,
# the databases) is served.
#
# /cgi-bin/ reaches STORE/bin through the link STORE/htdocs/cgi-bin rather than through an
# alias: lighttpd derives PATH_TRANSLATED from the base directory of the script, and only
# with the programs below the document root is that PATH_INFO mapped onto the document
# root, which is what the programs need to find the HTML root.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

die() {
  echo "serve.sh: $*" >&2
  exit 1
}

usage() {
  echo "usage: serve.sh start STORE PORT [fastcgi] | serve.sh stop STORE" >&2
  exit 2
}

# The absolute form of an existing directory.
absdir() {
  [ -d "$1" ] || die "no directory $1"
  (cd "$1" && pwd)
}

# lighttpd reads the configuration as quoted strings; a path that would need escaping there
# is refused rather than written into it.
check_path() {
  case "$1" in
    *'"'* | *'\'* | *'$'* | *"
"*) die "unsupported character in path $1" ;;
  esac
}

# True when something answers HTTP on the loopback port.
port_answers() {
  curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/"
}

running_pid() {
  pidfile="$1/lighttpd.pid"
  [ -s "$pidfile" ] || return 1
  pid=$(cat "$pidfile")
  case "$pid" in '' | *[!0-9]*) return 1 ;; esac
  kill -0 "$pid" 2>/dev/null || return 1
  # A pid file outlives a crash, and its number may have gone to another process since:
  # only the lighttpd that runs on this store's configuration counts.
  if [ -r "/proc/$pid/cmdline" ]; then
    tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF "$1/lighttpd.conf" || return 1
  fi
  echo "$pid"
}

write_config() {
  store="$1"
  port="$2"
  mode="${3:-cgi}"
  cat >"$store/lighttpd.conf" <<EOF
# Written by scripts/serve/serve.sh for this store; rewritten on every start.
server.modules = ("mod_access", "mod_rewrite", "mod_cgi", "mod_accesslog")
server.document-root = "$store/htdocs"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$store/lighttpd.pid"
server.errorlog = "$store/logs/error.log"
accesslog.filename = "$store/logs/access.log"
server.follow-symlink = "enable"
# Requests are taken apart only after the path is normalised, so that no spelling of
# a path below /cgi-bin/ slips past the rules below.
server.http-parseopts = (
  "url-normalize" => "enable",
  "url-normalize-unreserved" => "enable",
  "url-normalize-required" => "enable",
  "url-ctrls-reject" => "enable",
  "url-path-2f-decode" => "disable",
  "url-path-2f-reject" => "enable",
  "url-path-dotseg-remove" => "enable",
  "url-path-backslash-trans" => "enable",
  "url-path-dotseg-reject" => "disable",
)
index-file.names = ("index.html")
mimetype.assign = (
  ".html" => "text/html; charset=utf-8",
  ".htm" => "text/html; charset=utf-8",
  ".css" => "text/css; charset=utf-8",
  ".js" => "text/javascript; charset=utf-8",
  ".txt" => "text/plain; charset=utf-8",
  ".svg" => "image/svg+xml",
  ".png" => "image/png",
  ".jpg" => "image/jpeg",
  ".jpeg" => "image/jpeg",
  ".gif" => "image/gif",
  ".ico" => "image/x-icon",
)

# Store pages reach the browser through the cart, as in a store a shopper has entered:
# the cart turns the link-action prefixes that the generator leaves in the pages
# ("ADDTOCART#...", "NOPARSE#...") into links a browser can follow.
url.rewrite-once = (
  "^(/cgi-bin/.*)\$" => "\$1",
  "^(/[^?]*\.html?)(\?(.*))?\$" => "/cgi-bin/tillvane.cgi\$1?\$3",
  "^(/[^?]*/)(\?(.*))?\$" => "/cgi-bin/tillvane.cgi\$1index.html?\$3",
)

# Only the page generator and the cart run; every other file of the store's bin/
# directory (its configuration, its databases) stays private.
\$HTTP["url"] =~ "^/cgi-bin/(leafpress|tillvane\\.cgi)(/|\$)" {
  cgi.assign = ("/leafpress" => "", "/tillvane.cgi" => "")
} else \$HTTP["url"] =~ "^/cgi-bin(/|\$)" {
  url.access-deny = ("")
}
EOF
  [ "$mode" = fastcgi ] || return 0
  cat >>"$store/lighttpd.conf" <<EOF

# leafpress as FastCGI workers that lighttpd starts on a socket it hands over; the cart stays CGI.
server.modules += ("mod_fastcgi")
fastcgi.server = ("/cgi-bin/leafpress" => ((
  "socket" => "$store/logs/leafpress-fcgi.sock",
  "bin-path" => "$store/htdocs/cgi-bin/leafpress",
  "max-procs" => 2,
  "check-local" => "disable",
)))
EOF
}

start() {
  { [ $# -eq 2 ] || { [ $# -eq 3 ] && [ "$3" = fastcgi ]; }; } || usage
  store=$(absdir "$1")
  port="$2"
  case "$port" in '' | *[!0-9]*) die "bad port $port" ;; esac
  if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then die "bad port $port"; fi
  check_path "$store"
  [ -d "$store/htdocs" ] || die "no directory $store/htdocs"
  [ -d "$store/bin" ] || die "no directory $store/bin"
  if pid=$(running_pid "$store"); then
    die "a server for $store is already running (pid $pid); run serve.sh stop $store first"
  fi
  if ! command -v lighttpd >/dev/null 2>&1 && [ ! -x /usr/sbin/lighttpd ]; then
    "$root/scripts/install-deps.sh" lighttpd
  fi
  command -v curl >/dev/null 2>&1 || "$root/scripts/install-deps.sh" curl
  lighttpd=$(command -v lighttpd 2>/dev/null || echo /usr/sbin/lighttpd)
  if port_answers "$port"; then
    die "port $port on 127.0.0.1 is already in use"
  fi

  mkdir -p "$store/logs"
  link="$store/htdocs/cgi-bin"
  if [ -L "$link" ]; then
    rm -f "$link"
  elif [ -e "$link" ]; then
    die "$link exists and is not the link to $store/bin"
  fi
  ln -s ../bin "$link"
  rm -f "$store/lighttpd.pid"
  write_config "$store" "$port" "${3:-cgi}"
  "$lighttpd" -tt -f "$store/lighttpd.conf" >"$store/logs/check.log" 2>&1 ||
    die "lighttpd refuses $store/lighttpd.conf: $(cat "$store/logs/check.log")"
  # lighttpd detaches itself and writes its pid file once it listens.
  "$lighttpd" -f "$store/lighttpd.conf" >>"$store/logs/error.log" 2>&1 ||
    die "lighttpd did not start; see $store/logs/error.log"

  tries=0
  while ! port_answers "$port"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
      stop "$store" >/dev/null 2>&1 || true
      die "lighttpd does not answer on port $port; see $store/logs/error.log"
    fi
    sleep 0.1
  done
  running_pid "$store" >/dev/null || die "lighttpd answers on port $port but wrote no pid file"
  echo "serving $store/htdocs on http://127.0.0.1:$port/ (pid $(cat "$store/lighttpd.pid"))"
}

# The link to the programs goes with the server, so that the generated tree is left as
# the generator wrote it.
unlink_cgi() {
  if [ -L "$1/htdocs/cgi-bin" ] && [ "$(readlink "$1/htdocs/cgi-bin")" = "../bin" ]; then
    rm -f "$1/htdocs/cgi-bin"
  fi
}

stop() {
  [ $# -eq 1 ] || usage
  store=$(absdir "$1")
  if ! pid=$(running_pid "$store"); then
    rm -f "$store/lighttpd.pid"
    unlink_cgi "$store"
    echo "no server running for $store"
    return 0
  fi
  kill "$pid"
  tries=0
  while kill -0 "$pid" 2>/dev/null; do
    tries=$((tries + 1))
    if [ "$tries" -ge 50 ]; then
      kill -9 "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.1
  done
  rm -f "$store/lighttpd.pid"
  unlink_cgi "$store"
  echo "stopped the server for $store (pid $pid)"
}

[ $# -ge 1 ] || usage
cmd="$1"
shift
case "$cmd" in
  start) start "$@" ;;
  stop) stop "$@" ;;
  *) usage ;;
esac
