#!/bin/bash
# Keeps the reference documentation true to the code: every template tag and
# link prefix the template engine looks for, every link action of its table,
# every store configuration key the code reads or writes and every result code
# must appear in docs/ in backticks. The names come from the sources
# themselves, so a new tag, key or code that is not documented fails here.
#
#   docs_test.sh SOURCE_DIR
set -euo pipefail
src=${1:?source dir}
docs="$src/docs"
code=$(find "$src/src" -name '*.cpp' ! -name '*_test.cpp' ! -name '*_fuzz.cpp')
missing=0

check() {  # check KIND NAME: NAME must be documented in backticks
  if ! grep -rqF -- "\`$2\`" "$docs"; then
    echo "undocumented $1: $2"
    missing=$((missing + 1))
  fi
}

count=0
# Comment tags and link prefixes: the names the engine's handlers compare with.
for name in $(grep -hoE '"(PAGEGEN_[A-Z_]+|PG_[A-Z_]+#)"' $(echo "$code" | grep /engine/) | tr -d '"' | sort -u); do
  check tag "$name"; count=$((count + 1))
done
# The checker's name table holds every name the handlers compare with.
for name in $(grep -hoE '"(PAGEGEN_[A-Z_]+|PG_[A-Z_]+#)"' $(echo "$code" | grep /engine/ | grep -v tagnames.cpp) | sort -u); do
  grep -qF -- "$name" "$src/src/engine/tagnames.cpp" || { echo "name missing from the checker's table: $name"; missing=$((missing + 1)); }
done
# Link actions: the entries of the link action table.
for name in $(sed -n '/LinkActionTable\[\] = {/,/^};/p' "$src/src/engine/links.cpp" | grep -oE '"[A-Z_]+#"' | tr -d '"'); do
  check "link action" "$name"; count=$((count + 1))
done
# Store configuration keys: every key looked up or recorded by name.
for name in $(grep -hoE '(GetConfigItem|ConfigValue|StoreSetting|CIL_AddItem|RecordInStoreConfig)\([^"]*"[A-Za-z][A-Za-z0-9_-]*"' $code |
              grep -oE '"[A-Za-z][A-Za-z0-9_-]*"$' | tr -d '"' | sort -u); do
  check "configuration key" "$name"; count=$((count + 1))
done
# The checker's list of known keys holds every key the sources name.
for name in $(grep -hoE '(GetConfigItem|ConfigValue|StoreSetting|CIL_AddItem|RecordInStoreConfig)\([^"]*"[A-Za-z][A-Za-z0-9_-]*"' $code |
              grep -oE '"[A-Za-z][A-Za-z0-9_-]*"$' | sort -u); do
  grep -qF -- "$name" "$src/src/config/storekeys.cpp" || { echo "key missing from the checker's list: $name"; missing=$((missing + 1)); }
done
for name in $(sed -n '/keys = {/,/};/p' "$src/src/config/storekeys.cpp" | grep -oE '"[A-Za-z0-9_-]+"' | tr -d '"'); do
  check "configuration key" "$name"; count=$((count + 1))
done
# Result codes: the named constants of the public header.
for code_value in $(grep -oE '= -?[0-9]+' "$src/include/leafpress/results.h" | grep -oE -- '-?[0-9]+' | sort -u); do
  check "result code" "$code_value"; count=$((count + 1))
done

echo "$count names checked, $missing undocumented"
[ "$count" -gt 60 ] || { echo "FAIL: too few names found in the sources; the extraction is broken"; exit 1; }
[ "$missing" -eq 0 ]
