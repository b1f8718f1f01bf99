# The stores the whole-tree tests run on, laid out from the source tree ($src) below $work,
# with the binary under test ($bin) linked into each store's bin/.
# BENCH_PRODUCTS sets the size of the generated stores (120 by default).

# lay_out NAME KIND [LAYOUT]: a fresh copy of a store below $work/NAME
lay_out() {
  local dir="$work/$1"
  rm -rf "$dir"
  mkdir -p "$dir/htdocs"
  case "$2" in
    demo)
      cp -R "$src/examples/demo-store/." "$dir/"
      mkdir -p "$dir/swish"
      cp "$src/examples/swish/swish" "$src/examples/swish/swish-products" "$src/examples/swish/swish.cfg" "$dir/swish/"
      ;;
    mini) cp -R "$src/tests/integration_web/store/." "$dir/" ;;
    index)
      cp -R "$src/tests/integration_index/store/." "$dir/"
      ;;
    bench)
      python3 "$src/bench/make_store.py" "${BENCH_PRODUCTS:-120}" "$dir" --layout "${3:-plain}"
      ;;
  esac
  ln -s "$bin" "$dir/bin/leafpress"
}
