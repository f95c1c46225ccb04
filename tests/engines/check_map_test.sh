#!/usr/bin/env bash
# Plants map pages in a tree of their own: a path the tree does not hold and
# a walk's figures that no longer hold must be named, a map that holds passes.
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/check_map"
failures=0

# what README.md names|the walk's figures line|refused (1) or passed (0)|text the refusal holds
cases=(
  '`grid/a.cpp` and `ui/src/api/`|Files named: 2, about 14 lines|0|'
  '`grid/page.cpp`|Files named: 2, about 14 lines|1|`grid/page.cpp` names nothing'
  '`grid/a.cpp`|Files named: 1, about 14 lines|1|says 1 files'
  '`grid/a.cpp`|Files named: 2, about 40 lines|1|about 40 lines'
  '`grid/a.cpp`||1|says no figures'
)
for c in "${cases[@]}"; do
  IFS='|' read -r named figures refused says <<<"$c"
  tree="$(mktemp -d)"
  mkdir -p "$tree/src/grid" "$tree/ui/src/api" "$tree/docs"
  seq 10 > "$tree/src/grid/a.cpp"
  seq 4 > "$tree/src/grid/a.hpp"
  printf 'See %s.\n' "$named" > "$tree/README.md"
  : > "$tree/CONTRIBUTING.md"
  printf '# Map\n\n## A page\n\nIt goes through `grid/a`.\n\n%s\n\n## Where\n\n`grid/`\n' "$figures" \
    > "$tree/docs/architecture.md"
  set +e
  out="$("$check" "$tree" 2>&1)"
  rc=$?
  set -e
  rm -rf "$tree"
  if [[ $refused -eq 1 ]]; then
    if [[ $rc -ne 1 || "$out" != *"$says"* ]]; then
      echo "not refused: $named / $figures (exit $rc): $out"
      failures=$((failures + 1))
    fi
  elif [[ $rc -ne 0 ]]; then
    echo "refused: $named / $figures (exit $rc): $out"
    failures=$((failures + 1))
  fi
done
if [[ $failures -ne 0 ]]; then exit 1; fi
echo "check_map cases: ${#cases[@]} passed"
