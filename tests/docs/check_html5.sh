#!/bin/bash
# Checks HTML pages the way a browser's parser and a validator see them: tidy
# must report no warning and no error, and the WHATWG parser of html5lib no
# parse error. Each finding is printed with its page; the status is 1 when
# there is any. The two checkers are installed from Debian when missing.
#
#   check_html5.sh PAGE...
set -uo pipefail
[ $# -gt 0 ] || { echo "check_html5.sh: no pages" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
py=/usr/bin/python3  # Debian's interpreter, which sees Debian's html5lib
if ! command -v tidy >/dev/null || ! "$py" -c 'import html5lib' 2>/dev/null; then
  "$here/../../scripts/install-deps.sh" tidy python3 python3-html5lib || exit 1
fi

findings=0
for page in "$@"; do
  out=$(tidy -q -e "$page" 2>&1)
  if [ -n "$out" ]; then
    printf '%s\n' "$out" | sed "s|^|$page: tidy: |"
    findings=$((findings + $(printf '%s\n' "$out" | wc -l)))
  fi
done
parse=$("$py" - "$@" <<'PY'
import sys
import html5lib
for page in sys.argv[1:]:
    parser = html5lib.HTMLParser(strict=False)
    with open(page, "rb") as f:
        parser.parse(f.read())
    for pos, code, data in parser.errors:
        print("%s:%d:%d: html5lib: %s %s" % (page, pos[0], pos[1], code, data))
PY
) || { echo "check_html5.sh: html5lib failed" >&2; exit 1; }
if [ -n "$parse" ]; then
  printf '%s\n' "$parse"
  findings=$((findings + $(printf '%s\n' "$parse" | wc -l)))
fi
echo "$# pages checked, $findings findings"
[ "$findings" -eq 0 ]
