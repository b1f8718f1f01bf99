# Checks of the shell tests, sourced: each check says ok or FAIL on a line of
# its own, and checks_done ends the test with the count of failures.
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
ok() { echo "ok   $*"; }

# checks_done WHAT: exit 1 after a failed check, or say that WHAT passed.
checks_done() {
  [ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
  echo "$1 passed"
}
