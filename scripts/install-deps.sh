#!/bin/sh
# Installs the Debian packages that the build and the tests need, when missing.
# Usage: scripts/install-deps.sh [package ...]   (default: everything the tests use)
set -eu
pkgs="$*"
[ -n "$pkgs" ] || pkgs="cmake g++ make libgtest-dev swish-e tidy linkchecker lighttpd chromium curl pkg-config libsqlite3-dev libxxhash-dev sqlite3 libpq-dev postgresql python3 python3-html5lib libxml2-utils procps libfcgi-dev libfcgi-bin nginx-light apache2 libapache2-mod-fcgid apache2-utils"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; elif command -v sudo >/dev/null; then SUDO="sudo"; else
  echo "cannot install$missing: not root and no sudo" >&2; exit 1
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
