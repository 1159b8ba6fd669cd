# Test programs that need no Java virtual machine.
#
#   toviad_native_test(<target> <source>... [LIBRARIES <library>...] [PREFIX <prefix>]
#                      [PROPERTIES <name> <value>...])
#
# A GoogleTest program linked with the library's static archive (toviad_core)
# and gtest_main, plus LIBRARIES. Its cases are found when ctest runs
# (discovery never runs a target binary at build time, so it works in a
# cross build, where ctest runs the program under the target's emulator);
# each case is a ctest test named <prefix><Suite>.<Case> (prefix: "<target>."
# unless given) labelled "nojvm", with the given test PROPERTIES.
#
# Such programs are built in every build with tests, the cross builds of
# scripts/cross.sh included (TOVIAD_JVM_TESTS OFF), and `ctest -L nojvm`
# selects them. The target joins the custom target toviad_native_tests.
#
# A program that starts or embeds a JVM (tests/support, libjvm, javac
# output) must not use this function; an area that has both kinds keeps its
# JVM programs inside if(TOVIAD_JVM_TESTS).

include(GoogleTest)

if(NOT TARGET toviad_native_tests)
  add_custom_target(toviad_native_tests)
endif()

function(toviad_native_test target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "LIBRARIES;PROPERTIES")
  if(NOT arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "toviad_native_test(${target}): no sources")
  endif()
  if(NOT DEFINED arg_PREFIX)
    set(arg_PREFIX "${target}.")
  endif()
  add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE toviad_core ${arg_LIBRARIES} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${target}
    TEST_PREFIX "${arg_PREFIX}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS nojvm ${arg_PROPERTIES})
  add_dependencies(toviad_native_tests ${target})
endfunction()
