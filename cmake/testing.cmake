# tavix_test_code(<target>)
#
# A test's own code (its cases, fixtures and test support) is compiled at -O1:
# its time is spent in the code under test and the programs it drives, while
# the optimiser's time on the large tables of cases and GoogleTest's macros is
# most of what the build spends on it. The code under test keeps the build's
# own optimisation, and the benchmarks are no tests.
# Test files are compiled one by one, outside the unity batches: each holds
# its cases, fixtures and helpers in an unnamed namespace under the same few
# names.
function(tavix_test_code target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  if(NOT SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# tavix_add_gtest(<target> SOURCES <file>... [LIBS <lib>...] [LABELS <label>...]
#                 [TIMEOUT <seconds>])
#
# Declares one GoogleTest executable and hands its cases to CTest. Every test
# runs from the build directory, may take up to ten minutes (the root tests
# build real file systems) or the TIMEOUT given, and is discovered when it is
# about to run, so a test binary that needs a compositor or root can still be
# listed anywhere. A test with a deadline of its own longer than that gets a
# TIMEOUT above it, so that it is its own deadline that ends it and says what
# it was waiting for, not CTest's kill.
function(tavix_add_gtest target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "tavix_add_gtest(${target}): no SOURCES")
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS ${target})
  endif()
  add_executable(${target} ${ARG_SOURCES})
  tavix_test_code(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS}
    GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    TAVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVIX_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TAVIX_INSTALLER_EXE="$<TARGET_FILE:tavix-installer>")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  # The labels are set by a script of their own, run after the discovered
  # tests are declared: handed through gtest_discover_tests' PROPERTIES, a
  # list is split into separate arguments and only its first label stays.
  # The discovery leaves the names of the target's tests in <target>_TESTS.
  set(labels_script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
  file(WRITE "${labels_script}"
    "if(${target}_TESTS)\n"
    "  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_script}")
endfunction()
