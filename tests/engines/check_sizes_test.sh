#!/usr/bin/env bash
# Plants files of each size around the limits of scripts/check_sizes in a
# tree of its own: those over a limit must be named, those at it or outside
# what the check reads must pass.
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/check_sizes"
failures=0

# file|lines|refused (1) or passed (0)
cases=(
  'src/grid/big.cpp|1001|1'
  'src/grid/big.hpp|1001|1'
  'src/tunnels/http/endpoint.php|1001|1'
  'src/grid/full.cpp|1000|0'
  'src/app/startup_order.txt|1500|0'
  'ui/src/grid/Big.tsx|601|1'
  'ui/src/grid/Full.tsx|600|0'
  'ui/src/grid/Big.test.tsx|900|0'
  'ui/src/texts/long.ts|900|0'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file lines refused <<<"$c"
  tree="$(mktemp -d)"
  mkdir -p "$tree/src" "$tree/ui/src" "$tree/$(dirname "$file")"
  seq "$lines" > "$tree/$file"
  set +e
  out="$("$check" "$tree" 2>&1)"
  rc=$?
  set -e
  rm -rf "$tree"
  if [[ $refused -eq 1 ]]; then
    if [[ $rc -ne 1 || "$out" != *"$file: $lines lines"* ]]; then
      echo "not refused: $file with $lines lines (exit $rc): $out"
      failures=$((failures + 1))
    fi
  elif [[ $rc -ne 0 ]]; then
    echo "refused: $file with $lines lines (exit $rc): $out"
    failures=$((failures + 1))
  fi
done
if [[ $failures -ne 0 ]]; then exit 1; fi
echo "check_sizes cases: ${#cases[@]} passed"
