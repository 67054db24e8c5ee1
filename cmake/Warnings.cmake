# Our own code builds warning-free; third-party headers come in as SYSTEM includes. Warnings are
# errors in the presets (developers and CI) only: a packager's newer compiler may warn about code
# that is fine, and that must not stop the build.
option(REWARDS_WERROR "Treat warnings as errors" OFF)
add_library(rewards_warnings INTERFACE)
target_compile_options(rewards_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<BOOL:${REWARDS_WERROR}>:-Werror>)
# Sanitizer instrumentation makes g++ 12 see uninitialised reads inside the standard library's own
# templates (std::regex, std::function); those reports are not about our code.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(rewards_warnings INTERFACE -Wno-maybe-uninitialized)
endif()

# Adds a library of our own with the house warnings.
function(rewards_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder whose sources have not landed yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE rewards_warnings ${ARG_PRIVATE})
endfunction()

# Adds a GoogleTest binary and registers its tests with CTest.
# The build's own paths go only into TestEnvironment.cpp, so every other test source compiles the same
# in any checkout (and the compiler cache finds it again in a fresh clone).
macro(rewards_test_paths)
  set_property(SOURCE ${PROJECT_SOURCE_DIR}/tests/TestEnvironment.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    REWARDS_SOURCE_DIR_PATH="${PROJECT_SOURCE_DIR}" REWARDS_BINARY_DIR_PATH="${PROJECT_BINARY_DIR}")
endmacro()

function(rewards_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/TestEnvironment.cpp)
  rewards_test_paths()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} rewards_test_support GTest::gtest GTest::gmock GTest::gtest_main rewards_warnings)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(ARG_LIBS MATCHES "HTTPLIB|rewards_server_test_support")
    rewards_test_code(${name} HTTP)
  else()
    rewards_test_code(${name})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# Tests far longer than the rest, started first: a fresh tree has no timings of an earlier run, and
# ctest would start them where they come in the list and end the stage waiting on one of them alone.
# Arguments: pairs of a test name and its seconds under tsan, the slowest preset (ctest starts the
# highest first; a later run in the same tree goes by the times it measured). Call it after the
# rewards_test() that registers the tests.
function(rewards_start_first)
  set(content "")
  while(ARGN)
    list(POP_FRONT ARGN test seconds)
    string(APPEND content "set_tests_properties([=[${test}]=] PROPERTIES COST ${seconds})\n")
  endwhile()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/start_first.cmake)
  file(CONFIGURE OUTPUT ${file} CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
