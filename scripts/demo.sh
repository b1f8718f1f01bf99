#!/bin/sh
# Builds leafpress and the cart stand-in, generates the bundled demo store into
# demo-out/store/ with the real leafpress and serves it with lighttpd on 127.0.0.1.
#
#   scripts/demo.sh [--fastcgi] [PORT]   PORT defaults to 8080; with --fastcgi the pages on
#                                        demand come from FastCGI workers instead of CGI runs
#
# Layout of demo-out/store/ (the store's own tree, as on a web server):
#   bin/        leafpress (a link to the build), tillvane.cgi, the store configuration
#               tvstore.cfg and the search gateway template wwwwais.cfg
#   htdocs/     the document root; the pages are generated into htdocs/store/
#   templates/  the template set fernhill; data/ the product, category and attribute databases
#   swish/      the indexer wrapper and its template; the run writes the store's index here
#   secure/     what the run copies for the secure server
# The generator's own report of the run is demo-out/store/generate.log.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
mode=""
if [ "${1:-}" = --fastcgi ]; then
  mode=fastcgi
  shift
fi
port=${1:-8080}
case "$port" in '' | *[!0-9]*) echo "usage: scripts/demo.sh [--fastcgi] [PORT]" >&2; exit 2 ;; esac

scripts/install-deps.sh cmake g++ make libgtest-dev swish-e lighttpd curl
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)" --target installables tillvane

store="$root/demo-out/store"
# A server left running by an earlier demo serves the tree that is about to be replaced.
if [ -f "$store/lighttpd.pid" ]; then
  scripts/serve/serve.sh stop "$store"
fi
rm -rf "$store"
mkdir -p "$store/htdocs" "$store/swish"
cp -R examples/demo-store/. "$store/"
cp examples/swish/swish examples/swish/swish-products examples/swish/swish.cfg "$store/swish/"
ln -s "$root/build/leafpress" "$store/bin/leafpress"
cp build/examples/cart/tillvane.cgi "$store/bin/tillvane.cgi"
# The store's links name its server; a port other than the configured one moves them along.
if [ "$port" != 8080 ]; then
  sed -i "s|//127\.0\.0\.1:8080|//127.0.0.1:$port|" "$store/bin/tvstore.cfg"
fi

# A full run with every site page ("-s 0"): all pages, the assets, the secure files and
# the search index. leafpress changes into its own directory, so the paths are relative
# to bin/.
status=0
"$store/bin/leafpress" -v -s 0 -c tvstore.cfg -o ../htdocs >"$store/generate.log" || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 20 "$store/generate.log" >&2
  echo "leafpress failed (exit status $status); its report is $store/generate.log" >&2
  exit 1
fi
pages=$(find "$store/htdocs/store" -name '*.html' | wc -l)
echo "generated $pages pages into $store/htdocs/store (report: $store/generate.log)"

scripts/serve/serve.sh start "$store" "$port" $mode
cat <<EOF

The demo store is open at

    http://127.0.0.1:$port/store/index.html

Stop the server with

    scripts/serve/serve.sh stop demo-out/store

Template designers: check the store and regenerate it after each change of a
template, the store configuration or a database with

    demo-out/store/bin/leafpress --check -c tvstore.cfg
    demo-out/store/bin/leafpress --watch -v -s 0 -c tvstore.cfg -o ../htdocs
EOF
