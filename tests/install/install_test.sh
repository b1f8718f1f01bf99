#!/bin/sh
# install_test.sh BUILD_DIR SOURCE_DIR CC [EXTRA_FLAGS]
# `cmake --install` of the build tree into a temporary prefix; the status page
# example, copied out of the source tree, built with pkg-config against that
# prefix only (shared and static); both builds run as CGI programs on a small
# store: the status before any run, the launch of a background run, its
# report, and reports of written logs.
set -eu
build=$1
src=$2
cc=$3
extra=${4:-}

command -v pkg-config >/dev/null 2>&1 || "$src/scripts/install-deps.sh" pkg-config make

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect NAME EXPECTED_FILE ACTUAL_FILE
expect() {
  if cmp -s "$2" "$3"; then
    echo "ok: $1"
  else
    fail "$1"
    diff "$2" "$3" || true
  fi
}

cmake --install "$build" --prefix "$tmp/prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }
pc="$tmp/prefix/lib/pkgconfig"
[ -f "$pc/leafpress.pc" ] || { echo "FAIL: no pkg-config file installed"; find "$tmp/prefix"; exit 1; }
[ -s "$tmp/prefix/share/man/man1/leafpress.1" ] || { echo "FAIL: no leafpress(1) manual page installed"; exit 1; }

mkdir "$tmp/example"
cp "$src/examples/statuspage/statuspage.c" "$src/examples/statuspage/Makefile" "$tmp/example/"
PKG_CONFIG_PATH=$pc make -s -C "$tmp/example" CC="$cc" CFLAGS="-O2 -Werror $extra" LDFLAGS="$extra" \
  || { echo "FAIL: the example does not build against the installed library"; exit 1; }
if readelf -d "$tmp/example/statuspage-static" | grep -q 'NEEDED.*libleafpress'; then
  fail "statuspage-static needs the shared library"
fi
readelf -d "$tmp/example/statuspage" | grep -q 'NEEDED.*libleafpress' || fail "statuspage does not use the shared library"

# The store: the installed generator and the status page side by side.
store="$tmp/store"
mkdir -p "$store/bin" "$store/templates/shop" "$store/data" "$store/htdocs" "$store/cart"
ln -s "$tmp/prefix/bin/leafpress" "$store/bin/leafpress"
printf 'AllowPagegen\tYes\nPageGenDynamicProductPages\tNo\nPageGenTmpltSet\tshop\nStoreDir\t/store\n' >"$store/bin/tvstore.cfg"
printf 'ProductDatabase\t../data/products.txt\nPageGenTemplateDir\t../templates\nShopName\tTest Shop\n' >>"$store/bin/tvstore.cfg"
printf 'NonSecureDomain\thttp://shop.example\nShoppingCartDirectory\t%s\n' "$store/cart" >>"$store/bin/tvstore.cfg"
printf 'CGIBinDirectory\t/cgi-bin\nPageGenProg\t/cgi-bin/leafpress\n' >>"$store/bin/tvstore.cfg"
printf 'SKU\tNAME\tGRAPHIC\tTILLVANETEMPLATE\nA1\tWidget\ta1.gif\tProduct\nB2\tGadget\tNA\tProduct\n' \
  >"$store/data/products.txt"
# The site page's template is missing (a failed page) and B2 has no graphic
# (a warning).
printf 'ShopHomePage1\tHome;shop/home.html;index.html\nProductPage1\tProduct;shop/product.html\n' \
  >"$store/templates/shop.cfg"
printf 'SitePage1\tAbout;shop/about.html;about.html\nDefaultProductGraphic\timages/none.gif\n' \
  >>"$store/templates/shop.cfg"
printf '<html><!-- PAGEGEN_STORENAME --></html>\n' >"$store/templates/shop/home.html"
printf '<p>%s <img src="%s"></p>\n' '%%PRODUCT.NAME%%' '%%PRODUCT.GRAPHIC%%' >"$store/templates/shop/product.html"

# cgi PROGRAM QUERY: runs a build of the status page as the web server would.
cgi() {
  env -u GATEWAY_INTERFACE -u QUERY_STRING -u PATH_INFO -u PATH_TRANSLATED \
    QUERY_STRING="$2" PATH_INFO=/store/index.html PATH_TRANSLATED="$store/htdocs/store/index.html" \
    "$store/bin/$1"
}
top='Content-type: text/html\n\n<HTML><HEAD><TITLE>Page generation</TITLE></HEAD><BODY>\n'
again='<P><A HREF="?action=start">Generate the pages again</A></P>\n</BODY></HTML>\n'
row='<TR><TD><B>Page or SKU:</B> %s</TD><TD>%s</TD></TR>\n'

for variant in statuspage statuspage-static; do
  echo "== $variant"
  ln -sf "$tmp/example/$variant" "$store/bin/$variant"
  rm -f "$store/bin/pgstatus.log" "$store/bin/pgstatus.pid"
  rm -rf "$store/htdocs/store"

  printf "$top"'<P>Page generation has not run yet. <A HREF="?action=start">Start it</A></P>\n</BODY></HTML>\n' \
    >"$tmp/want"
  cgi "$variant" "" >"$tmp/got"
  expect "$variant: status before any run" "$tmp/want" "$tmp/got"
  [ -f "$store/bin/pgstatus.pid" ] || fail "$variant: the status query left no pgstatus.pid"

  printf "$top"'<P>Page generation has started. <A HREF="?">Show its status</A></P>\n</BODY></HTML>\n' >"$tmp/want"
  cgi "$variant" "action=start" >"$tmp/got" || fail "$variant: the launch did not end with 0"
  expect "$variant: launch answer" "$tmp/want" "$tmp/got"

  # The log is watched directly: a status query at the instant the run takes
  # its lock would make the run give up.
  i=0
  until grep -q 'ReturnCode=' "$store/bin/pgstatus.log" 2>/dev/null; do
    i=$((i + 1))
    [ $i -le 300 ] || break
    sleep 0.1
  done
  i=0
  while cgi "$variant" "" >"$tmp/got" && grep -q 'is running' "$tmp/got"; do
    i=$((i + 1))
    [ $i -le 100 ] || break
    sleep 0.1
  done
  { printf "$top"'<CENTER>\nPage generation failed: A template file could not be opened<P><TABLE BORDER=1>\n'
    printf "$row" about.html 'A template file could not be opened'
    printf "$row" B2 'The default product graphic was used'
    printf '</TABLE>\n</CENTER>\n'"$again"; } >"$tmp/want"
  expect "$variant: report of the launched run" "$tmp/want" "$tmp/got"
  printf '<p>Gadget <img src="/store/images/none.gif"></p>\n' >"$tmp/want"
  expect "$variant: page written by the launched run" "$tmp/want" "$store/htdocs/store/p-B2.html"

  printf 'ShoppingCartDirectory not found\nabout.html\t-13\norder.html\t-13\nReturnCode=-13' \
    >"$store/bin/pgstatus.log"
  { printf "$top"'<CENTER>\nPage generation failed: A template display name could not be resolved'
    printf '<P><TABLE BORDER=1>\n'
    printf "$row" about.html 'A template display name could not be resolved'
    printf "$row" order.html 'A template display name could not be resolved'
    printf '</TABLE>\n</CENTER>\n'"$again"; } >"$tmp/want"
  cgi "$variant" "" >"$tmp/got"
  expect "$variant: report of a failed run's log" "$tmp/want" "$tmp/got"

  printf 'ReturnCode=0' >"$store/bin/pgstatus.log"
  { printf "$top"'<CENTER>\n<B>Page generation completed successfully</B>\n'
    printf '<P><A HREF="http://shop.example/store/">View the store</A>\n<P><TABLE BORDER=1>\n'
    printf '</TABLE>\n</CENTER>\n'"$again"; } >"$tmp/want"
  cgi "$variant" "" >"$tmp/got"
  expect "$variant: report of a successful run's log" "$tmp/want" "$tmp/got"

  printf 'Page generator already running\n' >"$store/bin/pgstatus.log"
  printf "$top"'<P>The last run of the page generator did not finish.</P>\n'"$again" >"$tmp/want"
  cgi "$variant" "" >"$tmp/got"
  expect "$variant: log without a result" "$tmp/want" "$tmp/got"
done

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "install test passed"
