# How test programs are declared.
#
#   toviad_native_test(<target> <source>... [LIBRARIES <library>...] [PREFIX <prefix>]
#                      [REPLACING <function>...] [PROPERTIES <name> <value>...])
#
# The one way to declare a test program that needs no Java virtual machine:
# a GoogleTest program linked with the library's static archive
# (toviad_core) and gtest_main, plus LIBRARIES. Its cases are found when
# ctest runs (discovery never runs a target binary at build time, so it works
# in a cross build, where ctest runs the program under the target's
# emulator); each case is a ctest test named <prefix><Suite>.<Case> (prefix:
# "<target>." unless given) labelled "nojvm", with the given test PROPERTIES.
#
# Such programs are built in every build with tests, the cross builds of
# scripts/cross.sh included (TOVIAD_JVM_TESTS OFF), and `ctest -L nojvm`
# selects them. The target joins the custom target toviad_native_tests.
#
# A program that starts or embeds a JVM (tests/support, libjvm, javac
# output) must not use this function; an area that has both kinds declares
# its JVM programs only when TOVIAD_JVM_TESTS is on.
#
#   REPLACING <function>...
#
# The program brings its own definitions of these C functions of the
# library, named __wrap_<function>: every call of the library's other parts
# (and of the program) goes to them, through the linker's --wrap, whatever
# the order of the link line; the library's own definition stays reachable
# as __real_<function>. A JVM program does the same with
# toviad_replace_functions(<target> <function>...).
#
#   TOVIAD_CHECKJNI_FAILURES
#
# The lines by which CheckJNI (and Android's runtime) report a JNI fault, as
# a list for a test's FAIL_REGULAR_EXPRESSION; every test that runs a JVM
# with -Xcheck:jni sets it. The same file (tests/support/checkjni_failures.txt,
# one text a line, without characters special to a regular expression) is
# read as fixed strings by the scripts that grep a JVM's output.

include(GoogleTest)

set(TOVIAD_CHECKJNI_FAILURES_FILE ${PROJECT_SOURCE_DIR}/tests/support/checkjni_failures.txt)
file(STRINGS ${TOVIAD_CHECKJNI_FAILURES_FILE} TOVIAD_CHECKJNI_FAILURES)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOVIAD_CHECKJNI_FAILURES_FILE})

if(NOT TARGET toviad_native_tests)
  add_custom_target(toviad_native_tests)
endif()

function(toviad_replace_functions target)
  foreach(fn ${ARGN})
    target_link_options(${target} PRIVATE "LINKER:--wrap=${fn}")
  endforeach()
endfunction()

function(toviad_native_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "LIBRARIES;PROPERTIES;REPLACING")
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "toviad_native_test(${target}): no sources")
  endif()
  if(NOT DEFINED arg_PREFIX)
    set(arg_PREFIX "${target}.")
  endif()
  add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE toviad_core ${arg_LIBRARIES} GTest::gtest GTest::gtest_main)
  toviad_replace_functions(${target} ${arg_REPLACING})
  gtest_discover_tests(${target}
    TEST_PREFIX "${arg_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS nojvm ${arg_PROPERTIES})
  add_dependencies(toviad_native_tests ${target})
endfunction()
