# Sourced by the coverage scripts: sets $profdata and $cov to Debian's
# llvm-profdata and llvm-cov (versioned names first).
tool() {
  for name in "$1-14" "$1"; do
    if command -v "$name" >/dev/null; then echo "$name"; return; fi
  done
  echo "$0: $1 not found" >&2
  exit 2
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)
