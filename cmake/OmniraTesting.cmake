# omnira_gtest(<name> SOURCES ... [LIBS ...] [ASAN] [TSAN] [LABELS ...] [TIMEOUT s] [LAUNCHER program])
# Builds a GoogleTest executable into build/tests and registers its cases with CTest. LAUNCHER starts
# the executable (for listing its cases too) through another program, which takes it and its arguments.
# ASAN / TSAN also run the executable in the sanitizer configurations of scripts/test
# (targets asan_tests / tsan_tests, ctest labels "asan" / "tsan").
function(omnira_gtest name)
  cmake_parse_arguments(T "ASAN;TSAN" "TIMEOUT;LAUNCHER" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(OMNIRA_SANITIZE MATCHES "thread")
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/tsan_suppressions.cpp)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    OMNIRA_BIN_DIR="${PROJECT_BINARY_DIR}/bin"
    OMNIRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(labels ${T_LABELS})
  if(T_ASAN)
    list(APPEND labels asan)
    set_property(GLOBAL APPEND PROPERTY OMNIRA_ASAN_TESTS ${name})
  endif()
  if(T_TSAN)
    list(APPEND labels tsan)
    set_property(GLOBAL APPEND PROPERTY OMNIRA_TSAN_TESTS ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(labels)
    # gtest_discover_tests cannot pass a list through to the test properties, so the labels travel as
    # one comma-separated label; `ctest -L` takes a regular expression and still finds each of them.
    list(JOIN labels "," label_text)
    list(APPEND properties LABELS "${label_text}")
  endif()
  if(T_LAUNCHER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${T_LAUNCHER})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES ${properties})
endfunction()

# Called once at the end of the top-level CMakeLists.txt.
function(omnira_sanitizer_targets)
  get_property(asan GLOBAL PROPERTY OMNIRA_ASAN_TESTS)
  get_property(tsan GLOBAL PROPERTY OMNIRA_TSAN_TESTS)
  add_custom_target(asan_tests)
  add_custom_target(tsan_tests)
  if(asan)
    add_dependencies(asan_tests ${asan})
  endif()
  if(tsan)
    add_dependencies(tsan_tests ${tsan})
  endif()
endfunction()
