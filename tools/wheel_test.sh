#!/usr/bin/env bash
# Installs each x86-64 wheel of dist/wheels into a fresh venv of its CPython
# (build/wheel-test/venv-X.Y) with the extras and the test tools, checks that
# the modules come from that venv and not from the source tree, and runs the
# Python suite against it. Then the C++ tests built by zig for aarch64 run
# under qemu-user. Usage: tools/wheel_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
status=0

for py in $(tools/pythons); do
    ver=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    tag=$("$py" -c 'import sys; print("cp%d%d" % sys.version_info[:2])')
    whl=$(ls dist/wheels/kelvaro-*-"$tag"-"$tag"-manylinux_2_28_x86_64.whl)
    venv=$root/build/wheel-test/venv-$ver
    echo "== $(basename "$whl") in a fresh venv of CPython $ver"
    rm -rf "$venv"
    "$py" -m venv "$venv"
    # Binary wheels only, with PATH cut down to the venv and the system's
    # basic commands: nothing is compiled at install.
    env PATH="$venv/bin:/usr/bin:/bin" "$venv/bin/python" -m pip install -q --disable-pip-version-check \
        --only-binary :all: "$whl[tables,dask,plot,progress,zstd]" pytest mypy polars
    site=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
    # From the tests' folder, as pytest sees it: both extensions must be the
    # wheel's.
    (cd tests/python && "$venv/bin/python" - "$site" <<'PY')
import sys
import kelvaro
import kelvaro_tools
from kelvaro_tools import _reader
for m in (kelvaro, kelvaro_tools, _reader):
    assert m.__file__.startswith(sys.argv[1]), (m.__name__, m.__file__)
    print(m.__name__, "from", m.__file__)
PY
    # pytest's own script rather than `python -m pytest`, which would put the
    # working folder (with its build/ folder) on sys.path.
    "$venv/bin/pytest" tests/python -q -p no:cacheprovider || status=1
done

# aarch64: no CPython for it here, so the extensions cannot be loaded; the
# C++ tests, built by the same zig toolchain, run under qemu-user with the
# glibc of Debian's cross packages, with warnings as errors like every
# other build (clang's -Wconversion takes in -Wsign-conversion, which GCC's
# does not: the tests are kept clean for both).
echo "== C++ tests built by zig for aarch64 (glibc 2.28), under qemu-aarch64"
for p in qemu-user libc6-arm64-cross; do
    dpkg -s $p >/dev/null 2>&1 || { apt-get update -qq && apt-get install -y -qq qemu-user libc6-arm64-cross >/dev/null; break; }
done
venv=$(ls -d build/wheels/venv-* | head -1)
export KELVARO_ZIG
KELVARO_ZIG=$("$venv/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
cmake -S . -B build/zig-aarch64-tests -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/zig.cmake" \
    -DKELVARO_ZIG_ARCH=aarch64 -DKELVARO_LIBBACKTRACE=OFF -DKELVARO_MODULE=OFF -DKELVARO_TESTS=ON \
    -DKELVARO_WERROR=ON >/dev/null
cmake --build build/zig-aarch64-tests -j "${JOBS:-2}"
ctest --test-dir build/zig-aarch64-tests --output-on-failure -j "${JOBS:-2}" || status=1
exit $status
