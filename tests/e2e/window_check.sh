#!/usr/bin/env bash
# Runs inside xvfb-run: the real program with its desktop window, driven
# through one screen of each kind (tests/desktop/screens.py), each kept as a
# screenshot in <build>/desktop-shots/<screen>.png and checked for being
# drawn. Needs the test servers' QUORSQL_TEST_* variables.
# Usage: window_check.sh <program> <work folder>
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
binary="$1"
work="$2/window"
build="${QUORSQL_BUILD_DIR:-$(cd "$(dirname "$binary")/../.." && pwd)}"
mkdir -p -m 700 "$work"
exec python3 "$root/tests/desktop/screens.py" "$binary" "$work" "$root/ui/dist" "$build/desktop-shots"
