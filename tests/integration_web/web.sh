#!/bin/bash
# The store served by lighttpd, looked at by real clients. One step per call:
#
#   web.sh STEP SOURCE_DIR BUILD_DIR WORK_DIR
#
#   setup     lays out and generates two stores below WORK_DIR, each with its domains
#             pointing at a free loopback port, and serves each with scripts/serve/serve.sh:
#             demo/ (the demo store of examples/demo-store) and mini/ (the fixture store
#             beside this script, whose on-demand pages the test knows byte for byte)
#   ondemand  on-demand product and list pages fetched through the server equal the
#             expected responses; the demo store's, fetched through the cart, are whole
#             pages whose links lead to generated pages
#   cart      the cart stand-in: version, store pages with followable links, actions,
#             no page from outside the document root
#   links     linkchecker crawls the demo store from its home page and finds no broken link
#   tidy      tidy finds no error in any generated page of the demo store
#   screens   headless Chromium screenshots of the home page and a product page are PNG
#             images of the window's size that are not one colour
#   search    the index of the full run finds a product's page for a word of its name,
#             with swish-e and through the store's search form
#   livestore on-demand requests through the server (product, lists through category
#             lists and text blocks, cart page templates) leave the whole store tree as it
#             was, and "-t" names only page templates of the template set
#   stop      stops both servers by their pid files and checks that they are gone
set -euo pipefail

step=${1:?step}
src=${2:?source dir}
build=${3:?build dir}
work=${4:?work dir}
here="$src/tests/integration_web"
serve="$src/scripts/serve/serve.sh"
stores="demo mini"
window_w=1280
window_h=900

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

python() {
  if [ -x /usr/bin/python3 ]; then /usr/bin/python3 "$@"; else python3 "$@"; fi
}

load_state() {
  [ -f "$work/state" ] || fail "no $work/state: the setup step did not run"
  # shellcheck disable=SC1091
  . "$work/state"
}

port_of() {
  load_state
  case "$1" in
    demo) echo "$DEMO_PORT" ;;
    mini) echo "$MINI_PORT" ;;
  esac
}

free_port() {
  python -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Lays out store NAME from the directory FROM (bin/, data/, templates/ ...) in WORK_DIR/NAME,
# with the built programs in bin/ and the shipped indexer files in swish/, points its
# domains at PORT and generates it (site pages included).
make_store() {
  local name=$1 from=$2 port=$3
  local dir="$work/$name"
  mkdir -p "$dir"
  cp -R "$from/." "$dir/"
  [ -d "$dir/swish" ] || cp -R "$src/examples/swish" "$dir/swish"
  ln -sf "$build/leafpress" "$dir/bin/leafpress"
  ln -sf "$build/examples/cart/tillvane.cgi" "$dir/bin/tillvane.cgi"
  awk -F'\t' -v domain="http://127.0.0.1:$port" 'BEGIN { OFS = "\t" }
    $1 == "NonSecureDomain" || $1 == "SecureDomain" { $2 = domain } { print }' \
    "$dir/bin/tvstore.cfg" >"$dir/bin/tvstore.cfg.new"
  mv "$dir/bin/tvstore.cfg.new" "$dir/bin/tvstore.cfg"
  mkdir -p "$dir/logs"
  local rc=0
  (cd "$dir/bin" && ./leafpress -v -c tvstore.cfg -o ../htdocs -s 0) >"$dir/logs/generate.log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    tail -40 "$dir/logs/generate.log"
    fail "generating the $name store ended with status $rc (log: $dir/logs/generate.log)"
  fi
  echo "generated the $name store: $(find "$dir/htdocs" -name '*.html' | wc -l) pages"
}

step_setup() {
  flock /tmp/leafpress-install-deps.lock "$src/scripts/install-deps.sh" lighttpd tidy linkchecker chromium swish-e curl
  for s in $stores; do
    [ -d "$work/$s" ] && "$serve" stop "$work/$s" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
  mkdir -p "$work"
  local demo_port mini_port
  demo_port=$(free_port)
  mini_port=$(free_port)
  while [ "$mini_port" = "$demo_port" ]; do mini_port=$(free_port); done
  printf 'DEMO_PORT=%s\nMINI_PORT=%s\n' "$demo_port" "$mini_port" >"$work/state"
  make_store demo "$src/examples/demo-store" "$demo_port"
  make_store mini "$here/store" "$mini_port"
  # A setup that fails half-way leaves no server behind.
  trap 'for s in $stores; do "$serve" stop "$work/$s" >/dev/null 2>&1 || true; done' EXIT
  "$serve" start "$work/demo" "$demo_port"
  "$serve" start "$work/mini" "$mini_port"
  trap - EXIT
}

# The response to URL as the test compares it: the status line and the Content-Type
# header (the others carry dates and sizes), a blank line, the body; no carriage returns.
response() {
  curl -s -i "$1" | tr -d '\r' | awk '
    body { print; next }
    /^$/ { print; body = 1; next }
    NR == 1 || tolower($0) ~ /^content-type:/ { print }'
}

step_ondemand() {
  local port failed=0
  port=$(port_of mini)
  local base="http://127.0.0.1:$port/cgi-bin/leafpress/mini/index.html"
  # name, query: the product page of A1, and the first page of the category Mugs
  local cases="product-A1 -p+-c+tvstore.cfg+A1
list-Mugs -c+tvstore.cfg+-C+Mugs+-f+0
list-all-1 -c+tvstore.cfg+-f+1"
  while read -r name query; do
    local expected="$work/expected-$name" got="$work/got-$name"
    sed "s/@PORT@/$port/g" "$here/expected/$name.http" >"$expected"
    response "$base?$query" >"$got" || true
    if cmp -s "$expected" "$got"; then
      echo "ok   $name: $base?$query"
    else
      echo "FAIL $name: $base?$query differs from the expected response:"
      diff -u "$expected" "$got" || true
      failed=1
    fi
  done <<<"$cases"
  [ "$failed" -eq 0 ] || fail "on-demand pages differ"
  demo_ondemand
}

# The on-demand pages of the demo store, asked for through the cart as its pages link
# them: complete pages whose links all lead somewhere.
demo_ondemand() {
  local port sku name category
  port=$(port_of demo)
  IFS=$'\t' read -r sku name category <<<"$(demo_product)"
  [ -n "$sku" ] && [ -n "$category" ] || fail "no product with a plain SKU and a category in the demo store"
  local via="http://127.0.0.1:$port/cgi-bin/tillvane.cgi/cgi-bin/leafpress"
  local escaped=${category// /%20}
  local what url page
  for what in "product $sku" "list $category"; do
    case "$what" in
      product*) url="$via?-p+-c+tvstore.cfg+$sku" page="$work/demo-product.html" ;;
      list*) url="$via?-c+tvstore.cfg+-C+$escaped+-f+0" page="$work/demo-list.html" ;;
    esac
    [ "$(curl -s -o "$page" -w '%{http_code} %{content_type}' "$url")" = "200 text/html" ] ||
      fail "$url does not answer with an HTML page"
    grep -q '</html>' "$page" || fail "$url gives a page cut short"
    no_raw_links "$url" "$page"
    local missing=""
    for link in $(grep -E -o '(href|src)="/store/[^"?#]*' "$page" | sed 's/^[a-z]*="//' | sort -u); do
      [ -f "$work/demo/htdocs$link" ] || missing="$missing $link"
    done
    [ -z "$missing" ] || fail "$url links to pages that were not generated:$missing"
    echo "ok   demo $what: $url"
  done
  grep -q "<title>$name" "$work/demo-product.html" || fail "the on-demand page of $sku is not the page of $name"
  grep -q "href=\"/store/p-$sku.html\"" "$work/demo-list.html" || fail "the on-demand list of $category does not link $sku"
}

# Every file of a store tree with its size and modification time, but the server's own
# pid file and logs.
tree_state() {
  (cd "$1" && find . -path ./logs -prune -o ! -name lighttpd.pid -printf '%p %s %T@\n' | LC_ALL=C sort)
}

step_livestore() {
  local port
  port=$(port_of demo)
  local via="http://127.0.0.1:$port/cgi-bin/leafpress"
  local before="$work/livestore-before" after="$work/livestore-after"
  tree_state "$work/demo" >"$before"
  # status, query: pages on demand, and -t words that name anything but a page template
  local cases="200 -p+-c+tvstore.cfg+K-101
200 -c+tvstore.cfg+-C+Kitchen+-f+0
200 -c+tvstore.cfg+-t+fernhill/home.html+-f+0
200 -c+tvstore.cfg+-t+fernhill/cart.html+-f+0
200 -c+tvstore.cfg+-t+fernhill/list.html+-f+6
400 -c+tvstore.cfg+-t+Rbk4Tuw6+-f+0
400 -c+tvstore.cfg+-t+fernhill.cfg+-f+0
400 -c+tvstore.cfg+-t+../bin/tvstore.cfg+-f+0
400 -c+tvstore.cfg+-t+fernhill/../../bin/tvstore.cfg+-f+0
404 -c+tvstore.cfg+-t+fernhill/nosuch.html+-f+0
400 -c+tvstore.cfg+-t+fernhill/images+-f+0"
  local failed=0 status query code
  while read -r status query; do
    code=$(curl -s -o "$work/livestore-page" -w '%{http_code}' "$via?$query")
    if [ "$code" = "$status" ]; then
      echo "ok   $code $query"
    else
      echo "FAIL $query answered $code, not $status"
      failed=1
    fi
    if [ "$status" = 400 ] && grep -q 'tvstore\|Rbk4Tuw6\|StoreDir' "$work/livestore-page"; then
      echo "FAIL $query hands out a file of the store"
      failed=1
    fi
  done <<<"$cases"
  tree_state "$work/demo" >"$after"
  if ! diff -u "$before" "$after"; then
    echo "FAIL the on-demand requests changed the store's tree"
    failed=1
  fi
  [ "$failed" -eq 0 ] || fail "the live store was not left alone"
}

# Fails when the text holds a link-action prefix in a link or the session placeholder.
no_raw_links() {
  local what=$1 file=$2
  if grep -E -n '(href|src|action)="(ADDTOCART|CLEARCART|GEOGRAPHY|USERGEN|USERPROG|IMAGEMAP|TAKEORDER|MAILFORM|ADDPRODUCT|CYBERCASH|WALLET|NOPARSE|PWAY_USERPROG|PWAY_WALLET)#' "$file"; then
    fail "$what still carries link-action prefixes"
  fi
  if grep -n -i '%%tillvane\.' "$file"; then fail "$what still carries a placeholder"; fi
}

step_cart() {
  local port
  port=$(port_of mini)
  local cart="http://127.0.0.1:$port/cgi-bin/tillvane.cgi"

  local version
  version=$("$work/mini/bin/tillvane.cgi" -v)
  [ -n "$version" ] || fail "tillvane.cgi -v printed nothing"
  echo "ok   version: $version"

  # The home page of the full run, served through the cart.
  curl -s -f "http://127.0.0.1:$port/mini/index.html" >"$work/cart-home.html" || fail "no home page"
  no_raw_links "the home page served by the cart" "$work/cart-home.html"
  grep -q "href=\"/cgi-bin/tillvane.cgi/cgi-bin/leafpress?-p+-c+tvstore.cfg+A1\"" "$work/cart-home.html" ||
    fail "the product link does not run the page generator through the cart"
  grep -E -q "href=\"http://127.0.0.1:$port/cgi-bin/tillvane.cgi/mini/cart.html\?U\+tvstore\+S[0-9a-f]{8}\"" "$work/cart-home.html" ||
    fail "the cart link does not carry a session"
  echo "ok   home page through the cart"

  # That product link: the page generator's on-demand page, rewritten by the cart.
  curl -s -f "$cart/cgi-bin/leafpress?-p+-c+tvstore.cfg+A1" >"$work/cart-product.html" || fail "no product page"
  no_raw_links "the on-demand product page passed on by the cart" "$work/cart-product.html"
  local action
  action=$(grep -E -o "action=\"/cgi-bin/tillvane.cgi/ADDTOCART/mini/order.html\?tvstore\+S[0-9a-f]{8}\"" \
    "$work/cart-product.html") || fail "the add-to-cart form does not post to the cart"
  echo "ok   on-demand product page through the cart"

  # The form's action answers with a page naming the action and the posted fields.
  action=${action#action=\"}
  action=${action%\"}
  curl -s -f -d sku=A1 "http://127.0.0.1:$port$action" >"$work/cart-action.html" || fail "no answer to ADDTOCART"
  grep -q '<strong>ADDTOCART</strong> for <code>/mini/order.html</code>' "$work/cart-action.html" ||
    fail "the answer does not name the action: $(cat "$work/cart-action.html")"
  grep -q '<td>sku</td><td>A1</td>' "$work/cart-action.html" || fail "the answer does not list the posted field"
  echo "ok   ADDTOCART answered"

  # Pages come only from plain files below the document root, whatever the path or a
  # link says; the store's configuration is never served.
  ln -s /etc/passwd "$work/mini/htdocs/mini/outside.html"
  mkdir "$work/mini/htdocs/mini/folder.html"
  local code served=""
  for path in /mini/outside.html /cgi-bin/tillvane.cgi/mini/outside.html /mini/folder.html \
    /cgi-bin/tillvane.cgi/../bin/tvstore.cfg /cgi-bin/tvstore.cfg /cgi-bin/tillvane.cgi/cgi-bin/tvstore.cfg \
    /cgi-bin/tillvane.cgi/cgi-bin/tillvane.cgi; do
    code=$(curl -s --path-as-is -o "$work/cart-refused" -w '%{http_code}' "http://127.0.0.1:$port$path")
    if [ "$code" = 200 ] || grep -q -e 'root:' -e 'AllowPagegen' "$work/cart-refused"; then
      served="$served $path($code)"
    else
      echo "ok   $path refused with $code"
    fi
  done
  rm -f "$work/mini/htdocs/mini/outside.html"
  rmdir "$work/mini/htdocs/mini/folder.html"
  [ -z "$served" ] || fail "served:$served"
}

step_links() {
  local port
  port=$(port_of demo)
  local home="http://127.0.0.1:$port/store/index.html"
  local rc=0
  # By itself linkchecker follows only the links below the start page's directory; the
  # store's server is all internal, the cart and the page generator under /cgi-bin/ too.
  printf '[filtering]\ninternlinks=^http://127\\.0\\.0\\.1:%s/\n' "$port" >"$work/linkcheckerrc"
  # Run as root it goes on as nobody, so its report goes to the standard output that the
  # shell opened for it.
  (cd /tmp && timeout 600 linkchecker -f "$work/linkcheckerrc" --no-status --ignore-url='^mailto:' -o text "$home" \
    >"$work/linkchecker.txt" 2>"$work/linkchecker.log") || rc=$?
  # A connection that the server dropped on a busy machine is no broken link: when those are
  # the only errors, the crawl is made once more (a missing page is an HTTP error, never one of those).
  if [ "$rc" -ne 0 ] && grep -q '^Result .*Error' "$work/linkchecker.txt" &&
    ! grep '^Result .*Error' "$work/linkchecker.txt" | grep -qv 'ConnectionError'; then
    echo "linkchecker lost connections to the server; crawling once more"
    rc=0
    (cd /tmp && timeout 600 linkchecker -f "$work/linkcheckerrc" --no-status --ignore-url='^mailto:' -o text "$home" \
      >"$work/linkchecker.txt" 2>"$work/linkchecker.log") || rc=$?
  fi
  grep -E 'links in .* URLs checked|warnings found' "$work/linkchecker.txt" || true
  if [ "$rc" -ne 0 ]; then
    grep -B6 '^Result .*Error' "$work/linkchecker.txt" || cat "$work/linkchecker.log"
    fail "linkchecker found broken links from $home (status $rc)"
  fi
  local checked
  checked=$(grep -E -o '[0-9]+ links in [0-9]+ URLs checked' "$work/linkchecker.txt" | awk '{ print $4 }')
  [ "${checked:-0}" -ge 20 ] || fail "linkchecker checked only ${checked:-0} URLs: the crawl did not get far"
  if grep -q 'outside of the domain filter' "$work/linkchecker.txt"; then
    grep -B4 'outside of the domain filter' "$work/linkchecker.txt"
    fail "linkchecker left links of the store's own server unchecked"
  fi
}

step_tidy() {
  local pages=0 errors=0 warned=0 rc
  while IFS= read -r page; do
    pages=$((pages + 1))
    rc=0
    tidy -q -e --gnu-emacs yes "$page" >"$work/tidy.out" 2>&1 || rc=$?
    if [ "$rc" -ge 2 ]; then
      errors=$((errors + 1))
      echo "error in ${page#"$work/demo/htdocs/"}:"
      sed 's/^/  /' "$work/tidy.out"
    elif [ "$rc" -eq 1 ]; then
      warned=$((warned + 1))
      echo "warnings in ${page#"$work/demo/htdocs/"}:"
      sed 's/^/  /' "$work/tidy.out"
    fi
  done < <(find "$work/demo/htdocs" -name '*.html' -type f | sort)
  echo "tidy: $pages pages, $warned with warnings, $errors with errors"
  [ "$pages" -gt 0 ] || fail "no generated pages"
  [ "$errors" -eq 0 ] || fail "tidy found errors in $errors pages"
}

screenshot() {
  local url=$1 png=$2
  curl -s -f -o /dev/null "$url" || fail "$url does not answer"
  rm -f "$png"
  timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --no-first-run \
    --user-data-dir="$work/chromium" --window-size="$window_w,$window_h" --screenshot="$png" "$url" \
    >"$work/chromium.log" 2>&1 || { cat "$work/chromium.log"; fail "chromium failed on $url"; }
  python "$here/pngcheck.py" "$png" "$window_w" "$window_h" || fail "the screenshot of $url is not what a page looks like"
}

step_screens() {
  # The check itself must refuse a blank window.
  python "$here/pngcheck.py" --blank "$work/blank.png" "$window_w" "$window_h"
  if python "$here/pngcheck.py" "$work/blank.png" "$window_w" "$window_h"; then
    fail "pngcheck.py accepts a blank image"
  fi
  local port
  port=$(port_of demo)
  local product
  product=$(cd "$work/demo/htdocs/store" && ls p-*.html | head -1)
  [ -n "$product" ] || fail "the demo store has no product page"
  screenshot "http://127.0.0.1:$port/store/index.html" "$work/home.png"
  screenshot "http://127.0.0.1:$port/store/$product" "$work/product.png"
}

# The first product of the demo store's database (the one of its store configuration)
# whose SKU is a plain file name: "SKU<TAB>NAME<TAB>CATEGORY".
demo_product() {
  local dir="$work/demo" db
  db=$(awk -F'\t' '$1 == "ProductDatabase" { print $2; exit }' "$dir/bin/tvstore.cfg")
  [ "${db#/}" = "$db" ] && db="$dir/bin/$db"
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) col[toupper($i)] = i; next }
    $col["SKU"] ~ /^[A-Za-z0-9_-]+$/ { print $col["SKU"] "\t" $col["NAME"] "\t" $col["TILLVANECATEGORY"]; exit }' "$db"
}

step_search() {
  local dir="$work/demo"
  # The index that the store's search gateway configuration names (relative to bin/).
  local index
  index=$(awk '$1 == "SwishSource" { print $2; exit }' "$dir/swish/tvstore.wcf")
  [ -n "$index" ] || fail "$dir/swish/tvstore.wcf names no index"
  [ "${index#/}" = "$index" ] && index="$dir/bin/$index"
  [ -f "$index" ] || fail "the full run built no index $index"
  # A product of the database and the longest word of its name.
  local sku name category word
  IFS=$'\t' read -r sku name category <<<"$(demo_product)"
  word=$(echo "$name" | tr -c 'A-Za-z\n' ' ' | tr ' ' '\n' | awk '{ print length, tolower($0) }' |
    sort -k1,1nr | head -1 | cut -d' ' -f2)
  [ -n "$sku" ] && [ -n "$word" ] || fail "no product with a plain SKU in the demo store's database"
  local page="/store/p-$sku.html"
  (cd "$dir/bin" && swish-e -f "$index" -w "$word") >"$work/swish.out" 2>&1 || true
  grep -q -F " $dir/htdocs$page " "$work/swish.out" ||
    fail "swish-e -w $word does not answer with $page: $(cat "$work/swish.out")"
  echo "ok   swish-e -w $word finds $page"

  # The search form of the store's search page posts to the gateway, which the cart answers.
  local port self
  port=$(port_of demo)
  self=$(sed -n 's/^SelfURL "\(.*\)"$/\1/p' "$dir/swish/tvstore.wcf")
  [ -n "$self" ] || fail "no SelfURL in $dir/swish/tvstore.wcf"
  self=${self#USERPROG#}
  curl -s -f -d "keywords=$word" "http://127.0.0.1:$port/cgi-bin/tillvane.cgi$self" >"$work/search.html" ||
    fail "the search gateway does not answer"
  grep -q "href=\"$page\"" "$work/search.html" || fail "the search form does not find $page: $(cat "$work/search.html")"
  echo "ok   the search form finds $page"
}

step_stop() {
  load_state
  local failed=0 pid
  for s in $stores; do
    [ -d "$work/$s" ] || continue
    pid=$(cat "$work/$s/lighttpd.pid" 2>/dev/null || true)
    "$serve" stop "$work/$s"
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      echo "the server of $s (pid $pid) still runs"
      failed=1
    fi
  done
  for p in "$DEMO_PORT" "$MINI_PORT"; do
    if curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$p/"; then
      echo "port $p still answers"
      failed=1
    fi
  done
  [ "$failed" -eq 0 ] || fail "a server is still running"
}

case "$step" in
  setup | ondemand | cart | links | tidy | screens | search | livestore | stop) "step_$step" ;;
  *) fail "unknown step $step" ;;
esac
