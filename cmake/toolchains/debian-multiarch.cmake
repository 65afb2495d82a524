# Shared part of the cross toolchains: Debian's g++ 12 cross compiler for KORVANE_TRIPLET, the
# foreign architecture's libraries where multiarch puts them (/usr/lib/<triplet>, headers in
# /usr/include and /usr/include/<triplet>), and qemu-user to run what the build makes (the tests,
# and the listing of their suites after each build). Set KORVANE_TRIPLET, KORVANE_PROCESSOR and
# KORVANE_QEMU, then include this file. `scripts/install-deps --arch ARCH` installs all of it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${KORVANE_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${KORVANE_TRIPLET})

set(CMAKE_C_COMPILER ${KORVANE_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KORVANE_TRIPLET}-g++)
set(CMAKE_AR ${KORVANE_TRIPLET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${KORVANE_TRIPLET}-ranlib CACHE FILEPATH "Ranlib")
set(CMAKE_STRIP ${KORVANE_TRIPLET}-strip CACHE FILEPATH "Strip")
set(PKG_CONFIG_EXECUTABLE ${KORVANE_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config")

# The multiarch root is the host's own /usr: programs (gzip, ccache) are the build machine's;
# libraries and CMake package files come from the target's multiarch directories, which
# CMAKE_LIBRARY_ARCHITECTURE puts first. No sysroot: the cross compiler searches them itself.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# Development packages that cannot be installed beside the native ones are unpacked here by
# scripts/install-deps --arch (yaml-cpp, prometheus-cpp).
list(PREPEND CMAKE_PREFIX_PATH /opt/korvane-cross/${KORVANE_TRIPLET}/usr)

# The libraries are found through the multiarch paths, so qemu needs no prefix (-L): the foreign
# dynamic loader (/lib/ld-linux-*.so) and ld.so.conf.d of the foreign libc find them.
find_program(KORVANE_QEMU_PATH ${KORVANE_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVANE_QEMU_PATH})
