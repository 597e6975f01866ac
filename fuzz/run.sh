#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UBSan) and
# runs each in turn for the given number of seconds.
#
#   fuzz/run.sh [seconds] [target...]     seconds: 60 by default
#
# Targets: fuzz_tddft, fuzz_casscf (valid UTF-8, as the module passes texts
# on), fuzz_bytes (both parsers, any bytes), fuzz_numbers (the number readers
# against exact references), fuzz_reader (the reader face, any bytes, at piece
# sizes drawn from the input). Corpora grow in build/fuzz/corpus/<target>,
# seeded on every run from tests/data, examples and ../shared/real; inputs
# that break a target land in build/fuzz/artifacts/<target>/. Exits non-zero
# when any target found something. CXX picks the compiler (clang++).
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_tddft fuzz_casscf fuzz_bytes fuzz_numbers fuzz_reader)

build=$root/build/fuzz
CXX=${CXX:-clang++}
if ! "$CXX" --version 2>/dev/null | grep -q clang; then
  echo "fuzz/run.sh: needs clang++ with libFuzzer (set CXX)" >&2
  exit 2
fi

CXX=$CXX cmake -S . -B "$build" -DKELVARO_MODULE=OFF -DKELVARO_TESTS=OFF -DKELVARO_FUZZ=ON \
  -DKELVARO_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]}"

sources=(tests/data tests/data/rocis_soc tests/data/socme tests/data/states tests/data/loewdin_grids
  tests/data/casscf_states tests/data/nevpt2 tests/data/cd_spectrum examples
  ../shared/real)
regressions=(tests/data/fuzz-regressions/*)
[ -e "${regressions[0]}" ] || regressions=()

# Abort reports go to stderr, which the runs below discard; without a
# backtrace they cost little.
export KELVARO_BACKTRACE=0
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  artifacts=$build/artifacts/$t
  mkdir -p "$corpus" "$artifacts" "$build/logs"
  case $t in
    fuzz_numbers)
      python3 fuzz/seeds.py numbers "$corpus" "${sources[@]}" "${regressions[@]}"
      options=(-dict=fuzz/dict/numbers.dict -max_len=1024) ;;
    *)
      python3 fuzz/seeds.py parsers "$corpus" "${sources[@]}" "${regressions[@]}"
      options=(-dict=fuzz/dict/orca.dict -max_len=16384) ;;
  esac
  echo "== $t for ${seconds}s"
  log=$build/logs/$t.log
  if "$build/fuzz/$t" "${options[@]}" -max_total_time="$seconds" -timeout=10 \
       -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" || true
    echo "corpus: $(find "$corpus" -type f | wc -l) inputs"
  else
    failed+=("$t")
    tail -40 "$log"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz/run.sh: findings in ${failed[*]}; see $build/logs and $build/artifacts" >&2
  exit 1
fi
