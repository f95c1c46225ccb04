#!/usr/bin/env bash
# Compiler launcher of the precompiled headers' own targets:
#   pch_sum.sh <launcher...> -- <compiler> <arguments...>
# runs the compile, and beside a .gch it writes <name>.gch.sum, a checksum
# of what the header is made of: its preprocessed text and the compile's
# arguments, paths inside the checkout and the build left out. ccache
# (sloppiness pch_external_checksum) hashes that instead of the 100+ MB
# header for every source that uses it, and the sum is the same in every
# clone, where the header's own bytes are not.
set -euo pipefail
launcher=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do launcher+=("$1"); shift; done
shift
out=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  if [ "${args[i]}" = -o ]; then out="${args[i + 1]}"; fi
done
case "$out" in
  *.gch) rm -f "$out.sum" ;;
  *) exec "${launcher[@]}" "$@" ;;
esac
"${launcher[@]}" "$@"
# The same command, preprocessing only, to standard output, without line
# markers (they name paths) and without the dependency file options.
pre=()
for ((i = 0; i < ${#args[@]}; i++)); do
  case "${args[i]}" in
    -o | -MT | -MF) i=$((i + 1)) ;;
    -MD | -c) ;;
    *) pre+=("${args[i]}") ;;
  esac
done
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
{
  printf '%s\n' "$@" | sed -e "s|$root/||g" -e "s|$PWD/||g"
  "${pre[@]}" -E -P -o - </dev/null
} | sha256sum | cut -d' ' -f1 > "$out.sum.part"
mv "$out.sum.part" "$out.sum"
