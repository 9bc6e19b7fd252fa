# tavix_test_code(<target> [CASES])
#
# A test's own code (its cases, fixtures and test support) is compiled at -O1:
# its time is spent in the code under test and the programs it drives, while
# the optimiser's time on the large tables of cases and GoogleTest's macros is
# most of what the build spends on it. The code under test keeps the build's
# own optimisation, and the benchmarks are no tests.
# Test files are compiled in unity batches like the rest: most of a test
# file's time goes to the toolkit's and GoogleTest's headers and templates,
# which a batch reads and instantiates once. Each test file holds its cases,
# fixtures and helpers in a namespace named after the file, so the same few
# names (Case, a fixture's helpers) in two files of a batch never meet.
function(tavix_test_code target)
  cmake_parse_arguments(ARG "CASES" "" "" ${ARGN})
  # The support libraries' files share names across files (their own
  # helpers) and are few: they are compiled one by one.
  if(NOT ARG_CASES)
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
  # A case's class sits in its file's namespace while its fixture may sit in
  # an unnamed one inside it; g++ warns of that only in a file included into
  # a batch, where no other unit can ever see either.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  if(NOT SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
    target_compile_options(${target} PRIVATE -O1)
  endif()
  # In the sanitizer tree the instrumented optimiser is what a test file's
  # compile spends most on (clang takes nearly twice as long at -O1 as at
  # -O0 on a batch of cases), and the tests' own code is checked just as
  # well unoptimised; the code under test keeps that tree's -O1.
  if(SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# tavix_add_gtest(<target> SOURCES <file>... [LIBS <lib>...] [LABELS <label>...]
#                 [TIMEOUT <seconds>] [NOT_SANITIZED] [HOST_ROOT])
#
# Declares one GoogleTest executable and hands its cases to CTest. Every test
# runs from the build directory, may take up to ten minutes (the root tests
# build real file systems) or the TIMEOUT given, and is discovered when it is
# about to run, so a test binary that needs a compositor or root can still be
# listed anywhere. A test with a deadline of its own longer than that gets a
# TIMEOUT above it, so that it is its own deadline that ends it and says what
# it was waiting for, not CTest's kill.
function(tavix_add_gtest target)
  cmake_parse_arguments(ARG "NOT_SANITIZED;HOST_ROOT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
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
  tavix_test_code(${target} CASES)
  if(LLD_PROGRAM)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS}
    GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE
    TAVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVIX_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TAVIX_INSTALLER_EXE="$<TARGET_FILE:tavix-installer>")
  # A walk the sanitizer pass leaves out whole (docs/testing.md says what
  # reaches its code there) is neither built nor listed in that tree: its
  # compile and its instrumented link were minutes of CI's two cores for
  # tests that never ran.
  if(SANITIZE AND ARG_NOT_SANITIZED)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  # A walk that sizes its disk by the running system reads the size the
  # host_root fixture measured once for the whole run (src/CMakeLists.txt).
  set(fixture)
  if(ARG_HOST_ROOT)
    set(fixture FIXTURES_REQUIRED host_root)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${fixture}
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
