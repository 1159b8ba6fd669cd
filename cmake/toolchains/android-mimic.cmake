# Stands in for the Android NDK's toolchain file where no NDK is at hand,
# to check that the project builds the way an NDK build drives it:
# ANDROID set, ANDROID_ABI and ANDROID_STL given, the compiler pointed at a
# sysroot (CMAKE_SYSROOT) that alone provides jni.h, <android/log.h> and
# liblog, and every library, header and package search confined to it.
#
#   -DTOVIAD_ANDROID_SYSROOT=<folder>  the stand-in sysroot (also read from
#                                      the environment variable of that name)
#   -DANDROID_ABI=x86_64 | arm64-v8a | armeabi-v7a (default x86_64)
#   -DANDROID_STL=c++_static (default)
#
# The compilers are the build host's g++ for x86_64 and Debian's cross g++
# for the ARM ABIs. CMAKE_SYSTEM_NAME stays Linux: CMake's own Android
# platform support would look for a real NDK.
# tests/toolchains/android_build_check.sh makes such a sysroot and builds.
set(CMAKE_SYSTEM_NAME Linux)
set(ANDROID TRUE)
set(ANDROID_PLATFORM android-24)

if(NOT TOVIAD_ANDROID_SYSROOT)
  set(TOVIAD_ANDROID_SYSROOT "$ENV{TOVIAD_ANDROID_SYSROOT}")
endif()
if(NOT TOVIAD_ANDROID_SYSROOT)
  message(FATAL_ERROR "android-mimic.cmake: set TOVIAD_ANDROID_SYSROOT to the stand-in sysroot")
endif()
if(NOT ANDROID_ABI)
  set(ANDROID_ABI x86_64)
endif()
if(NOT ANDROID_STL)
  set(ANDROID_STL c++_static)
endif()
# try_compile projects read this file again; hand them the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOVIAD_ANDROID_SYSROOT ANDROID_ABI ANDROID_STL)

if(ANDROID_ABI STREQUAL "x86_64")
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(_prefix "")
elseif(ANDROID_ABI STREQUAL "arm64-v8a")
  set(CMAKE_SYSTEM_PROCESSOR aarch64)
  set(_prefix aarch64-linux-gnu-)
elseif(ANDROID_ABI STREQUAL "armeabi-v7a")
  set(CMAKE_SYSTEM_PROCESSOR armv7-a)
  set(_prefix arm-linux-gnueabihf-)
else()
  message(FATAL_ERROR "android-mimic.cmake: no compiler for ANDROID_ABI ${ANDROID_ABI}")
endif()
set(CMAKE_C_COMPILER ${_prefix}gcc)
set(CMAKE_CXX_COMPILER ${_prefix}g++)

set(CMAKE_SYSROOT ${TOVIAD_ANDROID_SYSROOT})
set(CMAKE_FIND_ROOT_PATH ${TOVIAD_ANDROID_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The NDK links its static C++ runtime into each shared library for
# c++_static; GCC's driver does the same with these flags.
if(ANDROID_STL STREQUAL "c++_static")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc")
endif()
