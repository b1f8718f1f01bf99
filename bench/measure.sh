#!/bin/sh
# Measures a leafpress binary on synthetic stores: the peak memory of a run
# whose site page template is small and one whose template is large (the
# scanner streams, so the two should be close), and the time of a full run
# over many products.
# Usage: bench/measure.sh [LEAFPRESS_BINARY] [TEMPLATE_MB] [PRODUCTS]
set -eu
bin=$(realpath "${1:-build/leafpress}")
mb=${2:-50}
products=${3:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A store in $1 with $2 products, a paged home page and product pages.
make_store() {
  s=$1
  mkdir -p "$s/bin" "$s/data" "$s/templates/t" "$s/htdocs"
  ln -s "$bin" "$s/bin/leafpress"
  printf 'AllowPagegen\tYes\nPageGenDynamicProductPages\tNo\nShoppingCartDirectory\t%s/cart\nPageGenTmpltSet\tt\nStoreDir\t/store\nProductDatabase\t../data/products.txt\nPageGenTemplateDir\t%s/templates\nShopName\tBench\nCGIBinDirectory\t/cgi-bin\nPageGenProg\t/cgi-bin/leafpress\n' "$s" "$s" > "$s/bin/tvstore.cfg"
  printf 'ShopHomePage1\tHome;t/home.html;index.html\nProductPage1\tProduct;t/product.html\nSitePage1\tBig;t/site.html;site.html\n' > "$s/templates/t.cfg"
  printf '<html><!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage=20 --><a href="PG_PRODUCTFILE#">%%%%PRODUCT.NAME%%%%</a> %%%%PRODUCT.PRICE%%%%\n<!-- PAGEGEN_PRODUCTLIST_END --></html>\n' > "$s/templates/t/home.html"
  printf '<html><head><title>%%%%PRODUCT.NAME%%%%</title></head><body bgcolor="#ffffff"><h1>%%%%PRODUCT.NAME%%%%</h1><p>%%%%PRODUCT.DESCRIPTION%%%%</p><p>%%%%PRODUCT.PRICE%%%%</p><a href="PG_PRODUCTFILE#">here</a></body></html>\n' > "$s/templates/t/product.html"
  awk -v n="$2" 'BEGIN { print "SKU\tNAME\tPRICE\tDESCRIPTION\tTILLVANETEMPLATE";
    for (i = 1; i <= n; i++) printf "S%06d\tProduct %d\t%d.95\tA product of the bench store, number %d, with a description.\tProduct\n", i, i, i % 90, i }' > "$s/data/products.txt"
}

# Peak resident set (KB) of a run of the store in $1.
peak_kb() {
  (cd "$1/bin" && /usr/bin/time -f %M ./leafpress -c tvstore.cfg -o "$1/htdocs" -s 0 2>&1 >/dev/null | tail -n 1)
}

make_store "$work/small" 10
yes '<p>A line of text in a site page, with a <a href="about.html">link</a> and a %%%%PRODUCT.NAME%%%% field.</p>' 2>/dev/null | head -c 50000 > "$work/small/templates/t/site.html"
make_store "$work/large" 10
yes '<p>A line of text in a site page, with a <a href="about.html">link</a> and a %%%%PRODUCT.NAME%%%% field.</p>' 2>/dev/null | head -c $((mb * 1024 * 1024)) > "$work/large/templates/t/site.html"
small=$(peak_kb "$work/small")
large=$(peak_kb "$work/large")
echo "peak RSS, 50 KB site page template: ${small} KB"
echo "peak RSS, ${mb} MB site page template: ${large} KB"
cmp -s "$work/large/templates/t/site.html" "$work/large/htdocs/store/site.html" && echo "${mb} MB page written unchanged" || echo "${mb} MB page differs from its template (fields substituted)"

make_store "$work/many" "$products"
start=$(date +%s.%N)
(cd "$work/many/bin" && ./leafpress -c tvstore.cfg -o "$work/many/htdocs" >/dev/null)
end=$(date +%s.%N)
pages=$(find "$work/many/htdocs" -name '*.html' | wc -l)
echo "full run, $products products: $pages pages in $(echo "$end - $start" | bc) s"
