# 32-bit ARM Linux (ARMv7, hard float) with Debian's g++-arm-linux-gnueabihf;
# tests run under qemu-arm. See linux-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(TOVIAD_CROSS_TRIPLE arm-linux-gnueabihf)
set(TOVIAD_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
