# Mbed TLS, vendored under third_party/mbedtls (see third_party/README.md),
# compiled into the library with our client-only configuration
# (third_party/mbedtls_config/toviad_mbedtls_config.h).
#
# toviad_mbedtls is an object library: its objects go into the shipped .so
# and the tests' static archive beside the library's own. Its symbols are
# hidden (visibility preset, and the export map keeps everything but our
# own names local), so an app that links another TLS library sees no clash.
#
# The flags are those of Debian's package build (debian/rules: hardening
# +all, optimize +all): -O2, -fstack-protector-strong, -D_FORTIFY_SOURCE=2,
# -Wformat -Werror=format-security, with upstream's warnings. Like Debian's
# builds, Mbed TLS uses unaligned loads where the processor has them
# (MBEDTLS_EFFICIENT_UNALIGNED_ACCESS follows __ARM_FEATURE_UNALIGNED on
# ARM): Debian's armhf compiler targets ARMv7-A with unaligned access on, and
# -munaligned-access says the same to any 32-bit ARM compiler whose default
# differs.
set(TOVIAD_MBEDTLS_DIR ${CMAKE_CURRENT_LIST_DIR}/../third_party/mbedtls)
set(TOVIAD_MBEDTLS_CONFIG_DIR ${CMAKE_CURRENT_LIST_DIR}/../third_party/mbedtls_config)
file(GLOB TOVIAD_MBEDTLS_SOURCES CONFIGURE_DEPENDS ${TOVIAD_MBEDTLS_DIR}/library/*.c)

add_library(toviad_mbedtls OBJECT ${TOVIAD_MBEDTLS_SOURCES})
target_include_directories(toviad_mbedtls SYSTEM
  PUBLIC ${TOVIAD_MBEDTLS_DIR}/include ${TOVIAD_MBEDTLS_CONFIG_DIR}
  PRIVATE ${TOVIAD_MBEDTLS_DIR}/library)
target_compile_definitions(toviad_mbedtls
  PUBLIC MBEDTLS_CONFIG_FILE="toviad_mbedtls_config.h")
set_target_properties(toviad_mbedtls PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  C_VISIBILITY_PRESET hidden
  C_STANDARD 99)
# Each function and object in a section of its own, so that the library's
# --gc-sections drops what our configuration compiles but never calls.
target_compile_options(toviad_mbedtls PRIVATE
  -O2 -fstack-protector-strong -Wformat -Werror=format-security
  -ffunction-sections -fdata-sections
  -Wall -Wextra -Wwrite-strings -Wmissing-prototypes -Wno-unused-parameter)
if(NOT CMAKE_C_FLAGS MATCHES "-fsanitize")
  target_compile_definitions(toviad_mbedtls PRIVATE _FORTIFY_SOURCE=2)
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7|armv7l|armv7-a|armhf)$" OR ANDROID_ABI STREQUAL "armeabi-v7a")
  target_compile_options(toviad_mbedtls PRIVATE -munaligned-access)
endif()
