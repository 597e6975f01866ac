#!/usr/bin/env bash
# Builds the manylinux_2_28 wheels (x86-64 and aarch64, one per CPython of
# tools/pythons) into dist/wheels with zig's clang (cmake/zig.cmake), and
# checks each with auditwheel. Build tools go into one venv per Python under
# build/wheels/venv-X.Y. Usage: tools/build_wheels.sh [ARCH...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/dist/wheels
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(x86_64 aarch64)
jobs=${JOBS:-2}
mkdir -p "$out" build/wheels

for py in $(tools/pythons); do
    ver=$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    tag=$("$py" -c 'import sys; print("cp%d%d" % sys.version_info[:2])')
    venv=$root/build/wheels/venv-$ver
    [ -x "$venv/bin/python" ] || "$py" -m venv "$venv"
    "$venv/bin/python" -m pip install -q --disable-pip-version-check \
        'scikit-build-core>=0.10' ziglang auditwheel
    export KELVARO_ZIG
    KELVARO_ZIG=$("$venv/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
    for arch in "${archs[@]}"; do
        echo "== CPython $ver, $arch"
        rm -f "$out"/kelvaro-*-"$tag"-"$tag"-*"$arch".whl
        # The interpreter's sysconfig speaks for this machine (x86-64,
        # glibc 2.36): the suffix of the extensions and the wheel's platform
        # are set here for the target instead.
        CMAKE_BUILD_PARALLEL_LEVEL=$jobs "$venv/bin/python" -m pip wheel -q --disable-pip-version-check \
            --no-build-isolation --no-deps -w "$out" \
            -C cmake.define.CMAKE_TOOLCHAIN_FILE="$root/cmake/zig.cmake" \
            -C cmake.define.KELVARO_ZIG_ARCH="$arch" \
            -C cmake.define.KELVARO_LIBBACKTRACE=OFF \
            -C cmake.define.KELVARO_WERROR=ON \
            -C cmake.define.KELVARO_PYTHON_SOABI="cpython-${tag#cp}-$arch-linux-gnu" \
            -C wheel.tags="$tag-$tag-manylinux_2_28_$arch" \
            -C build-dir="$root/build/wheels/$ver-$arch" \
            "$root"
        whl=$(ls "$out"/kelvaro-*-"$tag"-"$tag"-manylinux_2_28_"$arch".whl)
        "$venv/bin/python" tools/check_wheel.py "$whl" "$arch"
        "$venv/bin/python" -m auditwheel show "$whl"
    done
done
ls -l "$out"
