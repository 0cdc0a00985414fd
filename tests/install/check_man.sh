#!/usr/bin/env bash
# Every manual page renders under man-db without a warning (groff's
# warnings go to standard error; man's exit status does not show them) and
# has a NAME line that whatis can index.
#   check_man.sh PAGE...
set -uo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../clean_env.sh"
failed=0
for page in "$@"; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "FAIL: $page renders with warnings:" >&2
        echo "$warnings" >&2
        failed=1
    fi
    if ! lexgrog "$page" >/dev/null 2>&1; then
        echo "FAIL: $page has no NAME line whatis can read" >&2
        failed=1
    fi
done
[ "$failed" -eq 0 ] && echo "$# manual pages render without warnings"
exit "$failed"
