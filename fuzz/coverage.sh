#!/usr/bin/env bash
# Line coverage of src/core/parsers/ and src/reader/kinds/ reached by the fuzz
# corpora that fuzz/run.sh has grown: builds the targets once more with clang's source-based coverage
# (no sanitizers), runs each over its corpus without fuzzing, and prints
# llvm-cov's report per target and for all targets together.
#
#   fuzz/coverage.sh [target...]
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_tddft fuzz_casscf fuzz_bytes fuzz_numbers)

source "$root/fuzz/llvm_tools.sh"

build=$root/build/fuzz-coverage
# The identity map keeps file names absolute despite the build's -ffile-prefix-map
# (clang applies the first matching entry in sorted order).
flags="-fprofile-instr-generate -fcoverage-mapping -fcoverage-prefix-map=/=/"
CXX=${CXX:-clang++} cmake -S . -B "$build" -DKELVARO_MODULE=OFF -DKELVARO_TESTS=OFF \
  -DKELVARO_FUZZ=ON -DKELVARO_SANITIZE= -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"

export KELVARO_BACKTRACE=0
profiles=()
objects=()
for t in "${targets[@]}"; do
  corpus=$root/build/fuzz/corpus/$t
  if [ ! -d "$corpus" ]; then
    echo "fuzz/coverage.sh: no corpus for $t (run fuzz/run.sh first)" >&2
    continue
  fi
  rm -f "$build/$t".*.profraw
  LLVM_PROFILE_FILE="$build/$t.%p.profraw" "$build/fuzz/$t" -runs=0 -close_fd_mask=2 \
    "$corpus" >"$build/$t.log" 2>&1
  "$profdata" merge -sparse "$build/$t".*.profraw -o "$build/$t.profdata"
  echo "== $t ($(find "$corpus" -type f | wc -l) inputs)"
  "$cov" report "$build/fuzz/$t" -instr-profile="$build/$t.profdata" "$root/src/core/parsers/" "$root/src/reader/kinds/"
  profiles+=("$build/$t.profdata")
  objects+=(-object "$build/fuzz/$t")
done

if [ ${#profiles[@]} -gt 1 ]; then
  "$profdata" merge -sparse "${profiles[@]}" -o "$build/all.profdata"
  echo "== all targets together"
  "$cov" report "${objects[@]:1}" -instr-profile="$build/all.profdata" "$root/src/core/parsers/" "$root/src/reader/kinds/"
  echo "(line by line: $cov show ${objects[*]:1} -instr-profile=$build/all.profdata $root/src/core/parsers/ $root/src/reader/kinds/)"
fi
