# Cross build for 32-bit ARM (Debian armhf: ARMv7, hard float): 32-bit long, size_t and time_t,
# unsigned char.  cmake --preset cross-armhf, or -DCMAKE_TOOLCHAIN_FILE=<this file>.
set(KORVANE_TRIPLET arm-linux-gnueabihf)
set(KORVANE_PROCESSOR arm)
set(KORVANE_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/debian-multiarch.cmake)
