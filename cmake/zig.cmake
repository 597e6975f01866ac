# zig's clang as C and C++ compiler, for Linux wheels that run on glibc 2.28
# and later (manylinux_2_28): zig links against a glibc of that version and
# links its own libc++ statically, so that the extensions need nothing newer
# at run time. KELVARO_ZIG_ARCH (x86_64 or aarch64, from the environment or
# the cache; default: this machine's) picks the target; the environment's
# KELVARO_ZIG names the zig executable (`python -m ziglang` installs one).
# Used by tools/build_wheels.sh.
if(NOT KELVARO_ZIG_ARCH)
  if(DEFINED ENV{KELVARO_ZIG_ARCH})
    set(KELVARO_ZIG_ARCH "$ENV{KELVARO_ZIG_ARCH}")
  else()
    set(KELVARO_ZIG_ARCH "${CMAKE_HOST_SYSTEM_PROCESSOR}")
  endif()
endif()
set(KELVARO_ZIG_TARGET "${KELVARO_ZIG_ARCH}-linux-gnu.2.28")
set(_zig_tools "${CMAKE_CURRENT_LIST_DIR}/../tools/zig")
if(NOT EXISTS "${_zig_tools}/${KELVARO_ZIG_TARGET}-c++")
  message(FATAL_ERROR "no zig tools for ${KELVARO_ZIG_TARGET} in ${_zig_tools}")
endif()
# try_compile projects read this file again: the architecture goes with them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVARO_ZIG_ARCH)

if(NOT KELVARO_ZIG_ARCH STREQUAL CMAKE_HOST_SYSTEM_PROCESSOR)
  set(CMAKE_SYSTEM_NAME Linux)
  set(CMAKE_SYSTEM_PROCESSOR ${KELVARO_ZIG_ARCH})
  # Debian's cross glibc (libc6-arm64-cross) for running the tests under qemu-user.
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${KELVARO_ZIG_ARCH};-L;/usr/${KELVARO_ZIG_ARCH}-linux-gnu)
endif()
set(CMAKE_C_COMPILER "${_zig_tools}/${KELVARO_ZIG_TARGET}-cc")
set(CMAKE_CXX_COMPILER "${_zig_tools}/${KELVARO_ZIG_TARGET}-c++")
set(CMAKE_AR "${_zig_tools}/${KELVARO_ZIG_TARGET}-ar" CACHE FILEPATH "")
set(CMAKE_RANLIB "${_zig_tools}/${KELVARO_ZIG_TARGET}-ranlib" CACHE FILEPATH "")
set(CMAKE_LIBRARY_ARCHITECTURE ${KELVARO_ZIG_ARCH}-linux-gnu)
