#!/bin/bash
# The sitemap of a full run ("PageGenSitemap"), checked with xmllint against the
# sitemaps.org 0.9 schemas beside this script:
#   demo   the demo store: sitemap.xml names every page the run wrote below the
#          output directory, once, as an absolute URL on NonSecureDomain + StoreDir,
#          and is in the deletion list; a run for a few products and a run without
#          the key leave it as it is or remove it; without NonSecureDomain there is none
#   large  a generated store of more than 50,000 pages: sitemap.xml is an index of
#          sitemap1.xml and sitemap2.xml, each within the limit, naming every page
#          (written by four page workers);
#          when the store shrinks, the next full run writes one sitemap.xml again and
#          removes the parts
#
#   sitemap_test.sh SOURCE_DIR LEAFPRESS_BIN WORK_DIR
set -euo pipefail
src=${1:?source dir}
bin=${2:?leafpress binary}
work=${3:?work dir}
here="$src/tests/sitemap"
command -v xmllint >/dev/null || "$src/scripts/install-deps.sh" libxml2-utils
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }
set_key() {  # set_key CFG KEY VALUE: the key's line replaced or added
  grep -v "^$2"$'\t' "$1" >"$1.new" || true
  printf '%s\t%s\n' "$2" "$3" >>"$1.new"
  mv "$1.new" "$1"
}
drop_key() { grep -v "^$2"$'\t' "$1" >"$1.new" || true; mv "$1.new" "$1"; }
locs() { sed -n 's|.*<loc>\(.*\)</loc>.*|\1|p' "$@"; }
# The URLs the store's pages should have: every .html file below htdocs/store.
expected_urls() {
  (cd "$1/htdocs/store" && find . -name '*.html' | sed "s|^\./|$2/store/|" | LC_ALL=C sort)
}
run_store() {  # run_store DIR ARGS...: leafpress in DIR/bin, exit status 0 expected
  local dir=$1
  shift
  (cd "$dir/bin" && ./leafpress "$@" >"$dir/run.out" 2>"$dir/run.err") || { cat "$dir/run.out" "$dir/run.err"; fail "leafpress $* in $dir"; }
}

# --- the demo store
demo="$work/demo"
mkdir -p "$demo/htdocs" "$demo/swish"
cp -R "$src/examples/demo-store/." "$demo/"
cp "$src/examples/swish/swish" "$src/examples/swish/swish-products" "$src/examples/swish/swish.cfg" "$demo/swish/"
ln -s "$bin" "$demo/bin/leafpress"
domain="http://shop.example:8080"
set_key "$demo/bin/tvstore.cfg" NonSecureDomain "$domain/"
set_key "$demo/bin/tvstore.cfg" PageGenSitemap Yes
run_store "$demo" -s 0 -c tvstore.cfg -o ../htdocs
map="$demo/htdocs/store/sitemap.xml"
[ -f "$map" ] || fail "no sitemap.xml after a full run"
xmllint --noout --schema "$here/sitemap.xsd" "$map"
expected_urls "$demo" "$domain" >"$work/demo.expected"
locs "$map" | LC_ALL=C sort >"$work/demo.got"
diff -u "$work/demo.expected" "$work/demo.got" || fail "the sitemap does not name each page once"
[ "$(locs "$map" | sort -u | wc -l)" -eq "$(locs "$map" | wc -l)" ] || fail "a page named twice"
[ "$(wc -l <"$work/demo.got")" -ge 65 ] || fail "too few pages in the sitemap"
grep -qx "$map" "$demo/templates/Rbk4Tuw6" || fail "sitemap.xml is not in the deletion list"
! ls -a "$demo/htdocs/store" | grep -q 'lptmp' || fail "a temporary file is left"
! grep -q 'secure' "$work/demo.got" || fail "the secure copies are no pages of the store"

# A run for one product is no full run: the sitemap stays as it is (and listed).
cp "$map" "$work/demo.before"
run_store "$demo" -c tvstore.cfg -o ../htdocs K-101
cmp -s "$map" "$work/demo.before" || fail "a run for one product changed the sitemap"
# A full run without the key writes none, and the one before goes with the old pages.
drop_key "$demo/bin/tvstore.cfg" PageGenSitemap
run_store "$demo" -s 0 -c tvstore.cfg -o ../htdocs
[ ! -e "$map" ] || fail "the sitemap of an earlier run stays after a run without PageGenSitemap"
# Without NonSecureDomain there is no absolute URL: no sitemap, named on standard error.
set_key "$demo/bin/tvstore.cfg" PageGenSitemap y
drop_key "$demo/bin/tvstore.cfg" NonSecureDomain
run_store "$demo" -s 0 -c tvstore.cfg -o ../htdocs
[ ! -e "$map" ] || fail "a sitemap without NonSecureDomain"
grep -q 'PageGenSitemap without NonSecureDomain' "$demo/run.err" || fail "the missing domain is not named"

# --- a store of more than 50,000 pages (49,500 products, 990 list pages)
large="$work/large"
python3 "$src/bench/make_store.py" 49500 "$large"
mkdir -p "$large/htdocs"
ln -s "$bin" "$large/bin/leafpress"
set_key "$large/bin/tvstore.cfg" NonSecureDomain "https://big.example"
set_key "$large/bin/tvstore.cfg" PageGenSitemap Yes
# The product pages come from worker processes: the run names what they wrote.
set_key "$large/bin/tvstore.cfg" PageGenJobs 4
run_store "$large" -c tvstore.cfg -o ../htdocs
out="$large/htdocs/store"
xmllint --noout --schema "$here/siteindex.xsd" "$out/sitemap.xml"
[ "$(locs "$out/sitemap.xml" | tr '\n' ' ')" = "https://big.example/store/sitemap1.xml https://big.example/store/sitemap2.xml " ] ||
  fail "the index does not name the two parts: $(locs "$out/sitemap.xml" | head -3)"
xmllint --noout --schema "$here/sitemap.xsd" "$out/sitemap1.xml" "$out/sitemap2.xml"
[ "$(grep -c '<url>' "$out/sitemap1.xml")" -eq 50000 ] || fail "the first part does not hold 50,000 URLs"
[ "$(grep -c '<url>' "$out/sitemap2.xml")" -eq 490 ] || fail "the second part does not hold the other 490"
expected_urls "$large" "https://big.example" >"$work/large.expected"
locs "$out/sitemap1.xml" "$out/sitemap2.xml" | LC_ALL=C sort >"$work/large.got"
cmp -s "$work/large.expected" "$work/large.got" || fail "the parts do not name each page once"
for f in sitemap.xml sitemap1.xml sitemap2.xml; do
  grep -qx "$out/$f" "$large/templates/Rbk4Tuw6" || fail "$f is not in the deletion list"
done

# The store shrinks to 20 products: one sitemap again, the parts removed with the old pages.
head -n 21 "$large/data/products.txt" >"$large/data/products.small"
mv "$large/data/products.small" "$large/data/products.txt"
run_store "$large" -c tvstore.cfg -o ../htdocs
xmllint --noout --schema "$here/sitemap.xsd" "$out/sitemap.xml"
[ "$(locs "$out/sitemap.xml" | wc -l)" -eq 21 ] || fail "the small store's sitemap does not name its 21 pages"
[ ! -e "$out/sitemap1.xml" ] && [ ! -e "$out/sitemap2.xml" ] || fail "the parts of the earlier sitemap are left"
echo "sitemaps valid: demo $(wc -l <"$work/demo.got") URLs, large 50,490 URLs in two parts"
