# Cross build for 64-bit ARM (Debian arm64): unsigned char, otherwise the widths of amd64.
# cmake --preset cross-arm64, or -DCMAKE_TOOLCHAIN_FILE=<this file>.
set(KORVANE_TRIPLET aarch64-linux-gnu)
set(KORVANE_PROCESSOR aarch64)
set(KORVANE_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
