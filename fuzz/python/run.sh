#!/usr/bin/env bash
# Fuzzes the module through its Python entry (atheris + libFuzzer), with the
# module built by clang with AddressSanitizer + UBSan and coverage for the
# fuzzer, for the given number of seconds per function; and the reader
# (kelvaro_tools._reader, built the same way) against the module on the same
# bytes (fuzz_reader.py).
#
#   fuzz/python/run.sh [seconds] [tddft|casscf|reader...]     seconds: 60 by default
#
# The first CPython >= 3.12 of tools/pythons gets a virtual environment with
# atheris under build/fuzz-py. Corpora grow in build/fuzz-py/corpus/<function>,
# seeded from tests/data, examples and ../shared/real; inputs that break the
# harness land in build/fuzz-py/artifacts/<function>/. Exits non-zero when
# anything was found. CXX picks the compiler (clang++).
set -euo pipefail

cd "$(dirname "$0")/../.."
root=$PWD
seconds=${1:-60}
shift || true
functions=("$@")
[ ${#functions[@]} -gt 0 ] || functions=(tddft casscf reader)

out=$root/build/fuzz-py
python=$(tools/pythons | head -1)
[ -n "$python" ] || { echo "fuzz/python/run.sh: no CPython >= 3.12 found" >&2; exit 2; }
[ -x "$out/venv/bin/python" ] || "$python" -m venv "$out/venv"
py=$out/venv/bin/python
"$py" -m pip install -q --disable-pip-version-check atheris

CXX=${CXX:-clang++}
CXX=$CXX cmake -S . -B "$out/build" -DKELVARO_MODULE=ON -DKELVARO_FUZZ_MODULE=ON \
  -DKELVARO_WERROR=ON -DKELVARO_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$py" >/dev/null
cmake --build "$out/build" -j "${JOBS:-$(nproc)}" --target kelvaro kelvaro_reference _reader

# The reader is imported as kelvaro_tools._reader: the package's Python files
# with the instrumented extension beside them.
pkg=$out/pkg
rm -rf "$pkg"
mkdir -p "$pkg"
cp -r python/kelvaro_tools "$pkg/kelvaro_tools"
cp "$out"/build/_reader.cpython-*.so "$pkg/kelvaro_tools/"

# atheris's runtime holds libFuzzer together with ASan (and UBSan's handlers);
# it must be loaded before the interpreter starts.
runtime=$("$py" -c 'import atheris; print(atheris.path())')/asan_with_fuzzer.so
sources=(tests/data tests/data/*/ examples ../shared/real)
regressions=(tests/data/fuzz-regressions/*)
[ -e "${regressions[0]}" ] || regressions=()

export PYTHONPATH=$out/build:$pkg
export KELVARO_REFERENCE=$out/build/libkelvaro_reference.so
export KELVARO_BACKTRACE=0
export PYTHONMALLOC=malloc
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The dictionary with every title the kinds declare.
python3 fuzz/seeds.py dict "$out/orca.dict" fuzz/dict/orca.dict >/dev/null

failed=()
for f in "${functions[@]}"; do
  corpus=$out/corpus/$f
  artifacts=$out/artifacts/$f
  mkdir -p "$corpus" "$artifacts" "$out/logs"
  python3 fuzz/seeds.py parsers "$corpus" "${sources[@]}" "${regressions[@]}"
  case $f in
    reader) echo "== the reader against the module for ${seconds}s"; harness=(fuzz/python/fuzz_reader.py) ;;
    *) echo "== parse_$f through Python for ${seconds}s"; harness=(fuzz/python/fuzz_module.py "$f") ;;
  esac
  log=$out/logs/$f.log
  if LD_PRELOAD=$runtime "$py" "${harness[@]}" -dict="$out/orca.dict" \
       -max_len=16384 -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
       -close_fd_mask=2 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
       >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
    echo "corpus: $(find "$corpus" -type f | wc -l) inputs"
  else
    failed+=("$f")
    grep -v '^"' "$log" | tail -60
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz/python/run.sh: findings in ${failed[*]}; see $out/logs and $out/artifacts" >&2
  exit 1
fi
