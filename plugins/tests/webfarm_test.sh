#!/bin/bash
# A web farm on one database, for real:
#
#   webfarm_test.sh SOURCE_DIR BUILD_DIR WORK_DIR pgsql|sqlite
#
# pgsql: a PostgreSQL server of its own (Debian's packages, Unix socket only, started and
# stopped here by its pid), the demo store imported into it, and two lighttpd servers on two
# loopback ports running leafpress as CGI against that one database. sqlite: the same with a
# SQLite file and one server. A bounded load of on-demand product and list pages goes to the
# servers, 16 at a time, and each answer must be the complete page that the text reader's
# store gives for it; then a price changed in the database shows on the next on-demand page
# of every server, with no generation run in between.
set -euo pipefail
src=${1:?source dir}
build=${2:?build dir}
work=${3:?work dir}
backend=${4:?pgsql or sqlite}
here="$src/plugins/tests"
serve="$src/scripts/serve/serve.sh"
requests=2000
parallel=16

fail() {
  echo "FAIL: $*"
  exit 1
}

flock /tmp/leafpress-install-deps.lock "$src/scripts/install-deps.sh" lighttpd curl postgresql python3

if [ "$backend" = pgsql ]; then webs="web1 web2"; else webs="web1"; requests=600; fi
for w in $webs; do [ -d "$work/$w" ] && "$serve" stop "$work/$w" >/dev/null 2>&1 || true; done
[ -d "$work/pg" ] && sh "$here/pgserver.sh" stop "$work/pg" || true
rm -rf "$work"
mkdir -p "$work/expected"
cleanup() {
  for w in $webs; do "$serve" stop "$work/$w" >/dev/null 2>&1 || true; done
  [ "$backend" != pgsql ] || sh "$here/pgserver.sh" stop "$work/pg" || true
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
set_config() {
  awk -F'\t' -v key="$2" -v value="$3" 'BEGIN { OFS = "\t" }
    $1 == key { next } { print } END { print key, value }' "$1" >"$1.new"
  mv "$1.new" "$1"
}
# store DIR PORT: the demo store in DIR, its domains at PORT, generated from its text files.
store() {
  cp -R "$src/examples/demo-store" "$1"
  ln -sf "$build/leafpress" "$1/bin/leafpress"
  ln -sf "$build/examples/cart/tillvane.cgi" "$1/bin/tillvane.cgi"
  set_config "$1/bin/tvstore.cfg" NonSecureDomain "http://127.0.0.1:$2"
  set_config "$1/bin/tvstore.cfg" SecureDomain "http://127.0.0.1:$2"
  (cd "$1/bin" && ./leafpress -c tvstore.cfg -o ../htdocs -s 0 >../generate.log 2>&1) || true
  [ -f "$1/htdocs/store/index.html" ] || fail "the store in $1 was not generated"
}

# The database.
if [ "$backend" = pgsql ]; then
  server=$(sh "$here/pgserver.sh" start "$work/pg")
  psql -q "$server" -c "CREATE DATABASE farm" >/dev/null
  target="${server/dbname=postgres/dbname=farm}"
  update() { psql -q "$target" -c "$1" >/dev/null; }
else
  target="$work/farm.sqlite"
  update() { sqlite3 -cmd '.timeout 10000' "$target" "$1"; }
fi
"$build/plugins/leafpress-import" -q import "$backend:$target" "$src/examples/demo-store/data/products.txt"

# The web servers: the demo store each, with the same domain port so that the pages agree,
# reading products and categories from the one database; the text files are gone.
port=$(free_port)
ports=""
for w in $webs; do
  store "$work/$w" "$port"
  set_config "$work/$w/bin/tvstore.cfg" ProductAPILibrary "$build/plugins/libleafpress-$backend.so"
  set_config "$work/$w/bin/tvstore.cfg" ProductAPILibConfig "$target"
  rm "$work/$w/data/products.txt" "$work/$w/data/products.cdb"
  p=$port
  [ "$w" = web1 ] || { p=$(free_port); while [ "$p" = "$port" ]; do p=$(free_port); done; }
  "$serve" start "$work/$w" "$p" >/dev/null
  ports="$ports $p"
done

# The answers the text reader's store gives, as CGI programs print them, less their header.
store "$work/ref" "$port"
n=0
queries=""
for sku in $(tail -n +2 "$src/examples/demo-store/data/products.txt" | cut -f1); do queries="$queries -p+-c+tvstore.cfg+$sku"; done
while IFS=$'\t' read -r category _; do queries="$queries -c+tvstore.cfg+-C+${category// /%20}+-f+0"; done \
  < <(tail -n +2 "$src/examples/demo-store/data/products.cdb")
queries="$queries -c+tvstore.cfg+-f+0 -c+tvstore.cfg+-f+1"
answer() { # DIR QUERY
  (cd "$1/bin" && env -i PATH="$PATH" GATEWAY_INTERFACE=CGI/1.1 REQUEST_METHOD=GET QUERY_STRING="$2" \
    PATH_INFO=/store/index.html PATH_TRANSLATED="$1/htdocs/store/index.html" ./leafpress) | sed '1,/^\r\{0,1\}$/d'
}
for q in $queries; do
  n=$((n + 1))
  printf '%s\n' "$q" >"$work/expected/$n.query"
  answer "$work/ref" "$q" >"$work/expected/$n.body"
  grep -q '</html>' "$work/expected/$n.body" || fail "the text reader's answer to $q is no complete page"
done

bases=""
for p in $ports; do bases="$bases http://127.0.0.1:$p/cgi-bin/leafpress"; done
# shellcheck disable=SC2086
python3 "$here/load.py" "$work/expected" "$requests" "$parallel" $bases || fail "wrong answers under load"

# A price changed in the database shows on the next page of every server.
sku=K-101
old=$(awk -F'\t' -v s=$sku '$1 == s { print $3 }' "$src/examples/demo-store/data/products.txt")
grep -qF "$old" "$work/expected/1.body" || fail "the page of $sku does not show its price $old"
update "UPDATE products SET \"PRICE\" = '1234.56' WHERE \"SKU\" = '$sku'"
for b in $bases; do
  page=$(curl -s "$b?-p+-c+tvstore.cfg+$sku")
  grep -qF '1234.56' <<<"$page" || fail "$b: the page of $sku does not show the new price"
  grep -qF "$old" <<<"$page" && fail "$b: the page of $sku still shows the old price $old"
  grep -q '</html>' <<<"$page" || fail "$b: the page of $sku is cut short"
done
echo "ok   the new price of $sku shows on the next page of every server ($(wc -w <<<"$bases") server(s))"
echo "web farm test ($backend) passed"
