#!/bin/sh
# Builds leafpress with warnings as errors and runs every test (unit, end-to-end, integration).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset ci >/dev/null
cmake --build build-ci -j"$(nproc)"
ctest --test-dir build-ci --output-on-failure -j"$(nproc)" --timeout 600
