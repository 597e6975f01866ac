#!/usr/bin/env bash
# Line coverage of the module's own code (src/module and the core below it)
# and of the parsers, reached by the corpora that fuzz/python/run.sh has grown:
# builds the module once more with clang's source-based coverage (no
# sanitizers), replays each corpus through the harness without fuzzing, and
# prints llvm-cov's report.
#
#   fuzz/python/coverage.sh [tddft|casscf...]
set -euo pipefail

cd "$(dirname "$0")/../.."
root=$PWD
functions=("$@")
[ ${#functions[@]} -gt 0 ] || functions=(tddft casscf)

source "$root/fuzz/llvm_tools.sh"

out=$root/build/fuzz-py
py=$out/venv/bin/python
[ -x "$py" ] || { echo "fuzz/python/coverage.sh: run fuzz/python/run.sh first" >&2; exit 2; }
build=$out/coverage
# The identity map keeps file names absolute despite the build's -ffile-prefix-map.
flags="-fprofile-instr-generate -fcoverage-mapping -fcoverage-prefix-map=/=/"
CXX=${CXX:-clang++} cmake -S . -B "$build" -DKELVARO_MODULE=ON -DKELVARO_FUZZ_MODULE=ON \
  -DKELVARO_SANITIZE= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$py" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target kelvaro kelvaro_reference
module=$(ls "$build"/kelvaro.cpython-*.so)

# The module still calls the fuzzer's coverage hooks: atheris's runtime
# without AddressSanitizer supplies them.
runtime=$("$py" -c 'import atheris; print(atheris.path())')/ubsan_with_fuzzer.so
export PYTHONPATH=$build KELVARO_REFERENCE=$build/libkelvaro_reference.so KELVARO_BACKTRACE=0
profiles=()
for f in "${functions[@]}"; do
  corpus=$out/corpus/$f
  [ -d "$corpus" ] || { echo "no corpus for $f (run fuzz/python/run.sh first)" >&2; continue; }
  rm -f "$build/$f".*.profraw
  LD_PRELOAD=$runtime LLVM_PROFILE_FILE="$build/$f.%p.profraw" "$py" fuzz/python/fuzz_module.py \
    "$f" -runs=0 -close_fd_mask=2 "$corpus" >"$build/$f.log" 2>&1
  "$profdata" merge -sparse "$build/$f".*.profraw -o "$build/$f.profdata"
  echo "== parse_$f ($(find "$corpus" -type f | wc -l) inputs)"
  "$cov" report "$module" -instr-profile="$build/$f.profdata" "$root/src/"
  profiles+=("$build/$f.profdata")
done
if [ ${#profiles[@]} -gt 1 ]; then
  "$profdata" merge -sparse "${profiles[@]}" -o "$build/all.profdata"
  echo "== both functions together"
  "$cov" report "$module" -instr-profile="$build/all.profdata" "$root/src/"
  echo "(line by line: $cov show $module -instr-profile=$build/all.profdata $root/src/)"
fi
