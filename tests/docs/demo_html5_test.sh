#!/bin/bash
# The demo store's pages are valid HTML5: a full run with every site page, and
# a full run of the same store with its product and list pages served on
# demand, write pages (and secure copies) in which tidy finds no warning and
# html5lib no parse error.
#
#   demo_html5_test.sh SOURCE_DIR LEAFPRESS_BIN WORK_DIR
set -euo pipefail
src=${1:?source dir}
bin=${2:?leafpress binary}
work=${3:?work dir}
rm -rf "$work"
mkdir -p "$work"

pages=()
for mode in static dynamic; do
  dir="$work/$mode"
  mkdir -p "$dir/htdocs" "$dir/swish"
  cp -R "$src/examples/demo-store/." "$dir/"
  cp "$src/examples/swish/swish" "$src/examples/swish/swish-products" "$src/examples/swish/swish.cfg" "$dir/swish/"
  ln -s "$bin" "$dir/bin/leafpress"
  if [ "$mode" = dynamic ]; then
    sed -i 's/^PageGenDynamicProductPages\tNo/PageGenDynamicProductPages\tYes/' "$dir/bin/tvstore.cfg"
  fi
  (cd "$dir/bin" && ./leafpress -s 0 -c tvstore.cfg -o ../htdocs >"$work/$mode.out" 2>&1) || {
    cat "$work/$mode.out"; echo "FAIL: the $mode run of the demo store failed"; exit 1
  }
  mapfile -t found < <(find "$dir/htdocs" "$dir/secure" -name '*.html' | LC_ALL=C sort)
  [ "${#found[@]}" -gt 0 ] || { echo "FAIL: the $mode run wrote no page"; exit 1; }
  pages+=("${found[@]}")
done
# The full static run writes every page of the demo: 65 below htdocs and the secure copy.
[ "${#pages[@]}" -gt 66 ] || { echo "FAIL: only ${#pages[@]} pages"; exit 1; }
bash "$src/tests/docs/check_html5.sh" "${pages[@]}"
