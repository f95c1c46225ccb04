#!/usr/bin/env bash
# Checks that the unwind table of each program finds every function:
#   check_unwind_tables.sh <program>...
# fails naming each entry that covers no byte. The unwinder looks a return
# address up by the entries' start addresses; such an entry shares its
# start with the function whose code begins there, and when the lookup
# lands on it that function has no entry: an exception thrown through it
# ends the program. GNU ld leaves such entries out, lld keeps them.
#   check_unwind_tables.sh --cases <compiler> <link options>...
# links two small programs with them, one with such an entry, and fails
# unless the check tells them apart.
set -euo pipefail

# Prints "<address> <functions there>" for each empty entry of $1.
empty_entries() {
  local frames
  frames="$(readelf --debug-dump=frames "$1" 2>/dev/null)" || { echo "cannot read $1" >&2; return 2; }
  sed -nE 's/^.* FDE cie=[0-9a-f]+ pc=([0-9a-f]+)\.\.([0-9a-f]+)$/\1 \2/p' <<< "$frames" \
    | awk '($1 "") == ($2 "") { print $1 }' | sort -u | while read -r at; do
        printf '%s %s\n' "$at" "$(nm -C "$1" 2>/dev/null | awk -v a="$at" '($1 "") == a { $1 = ""; $2 = ""; sub(/^  /, ""); printf "%s%s", n++ ? " | " : "", $0 }')"
      done
}

check() {
  local status=0 f found
  for f in "$@"; do
    found="$(empty_entries "$f")" || { status=1; continue; }
    if [ -n "$found" ]; then
      echo "$f: unwind entries that cover no byte, at:"
      sed 's/^/  /' <<< "$found"
      status=1
    fi
  done
  return $status
}

if [ "${1:-}" = --cases ]; then
  shift
  dir="$(mktemp -d)"
  trap 'rm -rf "$dir"' EXIT
  # `empty` has an entry and no code, so `main` begins at its address.
  cat > "$dir/empty.s" <<'ASM'
	.text
	.type empty, @function
empty:
	.cfi_startproc
	.cfi_endproc
	.size empty, .-empty
	.globl main
	.type main, @function
main:
	.cfi_startproc
	xorl %eax, %eax
	ret
	.cfi_endproc
	.size main, .-main
	.section .note.GNU-stack,"",@progbits
ASM
  sed '/^empty:/,/\.size empty/d' "$dir/empty.s" > "$dir/whole.s"
  "$@" -x assembler "$dir/empty.s" -o "$dir/empty"
  "$@" -x assembler "$dir/whole.s" -o "$dir/whole"
  if check "$dir/empty" > "$dir/empty.out"; then
    echo "FAIL: an empty unwind entry went unnoticed (or this linker no longer keeps one)"
    exit 1
  fi
  if ! grep -qE ' empty( |$)' "$dir/empty.out"; then
    echo "FAIL: the empty entry is not named:"; cat "$dir/empty.out"
    exit 1
  fi
  if ! check "$dir/whole"; then
    echo "FAIL: a program without empty entries was refused"
    exit 1
  fi
  echo "the check finds an empty unwind entry and passes a program without one"
  exit 0
fi

[ $# -gt 0 ] || { echo "usage: $0 <program>... | --cases <compiler> <options>..." >&2; exit 2; }
check "$@"
