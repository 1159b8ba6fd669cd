# Shared part of the Linux cross toolchains (linux-aarch64.cmake,
# linux-armhf.cmake): Debian's cross compilers for TOVIAD_CROSS_TRIPLE,
# every library, header and package search confined to the target's
# sysroot /usr/<triple> (programs come from the build host), and target
# programs run under qemu-user with that sysroot as the loader's root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TOVIAD_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TOVIAD_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TOVIAD_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TOVIAD_QEMU qemu-${TOVIAD_QEMU_ARCH})
if(TOVIAD_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOVIAD_QEMU} -L /usr/${TOVIAD_CROSS_TRIPLE})
endif()
