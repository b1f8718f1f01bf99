#!/bin/sh
# Builds leafpress and generates the bundled demo store into demo-out/.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh cmake g++ make libgtest-dev
cmake --preset default >/dev/null
cmake --build build -j"$(nproc)" --target leafpress
store="$root/demo-out/store"
rm -rf "$store"
mkdir -p "$store/bin"
cp -R examples/demo-store/. "$store/"
ln -sf "$root/build/leafpress" "$store/bin/leafpress"
"$store/bin/leafpress" -v -c tvstore.cfg -o "$root/demo-out/htdocs"
echo "The demo store's pages are in $root/demo-out/htdocs"
