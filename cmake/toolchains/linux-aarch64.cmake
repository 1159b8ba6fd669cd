# 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu; tests run under
# qemu-aarch64. See linux-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOVIAD_CROSS_TRIPLE aarch64-linux-gnu)
set(TOVIAD_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
